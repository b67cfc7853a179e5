// The SSE2 and AVX2 versions of the motion kernels, with the signatures of
// motion/MotionKernels.h.
#pragma once
#include <cstdint>

#include "motion/MotionKernels.h"

// Pixel-block kernels for motion search and prediction: sums of absolute, squared and
// Hadamard-transformed differences, half-sample interpolation and overlapped blending, declared
// once per instruction set. In the SSE2 versions whole-sample searches wrap the source block in a
// functor and hand it to shared descent templates, while the two 16x16 half-sample SAD kernels
// share one interpolation pass. Pointers need no alignment there, since loads and stores are
// unaligned.
int32_t Sad_16x16_Sse2(const uint8_t* a, const uint8_t* b, int32_t stride);
// Loads the sixteen source rows once and reuses them for each position; the one stride serves both
// source and ref.
void Neighbour_Sads_16x16_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t wanted,
                               int32_t sads[kHalfPelSteps]);
RdSearchPoint Rd_Descent_16x16_Sse2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                    SearchBounds bounds, const VectorCost& weigh, RdSearchPoint start);
ZeroFirstResult Zero_First_Search_Sse2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                       SearchBounds bounds, int32_t threshold, int32_t bonus);
// Reads rows and columns -1 to 16 around ref, so that border must be readable. Results run row by
// row from upper left to lower right, skipping the centre. Diagonals correct the doubly rounded
// average: samples 1, 0, 0, 0 give pair averages 1 and 0, then 1, less 1 is 0, as (1 + 2) >> 2.
void Half_Pel_Sads_16x16_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]);
void Half_Pel_Predict_16x16_Sse2(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                                 MacroblockPrediction* prediction);
// At least one of hx and hy must be nonzero: with hy == 0 the right neighbour is averaged in
// without a look at hx.
void Chroma_Half_Pel_Sse2(const uint8_t* u_src, const uint8_t* v_src, int32_t hx, int32_t hy, uint8_t* u_out,
                          uint8_t* v_out, int32_t chroma_stride, int32_t out_stride);
// The mean is truncated by >> 8: half the samples 0 and half 3 sum to 384, mean 1, activity 128 +
// 256 = 384.
int32_t Activity_16x16_Sse2(const uint8_t* source, int32_t stride);
int32_t Sse_16x16_Sse2(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride);
int32_t Sse_8x8_Sse2(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride);
int32_t Sad_8x8_Sse2(const uint8_t* a, const uint8_t* b, int32_t stride);
void Half_Pel_Sads_8x8_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]);
// Each step's four sums are ordered upper left, upper right, lower left, lower right.
void Half_Pel_Block_Sads_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride,
                              int32_t sads[kHalfPelSteps][4]);
// Entry k is the whole-sample offset (k % 3 - 1, k / 3 - 1), so k = 4 is ref itself.
void Block_Sads_3x3_Sse2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]);
// Vectors are in half samples and the shift floors: vx = -3 starts at column -2 and averages with
// -1. Output rows are 8 bytes apart.
void Predict_8x8_Sse2(const uint8_t* ref, int32_t stride, int32_t vx, int32_t vy, uint8_t* out);
// The prediction is four consecutive 64-byte 8x8 blocks, not 16-sample rows. The sum is unscaled:
// a uniform difference of 1 gives 64 per block, 256 in total.
int32_t Satd_16x16_Sse2(const uint8_t* source, int32_t stride, const uint8_t* prediction);
// Rows 0 to 3 blend with above and 4 to 7 with below; columns split likewise between left and
// right. All blocks are packed 8 bytes a row.
void Obmc_8x8_Sse2(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                   const uint8_t* right, uint8_t* out);

int32_t Sad_16x16_Avx2(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t Sse_16x16_Avx2(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride);
void Neighbour_Sads_16x16_Avx2(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t wanted,
                               int32_t sads[kHalfPelSteps]);
RdSearchPoint Rd_Descent_16x16_Avx2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                    SearchBounds bounds, const VectorCost& weigh, RdSearchPoint start);
ZeroFirstResult Zero_First_Search_Avx2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                       SearchBounds bounds, int32_t threshold, int32_t bonus);
int32_t Activity_16x16_Avx2(const uint8_t* source, int32_t stride);
void Half_Pel_Sads_16x16_Avx2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]);
void Half_Pel_Block_Sads_Avx2(const uint8_t* source, const uint8_t* ref, int32_t stride,
                              int32_t sads[kHalfPelSteps][4]);
void Obmc_8x8_Avx2(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                   const uint8_t* right, uint8_t* out);
void Block_Sads_3x3_Avx2(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]);
int32_t Satd_16x16_Avx2(const uint8_t* source, int32_t stride, const uint8_t* prediction);

void Neighbour_Sads_16x16_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t wanted,
                                 int32_t sads[kHalfPelSteps]);
RdSearchPoint Rd_Descent_16x16_Avx512(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                      SearchBounds bounds, const VectorCost& weigh, RdSearchPoint start);
ZeroFirstResult Zero_First_Search_Avx512(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                         SearchBounds bounds, int32_t threshold, int32_t bonus);
void Half_Pel_Predict_16x16_Avx512(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                                   MacroblockPrediction* prediction);
void Half_Pel_Sads_16x16_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]);
// Returns a choice and takes a prediction to fill, so it cannot stand in for the kernels that only
// fill a SAD array.
HalfPelChoice Half_Pel_Refine_16x16_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t allowed,
                                           int32_t best, MacroblockPrediction* prediction);
void Block_Sads_3x3_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]);
void Obmc_8x8_Avx512(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                     const uint8_t* right, uint8_t* out);
void Half_Pel_Block_Sads_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride,
                                int32_t sads[kHalfPelSteps][4]);
