// The eight half-pixel steps' SADs of the four 8x8 blocks of a macroblock,
// from the registers the AVX2 and AVX-512 half-pixel stages accumulate: two
// steps a register, one a 128-bit half, each half's two 64-bit lanes the left
// and the right eight columns (their sums in the low dwords); acc[0] steps 0
// and 2, acc[1] 1 and 6, acc[2] 3 and 4, acc[3] 5 and 7, the upper eight rows
// in acc[0] to acc[3] and the lower ones in acc[4] to acc[7]. For the file of
// each instruction set to compile as its own.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "motion/MotionKernels.h"

// Internal linkage: no copy built for one instruction set may stand in for
// another.
namespace {

inline void Store_Half_Pel_Block_Sads(const __m256i acc[8], int32_t sads[kHalfPelSteps][4]) {
    // The steps in the low and the high half of each register.
    constexpr int8_t kLowStep[4] = {0, 1, 3, 5};
    constexpr int8_t kHighStep[4] = {2, 6, 4, 7};
    // Each register pair's 32-bit sums as rows of four blocks, one 128-bit
    // half a step.
    for (int32_t r = 0; r < 4; ++r) {
        const __m256i upper = _mm256_shuffle_epi32(acc[r], _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i lower = _mm256_shuffle_epi32(acc[r + 4], _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i rows = _mm256_unpacklo_epi64(upper, lower);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sads[kLowStep[r]]), _mm256_castsi256_si128(rows));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sads[kHighStep[r]]), _mm256_extracti128_si256(rows, 1));
    }
}

}  // namespace
