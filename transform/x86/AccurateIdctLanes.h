// The accurate inverse DCT over vectors of lanes, written once for the SSE2
// and AVX2 kernels: one lane per row, then one per column, the 16-bit
// intermediates transposed between the passes. Each kernel file supplies a
// lane kit K with
//   P             pairs of 16-bit lanes for the multiply-adds,
//   V             eight 32-bit lanes, with +, - and K::Shr(V, n),
//   K::Pair(x, y) the lanes of x and y interleaved (lane i of x, then of y),
//   K::Madd(p, wx, wy)  wx x + wy y in every lane, exact in 32 bits,
//   K::Splat(c)   c in every 32-bit lane,
//   K::Pack16(v)  the eight lanes saturated to 16 bits, in order.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "transform/AccurateIdct.h"
#include "transform/x86/Fdct16Lanes.h"

namespace {

// One 1-D transform in every lane: x[k] holds input k, out[k] output k
// before saturation. L is the 16-bit lane type K::Pair takes (W8, or a
// wider one for several blocks at once).
template <typename K, typename L>
inline void Accurate_Idct_Pass(const L x[8], int32_t bias, int32_t shift, typename K::V out[8]) {
    using V = typename K::V;
    using P = typename K::P;
    const P p04 = K::Pair(x[0].v, x[4].v);
    const P p26 = K::Pair(x[2].v, x[6].v);
    const P p13 = K::Pair(x[1].v, x[3].v);
    const P p57 = K::Pair(x[5].v, x[7].v);
    const V plus04 = K::Madd(p04, kIdctW4, kIdctW4) + K::Splat(bias);
    const V minus04 = K::Madd(p04, kIdctW4, -kIdctW4) + K::Splat(bias);
    const V a[4] = {plus04 + K::Madd(p26, kIdctW2, kIdctW6), minus04 + K::Madd(p26, kIdctW6, -kIdctW2),
                    minus04 + K::Madd(p26, -kIdctW6, kIdctW2), plus04 + K::Madd(p26, -kIdctW2, -kIdctW6)};
    const V b[4] = {K::Madd(p13, kIdctW1, kIdctW3) + K::Madd(p57, kIdctW5, kIdctW7),
                    K::Madd(p13, kIdctW3, -kIdctW7) + K::Madd(p57, -kIdctW1, -kIdctW5),
                    K::Madd(p13, kIdctW5, -kIdctW1) + K::Madd(p57, kIdctW7, kIdctW3),
                    K::Madd(p13, kIdctW7, -kIdctW5) + K::Madd(p57, kIdctW3, -kIdctW1)};
    for (int32_t k = 0; k < 4; ++k) {
        out[k] = K::Shr(a[k] + b[k], shift);
        out[7 - k] = K::Shr(a[k] - b[k], shift);
    }
}

// The whole transform of a block of coefficients; out[r] lane c is the
// residual of sample (r, c).
inline __m128i Load_Row16(const int32_t* row) {
    return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4)));
}

// The plain reconstruction of a row of eight levels in 16 bits: each level
// clamped to kMaxCodedLevel, sign(L) (step |L| + offset), 0 staying 0; at
// most 62 * 127 + 31 in magnitude, so no lane saturates.
inline __m128i Reconstruction_Row16(const int32_t* levels, __m128i step, __m128i offset) {
    const __m128i limit = _mm_set1_epi16(kMaxCodedLevel);
    const __m128i zero = _mm_setzero_si128();
    const __m128i level = _mm_max_epi16(_mm_min_epi16(Load_Row16(levels), limit), _mm_sub_epi16(zero, limit));
    const __m128i negative = _mm_cmpgt_epi16(zero, level);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(level, negative), negative);
    __m128i value = _mm_add_epi16(_mm_mullo_epi16(magnitude, step), offset);
    value = _mm_andnot_si128(_mm_cmpeq_epi16(level, zero), value);
    return _mm_sub_epi16(_mm_xor_si128(value, negative), negative);
}

