// SSE2 transform kernels, one lane per row or column of the block,
// transposed between the passes: the forward DCT in eight 16-bit lanes of
// one register, the inverse DCT in eight 32-bit lanes as two registers.
#include "transform/x86/TransformKernelsX86.h"

#include <emmintrin.h>

#include "transform/TransformLanes.h"
#include "transform/x86/AccurateIdctLanes.h"
#include "transform/x86/Fdct16Lanes.h"

namespace {

struct L8 {
    __m128i lo;  // lanes 0..3
    __m128i hi;  // lanes 4..7
};

inline L8 operator+(L8 a, L8 b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline L8 operator-(L8 a, L8 b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
inline L8 Shr(L8 a, int n) { return {_mm_srai_epi32(a.lo, n), _mm_srai_epi32(a.hi, n)}; }

// Low 32 bits of each lane's product: SSE2 multiplies only lanes 0 and 2.
inline __m128i Mul_Lo32(__m128i a, __m128i c) {
    const __m128i even = _mm_mul_epu32(a, c);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(c, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b);
    const __m128i t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b);
    const __m128i t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// out[c] lane r = in[r] lane c.
inline void Transpose(const L8 in[8], L8 out[8]) {
    __m128i q[4][4] = {{in[0].lo, in[1].lo, in[2].lo, in[3].lo},
                       {in[0].hi, in[1].hi, in[2].hi, in[3].hi},
                       {in[4].lo, in[5].lo, in[6].lo, in[7].lo},
                       {in[4].hi, in[5].hi, in[6].hi, in[7].hi}};
    for (auto& b : q) Transpose4(b[0], b[1], b[2], b[3]);
    for (int32_t k = 0; k < 4; ++k) {
        out[k] = {q[0][k], q[2][k]};
        out[4 + k] = {q[1][k], q[3][k]};
    }
}

// T(a c) through the 16-bit unsigned high product; see Pre_Shift.
inline W8 Mul_T256(W8 a, int32_t c) {
    const int32_t s = Pre_Shift(c);
    const __m128i sign = _mm_srai_epi16(a.v, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(a.v, sign), sign);
    const __m128i q = _mm_mulhi_epu16(_mm_slli_epi16(magnitude, s), Multiplier_Lanes(c));
    return {_mm_sub_epi16(_mm_xor_si128(q, sign), sign)};
}

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline L8 Load_Row(const int32_t* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4))};
}
inline void Store_Row(int32_t* p, L8 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v.lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), v.hi);
}

// 16-bit coefficients or levels widened to 32 bits.
inline void Store_Widened(const W8 x[8], int32_t* coef) {
    for (int32_t v = 0; v < 8; ++v) {
        const __m128i sign = _mm_srai_epi16(x[v].v, 15);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8 * v), _mm_unpacklo_epi16(x[v].v, sign));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8 * v + 4), _mm_unpackhi_epi16(x[v].v, sign));
    }
}

inline void Fdct_2d(const W8 rows[8], int32_t* coef) {
    W8 x[8];
    Fdct_2d_16(rows, x);
    Store_Widened(x, coef);
}

inline void Load_Residual(const uint8_t* origin, const uint8_t* prediction, int32_t stride, W8 rows[8]) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t r = 0; r < 8; ++r)
        rows[r].v = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(origin + r * stride), zero),
                                  _mm_unpacklo_epi8(Load8(prediction + 8 * r), zero));
}

// (|c| recip) >> 20 with the sign of c, in 16-bit lanes, for recip below
// 2^17, from the sign (all ones or 0) and the unsigned magnitude |c|: the
// product's upper half is |c| (recip >> 16), that is |c| where whole is all
// ones and else 0, plus the high product of |c| and the low 16 bits of
// recip; exact, and below 2^16 as |c| is at most 2^15.
inline __m128i Levels16(__m128i sign, __m128i magnitude, __m128i low, __m128i whole) {
    const __m128i upper = _mm_add_epi16(_mm_mulhi_epu16(magnitude, low), _mm_and_si128(magnitude, whole));
    const __m128i level = _mm_srli_epi16(upper, 4);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

// One block of the fused pair: its levels in 16 bits, widened into levels
// only when one is non-zero; returns the raster mask of the non-zero ones.
// below_least is one less than the least magnitude with a non-zero level.
uint64_t Fdct_Quantise_Block(const uint8_t* origin, const uint8_t* prediction, int32_t stride, __m128i below_least,
                             __m128i low, __m128i whole, int32_t* levels) {
    W8 rows[8], x[8];
    Load_Residual(origin, prediction, stride, rows);
    Fdct_2d_16(rows, x);
    const __m128i zero = _mm_setzero_si128();
    __m128i sign[8], magnitude[8];
    __m128i excess = zero;
    for (int32_t v = 0; v < 8; ++v) {
        sign[v] = _mm_srai_epi16(x[v].v, 15);
        magnitude[v] = _mm_sub_epi16(_mm_xor_si128(x[v].v, sign[v]), sign[v]);
        excess = _mm_or_si128(excess, _mm_subs_epu16(magnitude[v], below_least));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(excess, zero)) == 0xFFFF) return 0;
    for (int32_t v = 0; v < 8; ++v) x[v].v = Levels16(sign[v], magnitude[v], low, whole);
    // Saturating to bytes keeps every non-zero level non-zero.
    uint64_t mask = 0;
    for (int32_t k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_packs_epi16(x[2 * k].v, x[2 * k + 1].v);
        const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        mask |= static_cast<uint64_t>(~zeros & 0xFFFFu) << (16 * k);
    }
    if (mask != 0) Store_Widened(x, levels);
    return mask;
}

