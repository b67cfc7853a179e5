// Shift-and-add inverse DCT with its reduced forms: a block of weighted
// reconstruction input back to samples, alone (intra) or added to a
// prediction (inter). The block is destroyed.
#pragma once
#include <cstdint>
#include <cstring>

#include "transform/TransformKernels.h"

// The shape of a block as its pattern describes it (bit 8 + r for
// coefficient row r, bit c for column c): every inverse transform has a
// reduced form for the first three that equals its full form on them.
enum class BlockShape { DcOnly, Row0Only, Column0Only, Full };

// The pattern of a block whose only coefficient is its DC.
constexpr int32_t kDcOnlyPattern = 0x101;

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

// pattern: as the coders leave it, it chooses the reduced form. accurate:
// the block holds plain reconstruction levels for the accurate transform
// (AccurateIdct.h) rather than the shift-and-add transform's weighted input.
void Idct_Intra(const TransformKernels& kernels, int32_t* block, uint8_t* dest, int32_t stride, int32_t pattern,
                int32_t accurate);
// The residual added to the prediction (64 bytes, 8 per row) into dest.
void Idct_Add(const TransformKernels& kernels, int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride,
              int32_t pattern, int32_t accurate);

// The reduced forms, for a block with a DC only, row 0 only or column 0
// only; entry 0 already holds the rounding bias.
void Idct_Dc_Only(int32_t* block, uint8_t* dest, int32_t stride);
void Idct_Row0_Only(int32_t* block, uint8_t* dest, int32_t stride);
void Idct_Column0_Only(int32_t* block, uint8_t* dest, int32_t stride);
void Idct_Add_Dc_Only(const TransformKernels& kernels, int32_t* block, const uint8_t* prediction, uint8_t* dest,
                      int32_t stride);
void Idct_Add_Row0_Only(const TransformKernels& kernels, int32_t* block, const uint8_t* prediction, uint8_t* dest,
                        int32_t stride);
void Idct_Add_Column0_Only(const TransformKernels& kernels, int32_t* block, const uint8_t* prediction, uint8_t* dest,
                           int32_t stride);