// What the row pass's DC shortcut takes of a row type (W8 here; a wider
// one brings its own): the lanes or-ed, all ones where a lane is 0, a
// saturating add, and the lanes of a where mask is set, of b elsewhere.
inline W8 Or16(W8 a, W8 b) { return {_mm_or_si128(a.v, b.v)}; }
inline W8 Zero_Lanes16(W8 a) { return {_mm_cmpeq_epi16(a.v, _mm_setzero_si128())}; }
inline W8 Adds16(W8 a, W8 b) { return {_mm_adds_epi16(a.v, b.v)}; }
inline W8 Select16(W8 mask, W8 a, W8 b) {
    return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
}

// The whole transform of the rows of 16-bit coefficients (destroyed). L is
// the row type: W8 for one block, a wider one for several blocks at once
// (K::Pack16 then gives its lanes).
template <typename K, typename L = W8>
inline void Accurate_Idct_2d_Rows(L rows[8], typename K::V out[8]) {
    using V = typename K::V;
    L x[8];
    Transpose16(rows, x);  // x[k] lane r: coefficient k of row r
    V v[8];
    Accurate_Idct_Pass<K>(x, kIdctRowBias, kIdctRowShift, v);
    // A row that holds only its DC becomes 8 times the DC, saturated.
    L ac = x[1];
    for (int32_t k = 2; k < 8; ++k) ac = Or16(ac, x[k]);
    const L dc_only = Zero_Lanes16(ac);
    L dc = Adds16(x[0], x[0]);
    dc = Adds16(dc, dc);
    dc = Adds16(dc, dc);
    for (int32_t k = 0; k < 8; ++k) x[k] = Select16(dc_only, dc, L{K::Pack16(v[k])});
    Transpose16(x, rows);  // rows[r] lane c: intermediate c of row r
    Accurate_Idct_Pass<K>(rows, kIdctColumnBias, kIdctColumnShift, out);
}

template <typename K>
inline void Accurate_Idct_2d(const int32_t* block, typename K::V out[8]) {
    W8 rows[8];
    for (int32_t r = 0; r < 8; ++r) rows[r].v = Load_Row16(block + 8 * r);
    Accurate_Idct_2d_Rows<K>(rows, out);
}

template <typename K>
inline void Accurate_Idct_Residual(int32_t* block) {
    typename K::V out[8];
    Accurate_Idct_2d<K>(block, out);
    for (int32_t r = 0; r < 8; ++r) K::Store(block + 8 * r, out[r]);
}

template <typename K>
inline void Accurate_Idct_Put(int32_t* block, uint8_t* dest, int32_t stride) {
    typename K::V out[8];
    Accurate_Idct_2d<K>(block, out);
    for (int32_t r = 0; r < 8; r += 2) {
        const __m128i bytes = _mm_packus_epi16(K::Pack16(out[r]), K::Pack16(out[r + 1]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + r * stride), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + (r + 1) * stride), _mm_srli_si128(bytes, 8));
    }
}

// The residuals lie within +-2048, so adding them in saturating 16 bits
// gives the clamped sums.
template <typename K>
inline void Accurate_Add_Out(const typename K::V out[8], const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t r = 0; r < 8; r += 2) {
        const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + 8 * r));
        const __m128i bytes = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(two, zero), K::Pack16(out[r])),
                                               _mm_adds_epi16(_mm_unpackhi_epi8(two, zero), K::Pack16(out[r + 1])));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + r * stride), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + (r + 1) * stride), _mm_srli_si128(bytes, 8));
    }
}

template <typename K>
inline void Accurate_Idct_Add(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    typename K::V out[8];
    Accurate_Idct_2d<K>(block, out);
    Accurate_Add_Out<K>(out, prediction, dest, stride);
}

// The levels reconstructed in the lanes, then transformed and added.
template <typename K>
inline void Accurate_Idct_Add_Levels(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                     uint8_t* dest, int32_t stride) {
    const __m128i step = _mm_set1_epi16(static_cast<int16_t>(d.step));
    const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(d.offset));
    W8 rows[8];
    for (int32_t r = 0; r < 8; ++r) rows[r].v = Reconstruction_Row16(levels + 8 * r, step, offset);
    typename K::V out[8];
    Accurate_Idct_2d_Rows<K>(rows, out);
    Accurate_Add_Out<K>(out, prediction, dest, stride);
}

}  // namespace