// Columns, then rows and the final shift; returns the output rows.
inline void Idct_2d(int32_t* block, L8 out[8]) {
    L8 r[8], c[8];
    for (int32_t k = 0; k < 8; ++k) r[k] = Load_Row(block + 8 * k);
    Idct_Lanes(r);
    Transpose(r, c);
    Idct_Lanes(c);
    for (auto& v : c) v = Shr(v, 13);
    Transpose(c, out);
}

// Saturating 32 -> 16 -> 8 bits gives the same 0..255 result as a clamp.
inline __m128i Pack16(L8 v) { return _mm_packs_epi32(v.lo, v.hi); }

// The pair (wx, wy) in every 32-bit lane, wx in the low half.
inline __m128i Weight_Pair(int32_t wx, int32_t wy) {
    return _mm_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(wy) << 16) | (static_cast<uint32_t>(wx) & 0xFFFFu)));
}

// The lane kit of the accurate inverse DCT (AccurateIdctLanes.h): rows 0-3
// of a pass in the low register, 4-7 in the high one.
struct Sse2IdctKit {
    struct P {
        __m128i lo;
        __m128i hi;
    };
    using V = L8;
    static P Pair(__m128i x, __m128i y) { return {_mm_unpacklo_epi16(x, y), _mm_unpackhi_epi16(x, y)}; }
    static V Madd(P p, int32_t wx, int32_t wy) {
        const __m128i w = Weight_Pair(wx, wy);
        return {_mm_madd_epi16(p.lo, w), _mm_madd_epi16(p.hi, w)};
    }
    static V Splat(int32_t c) { return {_mm_set1_epi32(c), _mm_set1_epi32(c)}; }
    static V Shr(V v, int n) { return ::Shr(v, n); }
    static __m128i Pack16(V v) { return ::Pack16(v); }
    static void Store(int32_t* p, V v) { Store_Row(p, v); }
};

}  // namespace

void Fdct_Block_Sse2(const uint8_t* origin, int32_t* coef, int32_t stride) {
    const __m128i zero = _mm_setzero_si128();
    W8 rows[8];
    for (int32_t r = 0; r < 8; ++r) rows[r].v = _mm_unpacklo_epi8(Load8(origin + r * stride), zero);
    Fdct_2d(rows, coef);
}

void Fdct_Quantise_Pair_Sse2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                             int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks) {
    const __m128i below_least = _mm_set1_epi16(static_cast<int16_t>(Least_Level_Magnitude(recip) - 1));
    const __m128i low = _mm_set1_epi16(static_cast<int16_t>(recip & 0xFFFF));
    const __m128i whole = _mm_set1_epi16(static_cast<int16_t>(recip >> 16 != 0 ? -1 : 0));
    masks[0] = Fdct_Quantise_Block(origin_a, prediction, stride, below_least, low, whole, levels);
    masks[1] = Fdct_Quantise_Block(origin_b, prediction + 64, stride, below_least, low, whole, levels + 64);
}

void Fdct_Diff_Pair_Sse2(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                         int32_t* coef) {
    W8 rows[8];
    Load_Residual(origin_a, prediction, stride, rows);
    Fdct_2d(rows, coef);
    Load_Residual(origin_b, prediction + 64, stride, rows);
    Fdct_2d(rows, coef + 64);
}

