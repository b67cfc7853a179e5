// Bit packer: codes go most significant bit first into a staging buffer,
// and complete bytes move to the caller's output buffer.
#pragma once
#include <cstdint>
#include <cstring>

// Bytes allocated past `capacity`, so that a macroblock started just below
// the bound can never run off the staging buffer.
constexpr int32_t kBitBufferSlack = 4096;

struct BitWriter {
    uint8_t* buffer;       // staging buffer, capacity + kBitBufferSlack bytes
    int32_t capacity;      // output bound of the format
    int32_t picture_bits;  // bits of the current picture, stuffing included
    int32_t byte_pos;      // byte being filled; the bytes before it are complete
    int32_t bits_free;     // free bit positions in the byte at byte_pos, 8..1
    uint8_t* output;       // caller's buffer of the current frame call
    int32_t output_bytes;  // bytes delivered into output during this call
};

// The writer's position held in registers while a run of codes goes in
// without a bound test per code: opened only where the staging buffer has
// the room (Has_Staging_Room), and closed back into the writer.
struct CodeSink {
    uint8_t* buffer;  // the writer's staging buffer
    uint8_t* out;     // where the pending bits go
    uint64_t bits;    // pending bits from the top down, zeros below them
    int32_t filled;   // pending bit count, 0 to 64
    int32_t origin;   // bit position in buffer when opened
};

// True when `bytes` more bytes, and an 8-byte store past them, fit the
// staging buffer.
inline bool Has_Staging_Room(const BitWriter* writer, int32_t bytes) {
    return writer->byte_pos + bytes <= writer->capacity + kBitBufferSlack - 8;
}

// The byte at byte_pos holds its written bits over zeros.
inline CodeSink Open_Sink(const BitWriter* writer) {
    uint8_t* out = writer->buffer + writer->byte_pos;
    const int32_t used = 8 - writer->bits_free;
    return CodeSink{writer->buffer, out, uint64_t{*out} << 56, used, 8 * writer->byte_pos + used};
}

// The top 32 pending bits go out.
inline void Write_Word(CodeSink* sink) {
    const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(sink->bits >> 32));
    std::memcpy(sink->out, &word, 4);
    sink->out += 4;
    sink->bits <<= 32;
    sink->filled -= 32;
}

// The low `count` bits of value, count 1 to 32; higher bits are dropped.
inline void Put_Unchecked(CodeSink* sink, uint32_t value, int32_t count) {
    if (sink->filled + count > 64) Write_Word(sink);
    sink->bits |= (uint64_t{value} << (64 - count)) >> sink->filled;
    sink->filled += count;
}

// The pending bits, at most 32 of them, go out as one 8-byte store, so the
// bytes after them, the new byte at byte_pos among them, become 0 as moving
// onto a byte does anyway; the bits written since opening are counted in
// picture_bits.
inline void Close_Sink(BitWriter* writer, CodeSink* sink) {
    if (sink->filled > 32) Write_Word(sink);
    const uint64_t word = __builtin_bswap64(sink->bits);
    std::memcpy(sink->out, &word, 8);
    const int32_t end = 8 * static_cast<int32_t>(sink->out - sink->buffer) + sink->filled;
    writer->picture_bits += end - sink->origin;
    writer->byte_pos = end >> 3;
    writer->bits_free = 8 - (end & 7);
}

int32_t Alloc_Bit_Buffer(BitWriter* writer, int32_t capacity);
int32_t Free_Bit_Buffer(BitWriter* writer);
void Put_Bits(BitWriter* writer, uint32_t value, int32_t count);
// Put_Bits for 1 to 64 bits.
void Put_Long_Bits(BitWriter* writer, uint64_t value, int32_t count);
// mode 0 ends the picture (stuffing, delivery); any other mode is a partial flush.
int32_t Flush_Bits(BitWriter* writer, int32_t mode);
int32_t Copy_Output_Bytes(BitWriter* writer);
