// The forward DCT and quantiser of two blocks side by side in the 16-bit
// lanes of one AVX2 register, one block in each 128-bit half: shared by
// the AVX2 kernels and the AVX-512 ones, which run the pair beside their
// four luma blocks.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "transform/TransformLanes.h"
#include "transform/x86/Fdct16Lanes.h"

namespace {

// Two blocks side by side, one in each 128-bit half; every instruction
// below works within the halves, so each block is transformed exactly as
// the eight-lane version does it.
struct W16 {
    __m256i v;
};

inline W16 operator+(W16 a, W16 b) { return {_mm256_add_epi16(a.v, b.v)}; }
inline W16 operator-(W16 a, W16 b) { return {_mm256_sub_epi16(a.v, b.v)}; }

// |T(a c)| through the 16-bit unsigned high product; see Pre_Shift.
inline W16 Magnitude_T256(W16 a, int32_t c) {
    const int32_t s = Pre_Shift(c);
    const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(Multiplier_Table(c)));
    return {_mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_abs_epi16(a.v), s), m)};
}
inline W16 Mul_T256(W16 a, int32_t c) { return {_mm256_sign_epi16(Magnitude_T256(a, c).v, a.v)}; }
inline W16 Abs(W16 a) { return {_mm256_abs_epi16(a.v)}; }

inline W16 Unpack_Lo16(W16 a, W16 b) { return {_mm256_unpacklo_epi16(a.v, b.v)}; }
inline W16 Unpack_Hi16(W16 a, W16 b) { return {_mm256_unpackhi_epi16(a.v, b.v)}; }
inline W16 Unpack_Lo32(W16 a, W16 b) { return {_mm256_unpacklo_epi32(a.v, b.v)}; }
inline W16 Unpack_Hi32(W16 a, W16 b) { return {_mm256_unpackhi_epi32(a.v, b.v)}; }
inline W16 Unpack_Lo64(W16 a, W16 b) { return {_mm256_unpacklo_epi64(a.v, b.v)}; }
inline W16 Unpack_Hi64(W16 a, W16 b) { return {_mm256_unpackhi_epi64(a.v, b.v)}; }

// The row pass's DC shortcut on W16 (see Accurate_Idct_2d_Rows).
inline W16 Or16(W16 a, W16 b) { return {_mm256_or_si256(a.v, b.v)}; }
inline W16 Zero_Lanes16(W16 a) { return {_mm256_cmpeq_epi16(a.v, _mm256_setzero_si256())}; }
inline W16 Adds16(W16 a, W16 b) { return {_mm256_adds_epi16(a.v, b.v)}; }
inline W16 Select16(W16 mask, W16 a, W16 b) {
    return {_mm256_or_si256(_mm256_and_si256(mask.v, a.v), _mm256_andnot_si256(mask.v, b.v))};
}

// Row r of two 8-byte-wide blocks widened to 16 bits, a in the low half.
inline __m256i Load_Row_Pair(const uint8_t* a, const uint8_t* b) {
    const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    return _mm256_cvtepu8_epi16(bytes);
}

