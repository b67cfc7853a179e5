// SSE2 precise forward DCT, one block at a time, a row of eight 16-bit
// samples per register: the column pass multiplies two rows at a time by
// interleaved basis pairs, the row pass takes each row's dot products with
// the basis and sums them by transposing.
#include <emmintrin.h>

#include "transform/PreciseFdct.h"
#include "transform/x86/TransformKernelsX86.h"

namespace {

// Entry k: the sum of m[k]'s four entries.
inline __m128i Sum4(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(m0, m1), _mm_unpackhi_epi32(m0, m1));
    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(m2, m3), _mm_unpackhi_epi32(m2, m3));
    return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
}

// The block's differences from its prediction, a row per register, and the
// sum of their squares.
int32_t Load_Differences(const uint8_t* origin, const uint8_t* prediction, int32_t stride, __m128i d[8]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i squares = zero;
    for (int32_t y = 0; y < 8; ++y) {
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(origin + y * stride));
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + 8 * y));
        d[y] = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
        squares = _mm_add_epi32(squares, _mm_madd_epi16(d[y], d[y]));
    }
    squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, 0x4e));
    squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, 0xb1));
    return _mm_cvtsi128_si32(squares);
}

void Precise_Block(const __m128i d[8], int32_t* coef) {
    __m128i lo[4], hi[4];
    for (int32_t j = 0; j < 4; ++j) {
        lo[j] = _mm_unpacklo_epi16(d[2 * j], d[2 * j + 1]);
        hi[j] = _mm_unpackhi_epi16(d[2 * j], d[2 * j + 1]);
    }
    const __m128i column_round = _mm_set1_epi32(1 << (kPreciseColumnShift - 1));
    const __m128i row_round = _mm_set1_epi32(1 << (kPreciseRowShift - 1));
    for (int32_t v = 0; v < 8; ++v) {
        __m128i sum_lo = column_round;
        __m128i sum_hi = column_round;
        for (int32_t j = 0; j < 4; ++j) {
            const __m128i c = _mm_set1_epi32(Precise_Basis_Pair(v, 2 * j));
            sum_lo = _mm_add_epi32(sum_lo, _mm_madd_epi16(lo[j], c));
            sum_hi = _mm_add_epi32(sum_hi, _mm_madd_epi16(hi[j], c));
        }
        const __m128i column =
            _mm_packs_epi32(_mm_srai_epi32(sum_lo, kPreciseColumnShift), _mm_srai_epi32(sum_hi, kPreciseColumnShift));
        __m128i m[8];
        for (int32_t u = 0; u < 8; ++u)
            m[u] = _mm_madd_epi16(column, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPreciseBasis[u])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8 * v),
                         _mm_srai_epi32(_mm_add_epi32(Sum4(m[0], m[1], m[2], m[3]), row_round), kPreciseRowShift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8 * v + 4),
                         _mm_srai_epi32(_mm_add_epi32(Sum4(m[4], m[5], m[6], m[7]), row_round), kPreciseRowShift));
    }
}

}  // namespace

int32_t Precise_Fdct_Pair_Sse2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                               int32_t stride, int32_t skip_energy, int32_t* coef, int32_t energy[2]) {
    using Rows = __m128i[8];
    return Precise_Pair<Rows>(origin_a, origin_b, prediction, stride, skip_energy, coef, energy, Load_Differences,
                              Precise_Block);
}
