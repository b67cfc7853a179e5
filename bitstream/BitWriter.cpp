// Bit packing into the staging buffer and delivery to the caller's buffer.
#include "bitstream/BitWriter.h"

#include <algorithm>
#include <cstring>

#include "base/Memory.h"
#include "bitstream/CodeTables.h"

namespace {

// Bytes actually allocated; the byte at byte_pos is only written below it.
int32_t Staging_Limit(const BitWriter* writer) { return writer->capacity + kBitBufferSlack; }

}  // namespace

int32_t Alloc_Bit_Buffer(BitWriter* writer, int32_t capacity) {
    writer->buffer = static_cast<uint8_t*>(Enc_Alloc(static_cast<size_t>(capacity) + kBitBufferSlack));
    if (!writer->buffer) return 1;
    writer->capacity = capacity;
    writer->buffer[0] = 0;
    writer->byte_pos = 0;
    writer->bits_free = 8;
    return 0;
}

int32_t Free_Bit_Buffer(BitWriter* writer) {
    Enc_Free(writer->buffer);
    writer->buffer = nullptr;
    return 0;
}

namespace {

// The packing rule one chunk of at most eight bits at a time. Once the
// staging buffer is full (byte_pos at its end, bits_free 8) every further
// bit is dropped; such a picture is already past the output bound.
void Put_Bits_Bytewise(BitWriter* writer, uint32_t value, int32_t count) {
    const int32_t limit = Staging_Limit(writer);
    while (count > 0 && writer->byte_pos < limit) {
        const int32_t take = std::min(count, writer->bits_free);
        count -= take;
        // Bits at or above position 32 of the value are zero.
        const uint32_t high = count < 32 ? value >> count : 0u;
        const uint32_t chunk = high & static_cast<uint32_t>(kBitMask[take]);
        writer->buffer[writer->byte_pos] |= static_cast<uint8_t>(chunk << (writer->bits_free - take));
        writer->bits_free -= take;
        if (writer->bits_free == 0) {
            writer->byte_pos++;
            writer->bits_free = 8;
            if (writer->byte_pos < limit) writer->buffer[writer->byte_pos] = 0;
        }
    }
}

inline void Store_Big_Endian64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
#else
    for (int32_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
#endif
}

// The same result as the bytewise rule in one step, for counts 1 to 32
// with at least 8 bytes left in the staging buffer: the bits already in the
// byte at byte_pos and the whole code go out as one 8-byte store (shifting
// the code to the top drops its bits above the count). The bytes past the
// last one touched become 0, which is what moving onto a byte does anyway.
inline void Put_Code_At(uint8_t* buffer, int32_t* byte_pos, int32_t* used, uint32_t value, int32_t count) {
    uint8_t* p = buffer + *byte_pos;
    const uint64_t code = (uint64_t{value} << (64 - count)) >> *used;
    Store_Big_Endian64(p, (uint64_t{*p} << 56) | code);
    const int32_t end = *used + count;  // bits from the start of the byte at byte_pos
    *byte_pos += end >> 3;
    *used = end & 7;
}

inline bool Fits_Whole(const BitWriter* writer, int32_t byte_pos, int32_t count) {
    return static_cast<uint32_t>(count - 1) < 32u && byte_pos <= Staging_Limit(writer) - 8;
}

}  // namespace

void Put_Bits(BitWriter* writer, uint32_t value, int32_t count) {
    if (Fits_Whole(writer, writer->byte_pos, count)) {
        int32_t used = 8 - writer->bits_free;
        Put_Code_At(writer->buffer, &writer->byte_pos, &used, value, count);
        writer->bits_free = 8 - used;
        return;
    }
    Put_Bits_Bytewise(writer, value, count);
}

void Put_Long_Bits(BitWriter* writer, uint64_t value, int32_t count) {
    if (count > 32) {
        Put_Bits(writer, static_cast<uint32_t>(value >> 32), count - 32);
        count = 32;
    }
    Put_Bits(writer, static_cast<uint32_t>(value), count);
}

int32_t Flush_Bits(BitWriter* writer, int32_t mode) {
    if (mode == 0) {
        // The free low bits of the partial byte are already zero.
        if (writer->bits_free < 8) {
            writer->picture_bits += writer->bits_free;
            writer->byte_pos++;
        }
        Copy_Output_Bytes(writer);
        writer->byte_pos = 0;
        writer->buffer[0] = 0;
        writer->bits_free = 8;
        return 0;
    }
    if (writer->byte_pos < 32) return 0;
    Copy_Output_Bytes(writer);
    // The partial byte (all zero when bits_free is 8) keeps its free-bit count.
    writer->buffer[0] = writer->bits_free < 8 ? writer->buffer[writer->byte_pos] : 0;
    writer->byte_pos = 0;
    return 0;
}

// Delivers at most `capacity` bytes into one call's output, whatever was staged.
int32_t Copy_Output_Bytes(BitWriter* writer) {
    const int32_t room = std::max(writer->capacity - writer->output_bytes, 0);
    const int32_t n = std::min(writer->byte_pos, room);
    if (n > 0) std::memcpy(writer->output + writer->output_bytes, writer->buffer, static_cast<size_t>(n));
    writer->output_bytes += n;
    return 0;
}
