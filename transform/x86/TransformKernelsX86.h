// The SSE2, AVX2 and AVX-512 versions of the transform kernels, with the signatures
// of transform/TransformKernels.h, and the constants they share.
#pragma once
#include <cstdint>

#include "transform/TransformKernels.h"

// Widens eight rows of samples, read stride bytes apart, to 16-bit lanes and transforms them as
// they are, with no prediction or level offset subtracted first. The 64 results are sign-extended
// to 32 bits, so coef needs room for 64 values but no alignment.
void Fdct_Block_Sse2(const uint8_t* origin, int32_t* coef, int32_t stride);
// stride applies to the two origins only: prediction is packed, 8 bytes a row, with the second
// block's 64 bytes right after the first's. The coefficients follow the same layout, the second
// block starting at coef + 64.
void Fdct_Diff_Pair_Sse2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                         int32_t* coef);
// Truncates towards zero by working on magnitudes and restoring the sign: c = -40 with recip =
// 65536 gives 2621440 >> 20 = 2, hence -2. Only the low 32 bits of each product are kept, so |c| *
// recip must stay below 2^32. Bit i of the result is set where levels[i] is non-zero.
uint64_t Quantise_Levels_Sse2(const int32_t* block, int32_t recip, int32_t* levels);
// A block whose mask is 0 leaves its 64 levels unwritten, so callers must test masks before
// reading levels. recip must be below 2^17, since it is split into its low 16 bits and a flag for
// bit 16: for recip = 70000 and |c| = 100, 100 + (100 * 4464 >> 16) = 106, and 106 >> 4 = 6, the
// same as 7000000 >> 20.
void Fdct_Quantise_Pair_Sse2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                             int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks);
void Idct_Put_Sse2(int32_t* block, uint8_t* dest, int32_t stride);
// The residual is saturated to 16 bits and added with saturation before the pack to bytes, so
// large values clamp to 0 or 255 instead of wrapping. prediction is packed at 8 bytes a row;
// stride is for dest alone.
void Idct_Add_Sse2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
// residual[c] goes to column c of all eight rows, as for a block whose rows are alike: a residual
// of 10 on a prediction of 250 stores 255.
void Add_Row_Sse2(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
// residual[r] is spread across the whole of row r, the transposed case of Add_Row_Sse2.
void Add_Column_Sse2(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Accurate_Idct_Sse2(int32_t* block);
void Accurate_Idct_Put_Sse2(int32_t* block, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_Sse2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_Levels_Sse2(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                   uint8_t* dest, int32_t stride);
// Bit i is set where |coef[i]| is strictly above threshold, while energy sums the squares of small
// coefficients too. A non-zero first zeroes coef[0] beforehand: 12, -11, 10 and then zeros, with
// threshold 10, give mask 3 and energy 365, or mask 2 and energy 221 for first = 1. A negative
// threshold would set bit 0 even for the zeroed lane.
uint64_t Rd_Scan_Sse2(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);
int32_t Precise_Fdct_Pair_Sse2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                               int32_t stride, int32_t skip_energy, int32_t* coef, int32_t energy[2]);

void Fdct_Block_Avx2(const uint8_t* origin, int32_t* coef, int32_t stride);
void Fdct_Quantise_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                             int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks);
// The pair kernel for the chroma pair, most often without levels: it stops
// after the row pass where that shows there are none.
void Fdct_Quantise_Chroma_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                                    int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks);
void Fdct_Diff_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                         int32_t* coef);
uint64_t Quantise_Levels_Avx2(const int32_t* block, int32_t recip, int32_t* levels);
void Idct_Put_Avx2(int32_t* block, uint8_t* dest, int32_t stride);
void Idct_Add_Avx2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Idct_Add_Levels_Avx2(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction, uint8_t* dest,
                          int32_t stride);
void Accurate_Idct_Avx2(int32_t* block);
void Accurate_Idct_Put_Avx2(int32_t* block, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_Avx2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_Levels_Avx2(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                   uint8_t* dest, int32_t stride);
uint64_t Rd_Scan_Avx2(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);
int32_t Precise_Fdct_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                               int32_t stride, int32_t skip_energy, int32_t* coef, int32_t energy[2]);

void Fdct_Quantise_Quad_Avx512(const uint8_t* origin, const uint8_t* prediction, int32_t stride, int32_t recip,
                               int32_t* levels, uint64_t* masks);
void Fdct_Quantise_Macroblock_Avx512(const uint8_t* luma, int32_t luma_stride, const uint8_t* u, const uint8_t* v,
                                     int32_t chroma_stride, const uint8_t* prediction, int32_t recip, int32_t* levels,
                                     uint64_t* masks);
void Idct_Add_Levels_Pair_Avx512(const int32_t* levels_a, const int32_t* levels_b, const Dequantisation& d,
                                 const uint8_t* prediction_a, const uint8_t* prediction_b, uint8_t* dest_a,
                                 int32_t stride_a, uint8_t* dest_b, int32_t stride_b);
void Accurate_Idct_Add_Pair_Avx512(int32_t* block_a, int32_t* block_b, const uint8_t* prediction_a,
                                   const uint8_t* prediction_b, uint8_t* dest_a, int32_t stride_a, uint8_t* dest_b,
                                   int32_t stride_b);
uint64_t Scan_Levels_Avx512(const int32_t* levels, uint64_t raster, int16_t* scan_levels);
uint64_t Rd_Scan_Avx512(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);
int32_t Precise_Fdct_Quad_Avx512(const uint8_t* origin, const uint8_t* prediction, int32_t stride, int32_t skip_energy,
                                 int32_t* coef, int32_t energy[4]);

// Each multiplier of the forward DCT in 32 16-bit lanes, pre-shifted as
// the 16-bit kernels use it (see Pre_Shift), indexed like kFdctMultipliers:
// as wide as an AVX-512 register, so that the kernels of every width read
// it straight from memory, without a broadcast.
struct alignas(64) FdctMultiplierLanes {
    // Unsigned because the SSE2 kernel takes the unsigned high product with a magnitude; a
    // multiplier of 32768 or more would turn negative in a signed lane. The 32 lanes fill the 64
    // bytes exactly, so array entries follow one another without padding.
    uint16_t lane[32];
};
extern const FdctMultiplierLanes kFdctMultiplierLanes[11];