uint64_t Quantise_Levels_Sse2(const int32_t* block, int32_t recip, int32_t* levels) {
    const __m128i r = _mm_set1_epi32(recip);
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int32_t i = 0; i < 64; i += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i sign = _mm_srai_epi32(c, 31);
        const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(c, sign), sign);
        const __m128i level = _mm_srli_epi32(Mul_Lo32(magnitude, r), 20);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), _mm_sub_epi32(_mm_xor_si128(level, sign), sign));
        const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(level, zero))));
        mask |= static_cast<uint64_t>(~zeros & 0xFu) << i;
    }
    return mask;
}

void Idct_Put_Sse2(int32_t* block, uint8_t* dest, int32_t stride) {
    L8 out[8];
    Idct_2d(block, out);
    for (int32_t r = 0; r < 8; ++r) {
        const __m128i samples = _mm_packus_epi16(Pack16(out[r]), Pack16(out[r]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + r * stride), samples);
    }
}

namespace {

// Rows 2k and 2k + 1 of the prediction plus a residual of 16-bit lanes
// each, saturated into the same rows of dest.
inline void Add_Two_Rows(const uint8_t* prediction, uint8_t* dest, int32_t stride, int32_t k, __m128i first,
                         __m128i second) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + 16 * k));
    const __m128i bytes = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(two, zero), first),
                                           _mm_adds_epi16(_mm_unpackhi_epi8(two, zero), second));
    uint8_t* row = dest + 2 * k * stride;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_srli_si128(bytes, 8));
}

}  // namespace

void Idct_Add_Sse2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    L8 out[8];
    Idct_2d(block, out);
    for (int32_t k = 0; k < 4; ++k)
        Add_Two_Rows(prediction, dest, stride, k, Pack16(out[2 * k]), Pack16(out[2 * k + 1]));
}

void Accurate_Idct_Sse2(int32_t* block) { Accurate_Idct_Residual<Sse2IdctKit>(block); }

void Accurate_Idct_Put_Sse2(int32_t* block, uint8_t* dest, int32_t stride) {
    Accurate_Idct_Put<Sse2IdctKit>(block, dest, stride);
}

void Accurate_Idct_Add_Sse2(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    Accurate_Idct_Add<Sse2IdctKit>(block, prediction, dest, stride);
}

void Accurate_Idct_Add_Levels_Sse2(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                   uint8_t* dest, int32_t stride) {
    Accurate_Idct_Add_Levels<Sse2IdctKit>(levels, d, prediction, dest, stride);
}

// Residuals beyond 16 bits saturate first, which does not change the
// clamped sums of samples 0..255.
void Add_Row_Sse2(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    const __m128i add = Pack16(Load_Row(residual));
    for (int32_t k = 0; k < 4; ++k) Add_Two_Rows(prediction, dest, stride, k, add, add);
}

void Add_Column_Sse2(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    const __m128i add = Pack16(Load_Row(residual));
    // Each 32-bit lane holds one residual twice; a lane broadcast fills a row.
    const __m128i first4 = _mm_unpacklo_epi16(add, add);
    const __m128i last4 = _mm_unpackhi_epi16(add, add);
    Add_Two_Rows(prediction, dest, stride, 0, _mm_shuffle_epi32(first4, 0x00), _mm_shuffle_epi32(first4, 0x55));
    Add_Two_Rows(prediction, dest, stride, 1, _mm_shuffle_epi32(first4, 0xAA), _mm_shuffle_epi32(first4, 0xFF));
    Add_Two_Rows(prediction, dest, stride, 2, _mm_shuffle_epi32(last4, 0x00), _mm_shuffle_epi32(last4, 0x55));
    Add_Two_Rows(prediction, dest, stride, 3, _mm_shuffle_epi32(last4, 0xAA), _mm_shuffle_epi32(last4, 0xFF));
}

uint64_t Rd_Scan_Sse2(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy) {
    __m128i sum = _mm_setzero_si128();  // two 64-bit lanes
    const __m128i limit = _mm_set1_epi32(threshold);
    // Lane 0 of the first row is left out for first = 1.
    const __m128i keep_first = _mm_set_epi32(-1, -1, -1, first == 0 ? -1 : 0);
    uint64_t mask = 0;
    for (int32_t i = 0; i < 64; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + i));
        if (i == 0) v = _mm_and_si128(v, keep_first);
        const __m128i sign = _mm_srai_epi32(v, 31);
        const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
        const int32_t above = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(magnitude, limit)));
        mask |= static_cast<uint64_t>(above) << i;
        sum = _mm_add_epi64(sum, _mm_mul_epu32(magnitude, magnitude));
        const __m128i odd = _mm_srli_epi64(magnitude, 32);
        sum = _mm_add_epi64(sum, _mm_mul_epu32(odd, odd));
    }
    alignas(16) int64_t sums[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
    *energy = sums[0] + sums[1];
    return mask;
}
