// The constant variable-length code tables of the picture and macroblock
// layers, shared by every encoder.
#pragma once
#include <cstdint>

// `code` is written as its low `length` bits.
struct VlcEntry {
    int32_t length;
    uint16_t code;
};

// MCBPC of intra pictures, by (type - 3) * 4 + CBPC; no stuffing code.
// clang-format off
inline constexpr VlcEntry kMcbpcIntra[8] = {
    {1, 0b1},    {3, 0b001},    {3, 0b010},    {3, 0b011},
    {4, 0b0001}, {6, 0b000001}, {6, 0b000010}, {6, 0b000011},
};
// clang-format on

// CBPY by the block flags as coded for intra macroblocks (upper-left luma
// block in the highest bit); inter macroblocks look up 15 - CBPY.
// clang-format off
inline constexpr VlcEntry kCbpy[16] = {
    {4, 0b0011}, {5, 0b00101}, {5, 0b00100}, {4, 0b1001}, {5, 0b00011}, {4, 0b0111},
    {6, 0b000010}, {4, 0b1011}, {5, 0b00010}, {6, 0b000011}, {4, 0b0101}, {4, 0b1010},
    {4, 0b0100}, {4, 0b1000}, {4, 0b0110}, {2, 0b11},
};
// clang-format on

// MCBPC of inter pictures, by type * 4 + CBPC; no stuffing code.
// clang-format off
inline constexpr VlcEntry kMcbpcInter[20] = {
    {1, 0b1},         {4, 0b0011},      {4, 0b0010},      {6, 0b000101},
    {3, 0b011},       {7, 0b0000111},   {7, 0b0000110},   {9, 0b000000101},
    {3, 0b010},       {7, 0b0000101},   {7, 0b0000100},   {8, 0b00000101},
    {5, 0b00011},     {8, 0b00000100},  {8, 0b00000011},  {7, 0b0000011},
    {6, 0b000100},    {9, 0b000000100}, {9, 0b000000011}, {9, 0b000000010},
};
// clang-format on

// MVD by vector difference in half pixels + 32 (index 0 = -16 pixels,
// 32 = 0, 63 = +15.5 pixels).
// clang-format off
inline constexpr VlcEntry kMvd[64] = {
    {13, 0b0000000000101}, {13, 0b0000000000111}, {12, 0b000000000101}, {12, 0b000000000111},
    {12, 0b000000001001},  {12, 0b000000001011},  {12, 0b000000001101}, {12, 0b000000001111},
    {11, 0b00000001001},   {11, 0b00000001011},   {11, 0b00000001101},  {11, 0b00000001111},
    {11, 0b00000010001},   {11, 0b00000010011},   {11, 0b00000010101},  {11, 0b00000010111},
    {11, 0b00000011001},   {11, 0b00000011011},   {11, 0b00000011101},  {11, 0b00000011111},
    {11, 0b00000100001},   {11, 0b00000100011},   {10, 0b0000010011},   {10, 0b0000010101},
    {10, 0b0000010111},    {8, 0b00000111},       {8, 0b00001001},      {8, 0b00001011},
    {7, 0b0000111},        {5, 0b00011},          {4, 0b0011},          {3, 0b011},
    {1, 0b1},
    {3, 0b010},            {4, 0b0010},           {5, 0b00010},         {7, 0b0000110},
    {8, 0b00001010},       {8, 0b00001000},       {8, 0b00000110},      {10, 0b0000010110},
    {10, 0b0000010100},    {10, 0b0000010010},    {11, 0b00000100010},  {11, 0b00000100000},
    {11, 0b00000011110},   {11, 0b00000011100},   {11, 0b00000011010},  {11, 0b00000011000},
    {11, 0b00000010110},   {11, 0b00000010100},   {11, 0b00000010010},  {11, 0b00000010000},
    {11, 0b00000001110},   {11, 0b00000001100},   {11, 0b00000001010},  {11, 0b00000001000},
    {12, 0b000000001110},  {12, 0b000000001100},  {12, 0b000000001010}, {12, 0b000000001000},
    {12, 0b000000000110},  {12, 0b000000000100},  {13, 0b0000000000110},
};
// clang-format on

// The lengths of kMvd, for the decisions that count vector bits.
struct MvdBits {
    uint8_t bits[64];
};
constexpr MvdBits Make_Mvd_Bits() {
    MvdBits m{};
    for (int32_t i = 0; i < 64; i++) m.bits[i] = static_cast<uint8_t>(kMvd[i].length);
    return m;
}
inline constexpr MvdBits kMvdBits = Make_Mvd_Bits();

// 2-bit DQUANT by quantiser change + 2; a change of 0 has no code.
inline constexpr int32_t kDquantCode[5] = {1, 0, 0, 2, 3};

// By macroblock type: 1 when DQUANT follows CBPY (INTER+Q, INTRA+Q).
inline constexpr int32_t kHasDquant[5] = {0, 1, 0, 0, 1};

// By bit count n: 2^n - 1.
inline constexpr int32_t kBitMask[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};
