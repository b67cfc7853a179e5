// Bit packer: codes go most significant bit first into a staging buffer,
// and complete bytes move to the caller's output buffer.
#pragma once
#include <cstdint>

// One entry of a macroblock's code list: the low `length` bits of `code`.
struct CodePair {
    uint32_t length;
    uint32_t code;
};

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

int32_t Alloc_Bit_Buffer(BitWriter* writer, int32_t capacity);
int32_t Free_Bit_Buffer(BitWriter* writer);
void Put_Bits(BitWriter* writer, uint32_t value, int32_t count);
void Put_Code_List(BitWriter* writer, const CodePair* list, int32_t count);
// mode 0 ends the picture (stuffing, delivery); any other mode is a partial flush.
int32_t Flush_Bits(BitWriter* writer, int32_t mode);
int32_t Copy_Output_Bytes(BitWriter* writer);
