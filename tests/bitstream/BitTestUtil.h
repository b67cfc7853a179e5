// Helpers of the bitstream tests: codes as bit strings, a setup record
// with its own clip and absolute-value blocks, and a readable bit dump.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/EncoderContext.h"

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

// A value-initialised setup whose tables are filled; the clip and abs
// blocks belong to the fixture.
struct FilledSetup {
    std::unique_ptr<EncoderSetup> setup = std::make_unique<EncoderSetup>();
    std::vector<uint8_t> clip_block = std::vector<uint8_t>(512);
    std::vector<int16_t> abs_block = std::vector<int16_t>(511);

    FilledSetup() {
        setup->clip_table = clip_block.data() + 128;
        setup->abs_table = abs_block.data() + 255;
        Fill_Code_Tables(setup.get());
    }
};
