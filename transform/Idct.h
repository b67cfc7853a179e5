// Shift-and-add inverse DCT with its reduced forms: a block of weighted
// reconstruction input back to samples, alone (intra) or added to a
// prediction (inter). The block is destroyed.
#pragma once
#include <cstdint>
#include <cstring>

#include "transform/TransformKernels.h"

// prediction: 64 bytes, 8 per row.
inline void Copy_Prediction(const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    for (int32_t r = 0; r < 8; ++r) std::memcpy(dest + r * stride, prediction + 8 * r, 8);
}

// pattern: bit 8 + r for a coefficient in row r, bit c for column c, as the
// coders leave it; it chooses the reduced form that equals the full one.
void Idct_Intra(const TransformKernels& kernels, int32_t* block, uint8_t* dest, int32_t stride, int32_t pattern);
// The residual added to the prediction (64 bytes, 8 per row) into dest.
void Idct_Add(const TransformKernels& kernels, int32_t* block, const uint8_t* prediction, uint8_t* dest,
              int32_t stride, int32_t pattern);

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
