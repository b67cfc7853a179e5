// Kernels of the forward DCT, quantisation and inverse DCT: one signature
// each, the plain reference, and a table filled per encoder from the CPU.
#pragma once
#include <cstdint>

#include "api/CpuFeatures.h"
#include "bitstream/BitWriter.h"

struct EncoderContext;
struct EncoderSetup;

using FdctFn = void (*)(const uint8_t* origin, int32_t* coef, int32_t stride);
// Two blocks of one macroblock at once: origin_a and origin_b share the
// stride, prediction holds their 64-byte predictions (8 bytes per row) one
// after the other. Their forward DCT of the differences followed by the
// levels of each block at the 16.16
// reciprocal recip (at most 65536), as Quantise_Levels: masks[0] and
// masks[1] receive the raster masks of non-zero levels of blocks a and b,
// and levels (128 entries, block a's first) the levels of each block whose
// mask is non-zero; a block without levels leaves its 64 entries as they were.
using FdctQuantisePairFn = void (*)(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                                    int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks);
// The least magnitude with a non-zero level at the 16.16 reciprocal recip.
inline int32_t Least_Level_Magnitude(int32_t recip) {
    return ((1 << 20) + recip - 1) / recip;
}
// The whole of Quantise_Block, same arguments and results.
using QuantiseFn = void (*)(int32_t* block, CodePair* list, int32_t* count, int32_t intra, int32_t qp,
                            int32_t* pattern, int32_t* coded, const EncoderContext* ctx);
// levels[p] = block[p] / (16 qp) truncated toward zero, by 16.16 reciprocal,
// for all 64 raster positions; returns the mask of non-zero levels (bit p).
// levels may be the block itself: each entry is read before it is written.
using QuantiseLevelsFn = uint64_t (*)(const int32_t* block, int32_t recip, int32_t* levels);
// Full 8x8 inverse DCT of a block whose entry 0 already holds the rounding
// bias, its samples saturated into dest. The block is destroyed.
using IdctFullFn = void (*)(int32_t* block, uint8_t* dest, int32_t stride);
// The same transform added to a prediction (64 bytes, 8 per row), the sums
// saturated into dest; dest may not overlap the prediction.
using IdctAddFn = void (*)(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
// The residual of a block that varies along one direction only, added to a
// prediction as above: add_row adds residual[c] to sample c of every row,
// add_column adds residual[r] to every sample of row r; each sum is
// saturated to 0..255.
using AddResidualFn = void (*)(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
// The accurate inverse DCT of a block of plain reconstruction levels
// (AccurateIdct.h), in place: the 64 signed residuals before saturation.
using IdctResidualFn = void (*)(int32_t* block);

// For the rate-distortion quantisers: the mask of the raster positions p >=
// first (0 or 1) with |coef[p]| > threshold, and in energy the sum of the
// squares of coef[first..63]; magnitudes below 2^16.
using RdScanFn = uint64_t (*)(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);

struct TransformKernels {
    FdctFn fdct;
    FdctQuantisePairFn fdct_quantise_pair;
    QuantiseFn quantise;
    QuantiseLevelsFn quantise_levels;
    IdctFullFn idct_put;
    IdctAddFn idct_add;
    AddResidualFn add_row;
    AddResidualFn add_column;
    // The accurate inverse DCT: in place, written, and added; each
    // destroys the block.
    IdctResidualFn accurate_idct;
    IdctFullFn accurate_idct_put;
    IdctAddFn accurate_idct_add;
    RdScanFn rd_scan;
};

// Each multiplier of the forward DCT in eight 16-bit lanes, pre-shifted as
// the 16-bit kernels use it (see Pre_Shift), indexed like kFdctMultipliers.
struct alignas(16) FdctMultiplierLanes {
    uint16_t lane[8];
};
extern const FdctMultiplierLanes kFdctMultiplierLanes[11];

void Init_Transform_Kernels(TransformKernels* kernels, int32_t isa);
// The plain reference versions of every kernel.
extern const TransformKernels kReferenceTransformKernels;

// Quantise_Block through the levels kernel of the setup's table: the same
// codes, pattern and block, working only on the non-zero levels.
void Quantise_Block_Sparse(int32_t* block, CodePair* list, int32_t* count, int32_t intra, int32_t qp,
                           int32_t* pattern, int32_t* coded, const EncoderContext* ctx);

uint64_t Quantise_Levels_C(const int32_t* block, int32_t recip, int32_t* levels);
void Fdct_Quantise_Pair_C(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                          int32_t recip, int32_t* levels, uint64_t* masks);
void Idct_Put_C(int32_t* block, uint8_t* dest, int32_t stride);
void Idct_Add_C(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Add_Row_C(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Add_Column_C(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
uint64_t Rd_Scan_C(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);

#if defined(VXH263_X86)
void Fdct_Block_Sse2(const uint8_t* origin, int32_t* coef, int32_t stride);
uint64_t Quantise_Levels_Sse2(const int32_t* block, int32_t recip, int32_t* levels);
void Fdct_Quantise_Pair_Sse2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                             int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks);
void Idct_Put_Sse2(int32_t* block, uint8_t* dest, int32_t stride);
void Idct_Add_Sse2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Add_Row_Sse2(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Add_Column_Sse2(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Accurate_Idct_Sse2(int32_t* block);
void Accurate_Idct_Put_Sse2(int32_t* block, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_Sse2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
uint64_t Rd_Scan_Sse2(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);
void Fdct_Block_Avx2(const uint8_t* origin, int32_t* coef, int32_t stride);
uint64_t Rd_Scan_Avx2(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy);
void Fdct_Quantise_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                             int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks);
uint64_t Quantise_Levels_Avx2(const int32_t* block, int32_t recip, int32_t* levels);
void Idct_Put_Avx2(int32_t* block, uint8_t* dest, int32_t stride);
void Idct_Add_Avx2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Accurate_Idct_Avx2(int32_t* block);
void Accurate_Idct_Put_Avx2(int32_t* block, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_Avx2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
#endif
