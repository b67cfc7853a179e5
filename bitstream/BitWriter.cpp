// Bit packing into the staging buffer and delivery to the caller's buffer.
#include "bitstream/BitWriter.h"

#include <algorithm>
#include <cstring>

#include "api/Memory.h"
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

// Once the staging buffer is full (byte_pos at its end, bits_free 8) every
// further bit is dropped; such a picture is already past the output bound.
void Put_Bits(BitWriter* writer, uint32_t value, int32_t count) {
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

void Put_Code_List(BitWriter* writer, const CodePair* list, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        const int32_t length = static_cast<int32_t>(list[i].length);
        Put_Bits(writer, list[i].code, length);
        writer->picture_bits += length;
    }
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
