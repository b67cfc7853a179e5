// Helpers of the bitstream tests: codes as bit strings, a list of codes
// written the way the coders write them, and a readable bit dump.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/BitWriter.h"
#include "bitstream/CodeTables.h"

// The low `length` bits of `code`, most significant first, as '0'/'1'.
inline std::string Bit_String(uint32_t code, int32_t length) {
    std::string bits;
    for (int32_t i = length - 1; i >= 0; i--) bits += ((code >> i) & 1u) ? '1' : '0';
    return bits;
}

// A TCOEF entry written for a level of the given sign.
inline std::string Tcoef_Bits(const VlcEntry& e, bool negative) {
    return Bit_String(e.code * 2u + (negative ? 1u : 0u), e.length);
}

inline std::string Vlc_Bits(const VlcEntry& e) { return Bit_String(e.code, e.length); }

// The first `bits` bits of a byte sequence as '0'/'1'.
inline std::string Stream_Bits(const uint8_t* bytes, int32_t bits) {
    std::string out;
    for (int32_t i = 0; i < bits; i++) out += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    return out;
}

// One code of a list: its low `length` bits.
struct CodePair {
    uint32_t length;
    uint32_t code;
};

// Through a sink, as the coders write, when the staging buffer has the room
// for the whole list and every code is 1 to 32 bits; otherwise code by code.
inline void Put_Code_List(BitWriter* writer, const CodePair* list, int32_t count) {
    bool whole = Has_Staging_Room(writer, 4 * count);
    for (int32_t i = 0; i < count && whole; i++) whole = list[i].length - 1u < 32u;
    if (whole) {
        CodeSink sink = Open_Sink(writer);
        for (int32_t i = 0; i < count; i++) Put_Unchecked(&sink, list[i].code, static_cast<int32_t>(list[i].length));
        Close_Sink(writer, &sink);
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        Put_Bits(writer, list[i].code, static_cast<int32_t>(list[i].length));
        writer->picture_bits += static_cast<int32_t>(list[i].length);
    }
}
