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

    static __m256i Two_Rows(const uint8_t* first, const uint8_t* second) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second), reinterpret_cast<const __m128i*>(first));
    }
    SourceBlockAvx2(const uint8_t* source, int32_t source_stride) : stride(source_stride) {
        for (int32_t y = 0; y < 8; ++y) rows[y] = Two_Rows(source + 2 * y * stride, source + (2 * y + 1) * stride);
    }
    // Each half of the block as rows 0 to 7 from one base, every row one
    // address away: s, 3s, 5s and 7s, doubled or quadrupled.
    int32_t operator()(const uint8_t* ref) const {
        const ptrdiff_t s = stride;
        const ptrdiff_t s3 = 3 * stride;
        const ptrdiff_t s5 = 5 * stride;
        const ptrdiff_t s7 = 7 * stride;
        __m256i sad = _mm256_setzero_si256();
        for (int32_t half = 0; half < 2; ++half, ref += 8 * s) {
            const __m256i* r = rows + 4 * half;
            sad = _mm256_add_epi32(sad, _mm256_sad_epu8(r[0], Two_Rows(ref, ref + s)));
            sad = _mm256_add_epi32(sad, _mm256_sad_epu8(r[1], Two_Rows(ref + 2 * s, ref + s3)));
            sad = _mm256_add_epi32(sad, _mm256_sad_epu8(r[2], Two_Rows(ref + 4 * s, ref + s5)));
            sad = _mm256_add_epi32(sad, _mm256_sad_epu8(r[3], Two_Rows(ref + 2 * s3, ref + s7)));
        }
        const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
        return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_srli_si128(half, 8)));
    }
};

}  // namespace

IntegerSearchResult Integer_Search_Avx2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                        SearchBounds bounds, int32_t best) {
    return Integer_Descent(SourceBlockAvx2(source, stride), reference, stride, bounds, best);
}

ZeroFirstResult Zero_First_Search_Avx2(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                     SearchBounds bounds, int32_t threshold, int32_t bonus) {
    return Zero_First_Descent(SourceBlockAvx2(source, stride), reference, stride, bounds, threshold, bonus);
}

#endif
