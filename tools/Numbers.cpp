// Number parsing of h263enc: whole numbers, frame rates and bit rates.
#include "Numbers.h"

#include <cmath>
#include <numeric>

namespace {

// The decimal rates players write for the NTSC family, with their fractions.
struct NtscRate {
    const char* text;
    int64_t num, den;
};
// Matched by exact text in Parse_Rate, so 29.970 is not in the table and parses as a plain
// decimal, 2997/100.
constexpr NtscRate kNtscRates[] = {
    {"23.976", 24000, 1001}, {"23.98", 24000, 1001}, {"29.97", 30000, 1001},
    {"59.94", 60000, 1001},  {"119.88", 120000, 1001},
};

bool All_Digits(const std::string& text) {
    // An empty string fails, which makes Parse_Int refuse a lone "-" and Parse_Decimal refuse "5."
    // and ".5".
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// digits[.digits] as a fraction with a power-of-ten denominator.
bool Parse_Decimal(const std::string& text, int64_t max_whole, int64_t* num, int64_t* den) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (!All_Digits(whole) || (dot != std::string::npos && !All_Digits(fraction)) || fraction.size() > 6) {
        return false;
    }
    int64_t w = 0, f = 0;
    if (!Parse_Int(whole, 0, max_whole, &w) || (!fraction.empty() && !Parse_Int(fraction, 0, 999999, &f))) {
        return false;
    }
    int64_t scale = 1;
    // 12.5 gives w = 12, f = 5 and scale = 10, so 125/10. The scale comes from the fraction's
    // length, which keeps leading zeros: 0.05 has f = 5 and scale = 100.
    for (size_t i = 0; i < fraction.size(); i++) scale *= 10;
    *num = w * scale + f;
    *den = scale;
    return true;
}

}  // namespace

bool Parse_Int(const std::string& text, int64_t min, int64_t max, int64_t* value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    // Eighteen digits stay below 10^18, well inside int64_t, so the loop below cannot overflow.
    // Leading zeros count towards the 18.
    if (!All_Digits(digits) || digits.size() > 18) return false;
    int64_t parsed = 0;
    for (char c : digits) parsed = parsed * 10 + (c - '0');
    if (negative) parsed = -parsed;
    if (parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

Rational Reduce(int64_t num, int64_t den) {
    const int64_t g = std::gcd(num, den);
    // The gcd is 0 only for 0/0, which is passed through instead of being divided by zero.
    return g > 0 ? Rational{num / g, den / g} : Rational{num, den};
}

bool Parse_Rate(const std::string& text, int64_t max, Rational* rate) {
    for (const NtscRate& ntsc : kNtscRates) {
        if (text == ntsc.text) {
            *rate = Rational{ntsc.num, ntsc.den};
            // Compared by multiplication to stay in whole numbers: 120000 <= max * 1001 holds from
            // max = 120 up.
            return ntsc.num <= max * ntsc.den;
        }
    }
    int64_t num = 0, den = 0;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        if (!Parse_Int(text.substr(0, slash), 1, INT32_MAX, &num) ||
            !Parse_Int(text.substr(slash + 1), 1, INT32_MAX, &den)) {
            return false;
        }
    } else if (!Parse_Decimal(text, INT32_MAX, &num, &den)) {
        return false;
    }
    // A zero such as 0.0 gets through Parse_Decimal and is refused here.
    if (num <= 0 || num > max * den) return false;
    *rate = Reduce(num, den);
    return true;
}

std::string Rate_Text(const Rational& rate) {
    if (rate.den == 1) return std::to_string(rate.num);
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

bool Parse_Bit_Rate(const std::string& text, int64_t* bits_per_second) {
    if (text.empty()) return false;
    int64_t multiplier = 1;
    std::string number = text;
    const char suffix = text.back();
    if (suffix == 'k' || suffix == 'K') multiplier = 1000;
    if (suffix == 'M') multiplier = 1000000;
    // 1.5M leaves 1.5, read as 15/10, and 15 * 1000000 / 10 gives 1500000. A bare k leaves an
    // empty number, which Parse_Decimal refuses.
    if (multiplier != 1) number.pop_back();
    int64_t num = 0, den = 1;
    if (!Parse_Decimal(number, INT32_MAX, &num, &den)) return false;
    const double value = static_cast<double>(num) * static_cast<double>(multiplier) / static_cast<double>(den);
    if (value > 1e12) return false;
    *bits_per_second = std::llround(value);
    return true;
}
