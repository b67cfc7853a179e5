// The NEON versions of the transform kernels, with the signatures of
// transform/TransformKernels.h.
#pragma once
#include <cstdint>

#include "transform/TransformKernels.h"

// Coefficients, levels and mask bits are in raster order, and predictions are packed eight bytes a
// row, so stride applies only to the origin or dest picture.
void Fdct_Block_Neon(const uint8_t* origin, int32_t* coef, int32_t stride);
void Fdct_Diff_Pair_Neon(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                         int32_t* coef);
// Levels are stored only for a block whose mask is not 0; otherwise its 64 entries keep their old
// contents, so read masks[k] first.
void Fdct_Quantise_Pair_Neon(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                             int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks);
uint64_t Quantise_Levels_Neon(const int32_t* block, int32_t recip, int32_t* levels);
void Idct_Put_Neon(int32_t* block, uint8_t* dest, int32_t stride);
// The final shift by 13 does not round, so block[0] must already include kIdctRoundingBias;
// Idct_Add_Levels_Neon adds it itself.
void Idct_Add_Neon(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Idct_Add_Levels_Neon(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction, uint8_t* dest,
                          int32_t stride);
void Add_Row_Neon(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Add_Column_Neon(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Accurate_Idct_Neon(int32_t* block);
void Accurate_Idct_Put_Neon(int32_t* block, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_Neon(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_Levels_Neon(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                   uint8_t* dest, int32_t stride);
// A non-zero first leaves out raster position 0 alone, from both mask and energy. The comparison
// is strict: a magnitude equal to threshold sets no bit.
uint64_t Rd_Scan_Neon(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);
int32_t Precise_Fdct_Pair_Neon(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                               int32_t stride, int32_t skip_energy, int32_t* coef, int32_t energy[2]);
