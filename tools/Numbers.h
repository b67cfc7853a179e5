// Strict parsing of the numbers h263enc reads from its command line and its
// inputs, and exact frame rates.
#pragma once
#include <cstdint>
#include <string>

// A whole decimal number, digits only with an optional leading '-', that
// fits in [min, max]; anything else (blanks, '+', a tail, overflow) is false.
bool Parse_Int(const std::string& text, int64_t min, int64_t max, int64_t* value);

// A frame rate as an exact fraction of whole numbers.
struct Rational {
    int64_t num = 0;
    int64_t den = 0;  // 0: not known
    bool Known() const { return den > 0; }
    double Value() const { return den > 0 ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
};

// "30", "25/2", "30000/1001", "12.5"; 29.97, 23.976 and 59.94 (and 119.88)
// stand for the NTSC rates 30000/1001, 24000/1001, 60000/1001, 120000/1001.
// The result is reduced and lies in (0, max].
bool Parse_Rate(const std::string& text, int64_t max, Rational* rate);
Rational Reduce(int64_t num, int64_t den);
// "30", "30000/1001" (reduced fraction, or the whole number alone).
std::string Rate_Text(const Rational& rate);

// A bit rate in FFmpeg's syntax: bit/s, or with a k or M suffix (1000 and
// 1000000 bit/s; a decimal point is allowed before the suffix: 1.5M).
bool Parse_Bit_Rate(const std::string& text, int64_t* bits_per_second);
