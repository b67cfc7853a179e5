// AVX2 transform kernels, one lane per row or column of the block,
// transposed between the passes: the forward DCT in eight 16-bit lanes of
// one register (with the SSSE3 absolute value and sign), the inverse DCT in
// eight 32-bit lanes.
#include "transform/x86/TransformKernelsX86.h"

#include <immintrin.h>

#include "transform/TransformLanes.h"
#include "transform/x86/AccurateIdctLanes.h"
#include "transform/x86/Fdct16Lanes.h"
#include "transform/x86/FdctPairAvx2.h"
#include "transform/x86/IdctRowsAvx2.h"

namespace {

// T(a c) through the 16-bit unsigned high product; see Pre_Shift.
inline W8 Mul_T256(W8 a, int32_t c) {
    const int32_t s = Pre_Shift(c);
    const __m128i q = _mm_mulhi_epu16(_mm_slli_epi16(_mm_abs_epi16(a.v), s), Multiplier_Lanes(c));
    return {_mm_sign_epi16(q, a.v)};
}

inline __m128i Load_Bytes16(const uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Coefficients widened to 32 bits.
inline void Fdct_2d(const W8 rows[8], int32_t* coef) {
    W8 x[8];
    Fdct_2d_16(rows, x);
    for (int32_t v = 0; v < 8; ++v)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 8 * v), _mm256_cvtepi16_epi32(x[v].v));
}

inline void Idct_2d(const int32_t* block, __m256i out[4]) {
    Y8 r[8];
    for (int32_t k = 0; k < 8; ++k) r[k] = Load_Row(block + 8 * k);
    Idct_2d_Rows(r, out);
}

}  // namespace

// The lane kit of the accurate inverse DCT (AccurateIdctLanes.h): the
// pairs of lanes 0-3 in the low half, of 4-7 in the high one, so that the
// multiply-adds leave lane k of a pass in 32-bit lane k.
struct Avx2IdctKit {
    using P = __m256i;
    using V = Y8;
    static P Pair(__m128i x, __m128i y) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(x, y)), _mm_unpackhi_epi16(x, y), 1);
    }
    static V Madd(P p, int32_t wx, int32_t wy) {
        const auto pair =
            static_cast<int32_t>((static_cast<uint32_t>(wy) << 16) | (static_cast<uint32_t>(wx) & 0xFFFFu));
        return {_mm256_madd_epi16(p, _mm256_set1_epi32(pair))};
    }
    static V Splat(int32_t c) { return {_mm256_set1_epi32(c)}; }
    static V Shr(V v, int n) { return ::Shr(v, n); }
    static __m128i Pack16(V v) {
        return _mm_packs_epi32(_mm256_castsi256_si128(v.v), _mm256_extracti128_si256(v.v, 1));
    }
    static void Store(int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v.v); }
};

void Fdct_Block_Avx2(const uint8_t* origin, int32_t* coef, int32_t stride) {
    W8 rows[8];
    for (int32_t r = 0; r < 8; ++r) rows[r].v = Load_Bytes16(origin + r * stride);
    Fdct_2d(rows, coef);
}

void Fdct_Quantise_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                             int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks) {
    W16 magnitude[8], sign[8];
    Fdct_Diff_Pair_Magnitudes_16(origin_a, origin_b, prediction, stride, magnitude, sign);
    Quantise_Pair_16(magnitude, sign, recip, levels, masks);
}

void Fdct_Quantise_Chroma_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                                    int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks) {
    W16 x[8];
    Fdct_Diff_Pair_Rows_16(origin_a, origin_b, prediction, stride, x);
    Quantise_Pair_Rows_16(x, recip, levels, masks);
}

void Fdct_Diff_Pair_Avx2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                         int32_t* coef) {
    W16 x[8];
    Fdct_Diff_Pair_16(origin_a, origin_b, prediction, stride, x);
    Store_Half(x, 0, coef);
    Store_Half(x, 1, coef + 64);
}

uint64_t Quantise_Levels_Avx2(const int32_t* block, int32_t recip, int32_t* levels) {
    const __m256i r = _mm256_set1_epi32(recip);
    __m256i magnitude[8];
    for (int32_t i = 0; i < 8; ++i) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * i));
        // |INT32_MIN| stays 2^31, as an unsigned magnitude should.
        magnitude[i] = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_abs_epi32(c), r), 20);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(levels + 8 * i), _mm256_sign_epi32(magnitude[i], c));
    }
    // The magnitudes (below 2^12) packed to bytes, saturated but never to
    // 0; packing works within 128-bit halves, so each group of 32 bytes
    // holds its 4-byte runs in the order 0, 2, 4, 6, 1, 3, 5, 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i zero = _mm256_setzero_si256();
    uint64_t mask = 0;
    for (int32_t half = 0; half < 2; ++half) {
        const __m256i* m = magnitude + 4 * half;
        const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(m[0], m[1]), _mm256_packs_epi32(m[2], m[3]));
        const __m256i raster = _mm256_permutevar8x32_epi32(bytes, order);
        const uint32_t zeros = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(raster, zero)));
        mask |= static_cast<uint64_t>(~zeros) << (32 * half);
    }
    return mask;
}

uint64_t Rd_Scan_Avx2(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy) {
    const __m256i limit = _mm256_set1_epi32(threshold);
    // Lane 0 of the first row is left out for first = 1.
    const __m256i keep_first = _mm256_setr_epi32(first == 0 ? -1 : 0, -1, -1, -1, -1, -1, -1, -1);
    __m256i sum = _mm256_setzero_si256();  // four 64-bit lanes
    uint64_t mask = 0;
    for (int32_t i = 0; i < 64; i += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + i));
        if (i == 0) v = _mm256_and_si256(v, keep_first);
        const __m256i magnitude = _mm256_abs_epi32(v);
        const int32_t above = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(magnitude, limit)));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(above)) << i;
        sum = _mm256_add_epi64(sum, _mm256_mul_epu32(magnitude, magnitude));
        const __m256i odd = _mm256_srli_epi64(magnitude, 32);
        sum = _mm256_add_epi64(sum, _mm256_mul_epu32(odd, odd));
    }
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    *energy = _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
    return mask;
}

void Accurate_Idct_Avx2(int32_t* block) { Accurate_Idct_Residual<Avx2IdctKit>(block); }

void Accurate_Idct_Put_Avx2(int32_t* block, uint8_t* dest, int32_t stride) {
    Accurate_Idct_Put<Avx2IdctKit>(block, dest, stride);
}

void Accurate_Idct_Add_Avx2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    Accurate_Idct_Add<Avx2IdctKit>(block, prediction, dest, stride);
}

void Accurate_Idct_Add_Levels_Avx2(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                   uint8_t* dest, int32_t stride) {
    Accurate_Idct_Add_Levels<Avx2IdctKit>(levels, d, prediction, dest, stride);
}

void Idct_Put_Avx2(int32_t* block, uint8_t* dest, int32_t stride) {
    __m256i out[4];
    Idct_2d(block, out);
    for (int32_t k = 0; k < 4; ++k) Store_Two_Rows(dest + 2 * k * stride, stride, out[k]);
}

void Idct_Add_Avx2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    __m256i out[4];
    Idct_2d(block, out);
    Add_Rows(out, prediction, dest, stride);
}

void Idct_Add_Levels_Avx2(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction, uint8_t* dest,
                          int32_t stride) {
    Idct_Add_Levels_Rows(levels, d, prediction, dest, stride);
}
