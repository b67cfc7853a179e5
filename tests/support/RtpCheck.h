// Reading pictures and RTP payloads back: a parser of the baseline
// macroblock layer that finds where every macroblock starts (independent of
// the marks the encoder keeps), and depacketisers of both payload formats.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ParsedMacroblock {
    uint32_t bit;    // first bit (COD, or MCBPC in intra pictures)
    int32_t gob;     // GOB number (one macroblock row)
    int32_t mba;     // address within the GOB
    int32_t quant;   // quantiser in force
    int32_t pred_x;  // predictor of the first coded vector (block 1's of four), half pixels; 0 without one
    int32_t pred_y;
    int32_t pred3_x;  // predictor of block 3's vector of an INTER4V macroblock; 0 otherwise
    int32_t pred3_y;
    int32_t type;       // MCBPC type: 0 INTER, 2 INTER4V, 3 INTRA (1 and 4 are never sent); -1 not coded
    int32_t cbp;        // coded blocks: block 1 in bit 5 down to V in bit 0
    int32_t mv[4][2];   // vectors of the luma blocks, half pixels; four equal ones for one vector, 0 without
};

struct ParsedPicture {
    bool ok = false;
    std::string error;
    bool inter = false;
    bool unrestricted_mv = false;      // PTYPE's bit
    bool advanced_prediction = false;  // PTYPE's bit, or OPPTYPE's of the version 2 header
    int32_t tr = 0;
    int32_t source_code = 0;
    std::vector<uint32_t> gob_bits;  // bit of each GOB header's start code
    std::vector<ParsedMacroblock> mbs;
};

// Parses one picture of this encoder (PTYPE source codes 1 to 3 and 6, or
// the version 2 header of the 176x128 format), GOB headers where present,
// with unrestricted vectors and advanced prediction (four vectors, their
// prediction from the neighbours' blocks).
ParsedPicture Parse_Picture(const std::vector<uint8_t>& picture, int32_t mb_cols, int32_t mb_rows);

struct RtpPayloadInfo {
    uint32_t begin_bit;  // where in the rebuilt picture the payload's data starts
    uint32_t end_bit;
    bool start_code;     // RFC 4629 P bit; RFC 2190 mode A
    int32_t sbit = 0, ebit = 0;
    // RFC 2190 fields (mode A and B)
    int32_t src = 0, i = 0, u = 0, s = 0, a = 0, tr = -1;
    // RFC 2190 mode B fields
    int32_t quant = 0, gobn = 0, mba = 0, hmv1 = 0, vmv1 = 0, hmv2 = 0, vmv2 = 0;
};

struct Depacketised {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> picture;
    std::vector<RtpPayloadInfo> packets;
};

// Joins the payloads back into a picture, checking the payload headers.
Depacketised Depacketise(int32_t format, const std::vector<std::vector<uint8_t>>& payloads);

// Payloads of a packetiser call: sizes[i] bytes each, back to back in data.
std::vector<std::vector<uint8_t>> Split_Payloads(const uint8_t* data, const int32_t* sizes, int32_t count);

// Checks payloads of the format against the picture they came from and its
// layout: sizes, the picture rebuilt bit-exactly, payloads starting at start
// codes (and, for RFC 2190 mode B, at the macroblock their header names,
// with its quantiser and predictors), as many whole GOBs as fit.
void Expect_Valid_Payloads(int32_t format, int32_t max_payload, const std::vector<uint8_t>& picture,
                           const ParsedPicture& layout, const std::vector<std::vector<uint8_t>>& payloads);
