// AVX2 motion kernels: two 16-sample rows per register.
#include "motion/MotionKernels.h"

#if defined(VXH263_X86)
#include <immintrin.h>

namespace {

// Row p fills the low lane and row p + stride the high one; the loads are unaligned, so p may
// start at any sample.
__attribute__((target("avx2"))) inline __m256i Load_Two_Rows(const uint8_t* p, int32_t stride) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

}  // namespace

__attribute__((target("avx2"))) int32_t Sad_16x16_Avx2(const uint8_t* a, const uint8_t* b, int32_t stride) {
    __m256i sad = _mm256_setzero_si256();
    for (int32_t y = 0; y < 16; y += 2, a += 2 * stride, b += 2 * stride)
        sad = _mm256_add_epi32(sad, _mm256_sad_epu8(Load_Two_Rows(a, stride), Load_Two_Rows(b, stride)));
    // Each of the four 64-bit lanes sums eight columns over eight rows, at most 8 * 8 * 255 =
    // 16320, so 32-bit adds cannot carry.
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
    // Shifting by 8 bytes brings the right half's sum down onto the left's.
    return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8)));
}

#endif
