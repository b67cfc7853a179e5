// The AVX2 integer search. Built for AVX2 as a whole (see CMakeLists.txt), so
// that the shared descent and the SAD it calls compile into one function;
// called only where the CPU reports AVX2.
#include "motion/IntegerDescent.h"
#include "motion/MotionKernels.h"

#if defined(VXH263_X86)
#include <immintrin.h>

namespace {

// The source block in eight registers of two rows each, for all positions
// of the descent.
struct SourceBlockAvx2 {
    __m256i rows[8];
    ptrdiff_t stride;

    static __m256i Two_Rows(const uint8_t* p, ptrdiff_t stride) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + stride), reinterpret_cast<const __m128i*>(p));
    }
    SourceBlockAvx2(const uint8_t* source, int32_t source_stride) : stride(source_stride) {
        for (int32_t y = 0; y < 8; ++y) rows[y] = Two_Rows(source + 2 * y * stride, stride);
    }
    int32_t operator()(const uint8_t* ref) const {
        __m256i sad = _mm256_sad_epu8(rows[0], Two_Rows(ref, stride));
        for (int32_t y = 1; y < 8; ++y)
            sad = _mm256_add_epi32(sad, _mm256_sad_epu8(rows[y], Two_Rows(ref + 2 * y * stride, stride)));
        const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
        return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8)));
    }
};

}  // namespace

IntegerSearchResult Integer_Search_Avx2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                        SearchBounds bounds, int32_t best) {
    return Integer_Descent(SourceBlockAvx2(source, stride), reference, stride, bounds, best);
}

#endif
