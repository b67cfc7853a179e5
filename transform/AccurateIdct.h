// The accurate inverse DCT: a separable integer transform within the
// IEEE 1180 error limits, computed exactly as FFmpeg's default integer
// inverse transform does, so that the encoder's reconstruction is the
// picture a decoder shows. Rows first with 16-bit intermediates, then
// columns. Its input is the plain H.263 reconstruction levels (intra DC 8
// times INTRADC), not the weighted values the shift-and-add transform takes.
#pragma once
#include <cstdint>

#include "transform/TransformKernels.h"

// 2^14 sqrt(2) cos(k pi / 16) rounded, for k = 1..7, except that the DC
// weight is one less than 2^14.
constexpr int32_t kIdctW1 = 22725;
constexpr int32_t kIdctW2 = 21407;
constexpr int32_t kIdctW3 = 19266;
constexpr int32_t kIdctW4 = 16383;
constexpr int32_t kIdctW5 = 12873;
constexpr int32_t kIdctW6 = 8867;
constexpr int32_t kIdctW7 = 4520;
// Rows drop 11 bits, rounding to nearest; a row with only its DC becomes
// 8 times the DC without a product. Columns drop 20 bits, rounded by
// W4 * 32 (the nearest multiple of W4 below 2^19) added to the even half.
constexpr int32_t kIdctRowShift = 11;
constexpr int32_t kIdctRowBias = 1 << (kIdctRowShift - 1);
constexpr int32_t kIdctColumnShift = 20;
constexpr int32_t kIdctColumnBias = kIdctW4 * ((1 << (kIdctColumnShift - 1)) / kIdctW4);

// Bit-exact with the full form for coefficients within +-4095, the range the
// quantiser produces; outside it every version still gives the same samples
// (16-bit intermediates saturate, 32-bit sums wrap), but no longer accurate
// ones.
constexpr int32_t kAccurateIdctMaxCoefficient = 4095;

// Reconstruction of one block: one with only its DC (as the pattern tells)
// filled directly, any other through the kernel table's full transform.
// The block is destroyed.
void Accurate_Idct_Intra(int32_t* block, uint8_t* dest, int32_t stride, int32_t pattern,
                         const TransformKernels& kernels);
// The residual added to the prediction (64 bytes, 8 per row) into dest.
void Accurate_Idct_Add(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride, int32_t pattern,
                       const TransformKernels& kernels);

// The plain reference kernels: the signed residual in place, the samples
// saturated into dest, and the residual added to a prediction.
void Accurate_Idct_C(int32_t* block);
void Accurate_Idct_Put_C(int32_t* block, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_C(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride);
void Accurate_Idct_Add_Levels_C(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                uint8_t* dest, int32_t stride);