// 16 bytes widened to 16 bits.
inline __m256i Load_Bytes32(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The residual of two blocks side by side through the row pass of the
// 16-bit forward DCT (Fdct_Rows_16), a in the low half.
inline void Fdct_Diff_Pair_Rows_16(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                                   int32_t stride, W16 x[8]) {
    // The predictions a row of 8 bytes at a time: the prediction kernels
    // write them so, just before, and a load that spans two of their stores
    // would wait for both to reach the cache instead of taking its bytes
    // from the one store.
    W16 rows[8];
    for (int32_t r = 0; r < 8; ++r) rows[r].v = Load_Row_Pair(prediction + 8 * r, prediction + 64 + 8 * r);
    // Side by side, as the luma blocks of a row are, a row of both is one load.
    if (origin_b == origin_a + 8) {
        for (int32_t r = 0; r < 8; ++r) rows[r].v = _mm256_sub_epi16(Load_Bytes32(origin_a + r * stride), rows[r].v);
    } else {
        for (int32_t r = 0; r < 8; ++r)
            rows[r].v = _mm256_sub_epi16(Load_Row_Pair(origin_a + r * stride, origin_b + r * stride), rows[r].v);
    }
    Fdct_Rows_16(rows, x);
}

// The same through both passes: out[v] holds row v of the coefficients of
// a, then of b.
inline void Fdct_Diff_Pair_16(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                              int32_t stride, W16 out[8]) {
    W16 x[8];
    Fdct_Diff_Pair_Rows_16(origin_a, origin_b, prediction, stride, x);
    Fdct_Columns_16(x, out);
}

// The same for a quantiser, as Fdct_Columns_16_Magnitudes gives it.
inline void Fdct_Diff_Pair_Magnitudes_16(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                                         int32_t stride, W16 magnitude[8], W16 sign[8]) {
    W16 x[8];
    Fdct_Diff_Pair_Rows_16(origin_a, origin_b, prediction, stride, x);
    Fdct_Columns_16_Magnitudes(x, magnitude, sign);
}

// True when the row passes of both blocks of x have a sum of squares of at
// most `most` (Row_Energy_Without_Levels). Row pass outputs stay below 2^12
// in magnitude, so the sums fit 32 bits.
inline bool Pair_Rows_Within(const W16 x[8], int32_t most) {
    __m256i sum = _mm256_madd_epi16(x[0].v, x[0].v);
    for (int32_t k = 1; k < 8; ++k) sum = _mm256_add_epi32(sum, _mm256_madd_epi16(x[k].v, x[k].v));
    sum = _mm256_add_epi32(sum, _mm256_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm256_add_epi32(sum, _mm256_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256i above = _mm256_cmpgt_epi32(sum, _mm256_set1_epi32(most));
    return _mm256_testz_si256(above, above) != 0;
}

// The levels of the pair from its row pass x, as Quantise_Pair_16 of both
// passes; the column pass only where the row pass may hold a level.
inline void Quantise_Pair_Rows_16(const W16 x[8], int32_t recip, int32_t* levels, uint64_t* masks);

// The 64 entries of one block of the pair (half 0 is a), widened to 32 bits.
inline void Store_Half(const W16 x[8], int32_t half, int32_t* out) {
    for (int32_t v = 0; v < 8; ++v) {
        const __m128i row = half == 0 ? _mm256_castsi256_si128(x[v].v) : _mm256_extracti128_si256(x[v].v, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * v), _mm256_cvtepi16_epi32(row));
    }
}

// (|c| recip) >> 20 with the sign of c, in 16-bit lanes, for magnitude |c|
// (unsigned, at most 2^15) and recip at most 65536: below 65536 the
// product's upper half is the high product of |c| and recip, exact and
// below 2^16; at 65536 (quantiser 1) it is |c| itself. sign has the sign
// of c, and is 0 only where c is.
inline __m256i Levels16(__m256i sign, __m256i upper) { return _mm256_sign_epi16(_mm256_srli_epi16(upper, 4), sign); }

// The raster masks of the non-zero levels of a and b. Saturating to bytes
// keeps every non-zero level non-zero; the packs work within 128-bit
// halves, and the two 128-bit permutes gather four rows of one block.
inline void Nonzero_Masks(const W16 level[8], uint64_t* masks) {
    const __m256i zero = _mm256_setzero_si256();
    uint64_t bits[2] = {0, 0};
    for (int32_t group = 0; group < 2; ++group) {  // rows 4 group to 4 group + 3
        const W16* l = level + 4 * group;
        const __m256i first = _mm256_packs_epi16(l[0].v, l[1].v);
        const __m256i second = _mm256_packs_epi16(l[2].v, l[3].v);
        const __m256i rows[2] = {_mm256_permute2x128_si256(first, second, 0x20),
                                 _mm256_permute2x128_si256(first, second, 0x31)};
        for (int32_t k = 0; k < 2; ++k) {
            const uint32_t zeros = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(rows[k], zero)));
            bits[k] |= static_cast<uint64_t>(~zeros) << (32 * group);
        }
    }
    masks[0] = bits[0];
    masks[1] = bits[1];
}

// The levels of the pair from its coefficients' magnitudes and signs (the
// forward DCT's output as Fdct_Columns_16_Magnitudes gives it) at the 16.16
// reciprocal recip, as Fdct_Quantise_Pair: the masks, and the levels of
// each block that has any.
inline void Quantise_Pair_16(const W16 magnitude[8], const W16 sign[8], int32_t recip, int32_t* levels,
                             uint64_t* masks) {
    // Most pairs have no levels: none if no magnitude reaches the least
    // one with a level.
    const int32_t least = Least_Level_Magnitude(recip);
    __m256i largest = magnitude[0].v;
    for (int32_t v = 1; v < 8; ++v) largest = _mm256_max_epu16(largest, magnitude[v].v);
    const __m256i excess = _mm256_subs_epu16(largest, _mm256_set1_epi16(static_cast<int16_t>(least - 1)));
    if (_mm256_testz_si256(excess, excess)) {
        masks[0] = masks[1] = 0;
        return;
    }
    W16 level[8];
    if (recip < 65536) {
        const __m256i r = _mm256_set1_epi16(static_cast<int16_t>(recip));
        for (int32_t v = 0; v < 8; ++v) level[v].v = Levels16(sign[v].v, _mm256_mulhi_epu16(magnitude[v].v, r));
    } else {
        for (int32_t v = 0; v < 8; ++v) level[v].v = Levels16(sign[v].v, magnitude[v].v);
    }
    Nonzero_Masks(level, masks);
    if (masks[0] != 0) Store_Half(level, 0, levels);
    if (masks[1] != 0) Store_Half(level, 1, levels + 64);
}

inline void Quantise_Pair_Rows_16(const W16 x[8], int32_t recip, int32_t* levels, uint64_t* masks) {
    if (Pair_Rows_Within(x, Row_Energy_Without_Levels(Least_Level_Magnitude(recip)))) {
        masks[0] = masks[1] = 0;
        return;
    }
    W16 magnitude[8], sign[8];
    Fdct_Columns_16_Magnitudes(x, magnitude, sign);
    Quantise_Pair_16(magnitude, sign, recip, levels, masks);
}

}  // namespace
