// Shift-and-add inverse DCT with its reduced forms, and block reconstruction.
#pragma once
#include <cstdint>
#include <cstring>

struct EncoderContext;

// The shape of a block as its pattern describes it (bit 8 + r for
// coefficient row r, bit c for column c): every inverse transform has a
// reduced form for the first three that equals its full form on them.
enum class BlockShape { DcOnly, Row0Only, Column0Only, Full };

inline BlockShape Pattern_Shape(int32_t pattern) {
    const int32_t rows = pattern & ~0xFF;
    const int32_t columns = pattern & 0xFF;
    if (rows == 0x100) return columns == 1 ? BlockShape::DcOnly : BlockShape::Row0Only;
    return columns == 1 ? BlockShape::Column0Only : BlockShape::Full;
}

// prediction: 64 bytes, 8 per row.
inline void Copy_Prediction(const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    for (int32_t r = 0; r < 8; ++r) std::memcpy(dest + r * stride, prediction + 8 * r, 8);
}

// The block is destroyed; prediction is 64 bytes, 8 per row.
void Reconstruct_Block(int32_t intra, int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride,
                       int32_t pattern, int32_t coded, const EncoderContext* ctx);
void Idct_Intra(int32_t* block, uint8_t* dest, int32_t stride, int32_t pattern, const EncoderContext* ctx);
// The residual added to the prediction (64 bytes, 8 per row) into dest.
void Idct_Add(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride, int32_t pattern,
              const EncoderContext* ctx);

void Idct_Dc_Only(int32_t* block, uint8_t* dest, int32_t stride, const EncoderContext* ctx);
void Idct_Row0_Only(int32_t* block, uint8_t* dest, int32_t stride, const EncoderContext* ctx);
void Idct_Column0_Only(int32_t* block, uint8_t* dest, int32_t stride, const EncoderContext* ctx);
void Idct_Full(int32_t* block, uint8_t* dest, int32_t stride, int32_t column_mask, const EncoderContext* ctx);
void Idct_Add_Dc_Only(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride,
                      const EncoderContext* ctx);
void Idct_Add_Row0_Only(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride,
                        const EncoderContext* ctx);
void Idct_Add_Column0_Only(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride,
                           const EncoderContext* ctx);
void Idct_Add_Full(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride, int32_t column_mask,
                   const EncoderContext* ctx);
