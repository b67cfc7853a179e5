// The coefficient layer of a block: INTRADC and the TCOEF events of its
// levels, one table and one escape for intra and inter blocks alike.
#pragma once
#include <cstdint>

#include "bitstream/BitWriter.h"
#include "bitstream/CodeTables.h"

// One TCOEF code: LAST, RUN and the level magnitude it stands for. `vlc`
// lacks the final sign bit (1 for a negative level) that its length counts.
struct TcoefEntry {
    int8_t last;
    int8_t run;
    int8_t level;
    VlcEntry vlc;
};

// Every TCOEF code, by LAST, then run, then level.
// clang-format off
inline constexpr TcoefEntry kTcoef[102] = {
    {0,  0,  1, { 3, 0b10}},
    {0,  0,  2, { 5, 0b1111}},
    {0,  0,  3, { 7, 0b010101}},
    {0,  0,  4, { 8, 0b0010111}},
    {0,  0,  5, { 9, 0b00011111}},
    {0,  0,  6, {10, 0b000100101}},
    {0,  0,  7, {10, 0b000100100}},
    {0,  0,  8, {11, 0b0000100001}},
    {0,  0,  9, {11, 0b0000100000}},
    {0,  0, 10, {12, 0b00000000111}},
    {0,  0, 11, {12, 0b00000000110}},
    {0,  0, 12, {12, 0b00000100000}},
    {0,  1,  1, { 4, 0b110}},
    {0,  1,  2, { 7, 0b010100}},
    {0,  1,  3, { 9, 0b00011110}},
    {0,  1,  4, {11, 0b0000001111}},
    {0,  1,  5, {12, 0b00000100001}},
    {0,  1,  6, {13, 0b000001010000}},
    {0,  2,  1, { 5, 0b1110}},
    {0,  2,  2, { 9, 0b00011101}},
    {0,  2,  3, {11, 0b0000001110}},
    {0,  2,  4, {13, 0b000001010001}},
    {0,  3,  1, { 6, 0b01101}},
    {0,  3,  2, {10, 0b000100011}},
    {0,  3,  3, {11, 0b0000001101}},
    {0,  4,  1, { 6, 0b01100}},
    {0,  4,  2, {10, 0b000100010}},
    {0,  4,  3, {13, 0b000001010010}},
    {0,  5,  1, { 6, 0b01011}},
    {0,  5,  2, {11, 0b0000001100}},
    {0,  5,  3, {13, 0b000001010011}},
    {0,  6,  1, { 7, 0b010011}},
    {0,  6,  2, {11, 0b0000001011}},
    {0,  6,  3, {13, 0b000001010100}},
    {0,  7,  1, { 7, 0b010010}},
    {0,  7,  2, {11, 0b0000001010}},
    {0,  8,  1, { 7, 0b010001}},
    {0,  8,  2, {11, 0b0000001001}},
    {0,  9,  1, { 7, 0b010000}},
    {0,  9,  2, {11, 0b0000001000}},
    {0, 10,  1, { 8, 0b0010110}},
    {0, 10,  2, {13, 0b000001010101}},
    {0, 11,  1, { 8, 0b0010101}},
    {0, 12,  1, { 8, 0b0010100}},
    {0, 13,  1, { 9, 0b00011100}},
    {0, 14,  1, { 9, 0b00011011}},
    {0, 15,  1, {10, 0b000100001}},
    {0, 16,  1, {10, 0b000100000}},
    {0, 17,  1, {10, 0b000011111}},
    {0, 18,  1, {10, 0b000011110}},
    {0, 19,  1, {10, 0b000011101}},
    {0, 20,  1, {10, 0b000011100}},
    {0, 21,  1, {10, 0b000011011}},
    {0, 22,  1, {10, 0b000011010}},
    {0, 23,  1, {12, 0b00000100010}},
    {0, 24,  1, {12, 0b00000100011}},
    {0, 25,  1, {13, 0b000001010110}},
    {0, 26,  1, {13, 0b000001010111}},
    {1,  0,  1, { 5, 0b0111}},
    {1,  0,  2, {10, 0b000011001}},
    {1,  0,  3, {12, 0b00000000101}},
    {1,  1,  1, { 7, 0b001111}},
    {1,  1,  2, {12, 0b00000000100}},
    {1,  2,  1, { 7, 0b001110}},
    {1,  3,  1, { 7, 0b001101}},
    {1,  4,  1, { 7, 0b001100}},
    {1,  5,  1, { 8, 0b0010011}},
    {1,  6,  1, { 8, 0b0010010}},
    {1,  7,  1, { 8, 0b0010001}},
    {1,  8,  1, { 8, 0b0010000}},
    {1,  9,  1, { 9, 0b00011010}},
    {1, 10,  1, { 9, 0b00011001}},
    {1, 11,  1, { 9, 0b00011000}},
    {1, 12,  1, { 9, 0b00010111}},
    {1, 13,  1, { 9, 0b00010110}},
    {1, 14,  1, { 9, 0b00010101}},
    {1, 15,  1, { 9, 0b00010100}},
    {1, 16,  1, { 9, 0b00010011}},
    {1, 17,  1, {10, 0b000011000}},
    {1, 18,  1, {10, 0b000010111}},
    {1, 19,  1, {10, 0b000010110}},
    {1, 20,  1, {10, 0b000010101}},
    {1, 21,  1, {10, 0b000010100}},
    {1, 22,  1, {10, 0b000010011}},
    {1, 23,  1, {10, 0b000010010}},
    {1, 24,  1, {10, 0b000010001}},
    {1, 25,  1, {11, 0b0000000111}},
    {1, 26,  1, {11, 0b0000000110}},
    {1, 27,  1, {11, 0b0000000101}},
    {1, 28,  1, {11, 0b0000000100}},
    {1, 29,  1, {12, 0b00000100100}},
    {1, 30,  1, {12, 0b00000100101}},
    {1, 31,  1, {12, 0b00000100110}},
    {1, 32,  1, {12, 0b00000100111}},
    {1, 33,  1, {13, 0b000001011000}},
    {1, 34,  1, {13, 0b000001011001}},
    {1, 35,  1, {13, 0b000001011010}},
    {1, 36,  1, {13, 0b000001011011}},
    {1, 37,  1, {13, 0b000001011100}},
    {1, 38,  1, {13, 0b000001011101}},
    {1, 39,  1, {13, 0b000001011110}},
    {1, 40,  1, {13, 0b000001011111}},
};
// clang-format on

