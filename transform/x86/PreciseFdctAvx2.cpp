// AVX2 precise forward DCT of a pair of blocks: block a in the low 128-bit
// lane, block b in the high one, a row of eight 16-bit samples each. The
// column pass multiplies two rows at a time by interleaved basis pairs; the
// row pass takes each row's dot products with the basis and sums them
// across lanes.
#include <immintrin.h>

#include "transform/PreciseFdct.h"
#include "transform/x86/TransformKernelsX86.h"

namespace {

// The four sums of four 32-bit entries each, per lane: lane entry k is the
// sum of m[k]'s four entries in that lane.
inline __m256i Sum4(__m256i m0, __m256i m1, __m256i m2, __m256i m3) {
    return _mm256_hadd_epi32(_mm256_hadd_epi32(m0, m1), _mm256_hadd_epi32(m2, m3));
}

}  // namespace

void Precise_Fdct_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                            int32_t* coef) {
    __m256i d[8];
    for (int32_t y = 0; y < 8; ++y) {
        const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin_a + y * stride)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin_b + y * stride)));
        const __m128i p =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + 8 * y)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + 64 + 8 * y)));
        d[y] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(s), _mm256_cvtepu8_epi16(p));
    }
    // Rows 2j and 2j + 1 interleaved: columns 0-3 and 4-7.
    __m256i lo[4], hi[4];
    for (int32_t j = 0; j < 4; ++j) {
        lo[j] = _mm256_unpacklo_epi16(d[2 * j], d[2 * j + 1]);
        hi[j] = _mm256_unpackhi_epi16(d[2 * j], d[2 * j + 1]);
    }
    const __m256i column_round = _mm256_set1_epi32(1 << (kPreciseColumnShift - 1));
    const __m256i row_round = _mm256_set1_epi32(1 << (kPreciseRowShift - 1));
    __m256i basis[8];
    for (int32_t u = 0; u < 8; ++u)
        basis[u] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kPreciseBasis[u])));
    for (int32_t v = 0; v < 8; ++v) {
        __m256i sum_lo = column_round;
        __m256i sum_hi = column_round;
        for (int32_t j = 0; j < 4; ++j) {
            const __m256i c = _mm256_set1_epi32(Precise_Basis_Pair(v, 2 * j));
            sum_lo = _mm256_add_epi32(sum_lo, _mm256_madd_epi16(lo[j], c));
            sum_hi = _mm256_add_epi32(sum_hi, _mm256_madd_epi16(hi[j], c));
        }
        const __m256i column = _mm256_packs_epi32(_mm256_srai_epi32(sum_lo, kPreciseColumnShift),
                                                  _mm256_srai_epi32(sum_hi, kPreciseColumnShift));
        __m256i m[8];
        for (int32_t u = 0; u < 8; ++u) m[u] = _mm256_madd_epi16(column, basis[u]);
        const __m256i first =
            _mm256_srai_epi32(_mm256_add_epi32(Sum4(m[0], m[1], m[2], m[3]), row_round), kPreciseRowShift);
        const __m256i second =
            _mm256_srai_epi32(_mm256_add_epi32(Sum4(m[4], m[5], m[6], m[7]), row_round), kPreciseRowShift);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 8 * v), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 64 + 8 * v),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
}