// ESCAPE 0000011, then LAST, RUN (6 bits) and LEVEL (8 bits, two's
// complement): the prefix sits above the 15 bits that follow it.
constexpr int32_t kEscapeLength = 22;
constexpr uint32_t kEscapePrefix = 0b0000011u << 15;

// kTcoef by LAST, run and level magnitude 0-15, packed for the coder: the
// code with a clear sign bit appended, shifted left by 5 over its length
// (sign bit counted); 0 where the event is escaped.
struct TcoefLookup {
    uint32_t packed[2][64][16];
};
constexpr TcoefLookup Make_Tcoef_Lookup() {
    TcoefLookup t{};
    for (const TcoefEntry& e : kTcoef)
        t.packed[e.last][e.run][e.level] = (uint32_t{e.vlc.code} * 2) << 5 | static_cast<uint32_t>(e.vlc.length);
    return t;
}
inline constexpr TcoefLookup kTcoefLookup = Make_Tcoef_Lookup();

// The same by LAST, run and signed level -16..15 (index level + 16): the
// code with its sign bit, shifted left by 5 over its length; 0 where the
// event is escaped, at -16 and at the unused level 0.
struct TcoefSignedLookup {
    uint32_t packed[2][64][32];
};
constexpr TcoefSignedLookup Make_Tcoef_Signed_Lookup() {
    TcoefSignedLookup t{};
    for (int32_t last = 0; last < 2; last++)
        for (int32_t run = 0; run < 64; run++)
            for (int32_t level = 1; level < 16; level++) {
                const uint32_t entry = kTcoefLookup.packed[last][run][level];
                if (entry == 0) continue;
                t.packed[last][run][16 + level] = entry;
                t.packed[last][run][16 - level] = entry | 1u << 5;
            }
    return t;
}
inline constexpr TcoefSignedLookup kTcoefSignedLookup = Make_Tcoef_Signed_Lookup();

// TCOEF code lengths (sign bit counted) by run and level magnitude for the
// rate-distortion quantisers, both values of LAST in one entry: LAST 0 in
// the low byte, LAST 1 in the high byte; the escape's 22 bits where the
// event has no code, and in entry 16, which stands for every magnitude
// from 16 on.
struct TcoefBits {
    uint16_t both[64][17];
};
constexpr TcoefBits Make_Tcoef_Bits() {
    TcoefBits t{};
    for (int32_t run = 0; run < 64; run++)
        for (int32_t level = 0; level < 17; level++) {
            uint32_t bits[2] = {0, 0};
            for (int32_t last = 0; last < 2; last++) {
                const uint32_t entry = level < 16 ? kTcoefLookup.packed[last][run][level] : 0;
                bits[last] = entry != 0 ? (entry & 31u) : static_cast<uint32_t>(kEscapeLength);
            }
            t.both[run][level] = static_cast<uint16_t>(bits[0] | bits[1] << 8);
        }
    return t;
}
inline constexpr TcoefBits kTcoefBits = Make_Tcoef_Bits();

// The code of one TCOEF event, run 0-63 and level -127..127 but not 0:
// from the table, or the escape where it has none.
inline void Tcoef_Code(int32_t last, int32_t run, int32_t level, uint32_t* code, int32_t* length) {
    const auto index = static_cast<uint32_t>(level + 16);
    const uint32_t entry = index < 32 ? kTcoefSignedLookup.packed[last][run][index] : 0;
    if (entry != 0) {
        *code = entry >> 5;
        *length = static_cast<int32_t>(entry & 31);
        return;
    }
    *code = kEscapePrefix | static_cast<uint32_t>(last) << 14 | static_cast<uint32_t>(run) << 8 |
            (static_cast<uint32_t>(level) & 0xFF);
    *length = kEscapeLength;
}

// The TCOEF events of the scan positions set in `scan` (not 0), in scan
// order from `first`, the last one with LAST = 1, each handed to
// put(code, length). level_at(k) gives the level at scan position k,
// -127..127 and not 0.
template <typename Put, typename LevelAt>
inline void Put_Tcoefs(Put put, uint64_t scan, int32_t first, LevelAt level_at) {
    int32_t next = first;  // scan position after the previous level
    for (;;) {
        const int32_t k = __builtin_ctzll(scan);
        const int32_t level = level_at(k);
        const int32_t run = k - next;
        next = k + 1;
        scan &= scan - 1;
        const int32_t last = scan == 0 ? 1 : 0;
        uint32_t code;
        int32_t length;
        Tcoef_Code(last, run, level, &code, &length);
        put(code, length);
        if (last) return;
    }
}

// The code list put of a sink.
struct SinkPut {
    CodeSink* sink;
    void operator()(uint32_t code, int32_t length) const { Put_Unchecked(sink, code, length); }
};

// INTRADC is its value, 1-254 or 255, in 8 bits.
constexpr int32_t kIntradcLength = 8;
