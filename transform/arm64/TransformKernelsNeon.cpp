// NEON transform kernels, one lane per row or column of the block,
// transposed between the passes: the forward DCT in eight 16-bit lanes of
// one register, the inverse DCT in eight 32-bit lanes of two, the accurate
// inverse DCT with 16-bit inputs and 32-bit products.
#include "transform/arm64/TransformKernelsArm64.h"

#include <arm_neon.h>

#include "transform/AccurateIdct.h"
#include "transform/TransformLanes.h"

namespace {

struct N8 {
    int16x8_t v;
};

inline N8 operator+(N8 a, N8 b) { return {vaddq_s16(a.v, b.v)}; }
inline N8 operator-(N8 a, N8 b) { return {vsubq_s16(a.v, b.v)}; }

// T(a c) exactly: the 32-bit products of |a| and c, shifted down by 8,
// with the sign of a.
inline N8 Mul_T256(N8 a, int32_t c) {
    const uint16x8_t magnitude = vreinterpretq_u16_s16(vabsq_s16(a.v));
    const auto m = static_cast<uint16_t>(c);
    const uint16x8_t q = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(magnitude), m), 8),
                                      vshrn_n_u32(vmull_high_n_u16(magnitude, m), 8));
    const int16x8_t product = vreinterpretq_s16_u16(q);
    return {vbslq_s16(vcltzq_s16(a.v), vnegq_s16(product), product)};
}

inline int32x4_t As32(N8 a) { return vreinterpretq_s32_s16(a.v); }
inline int64x2_t As64(N8 a) { return vreinterpretq_s64_s16(a.v); }
inline N8 Unpack_Lo16(N8 a, N8 b) { return {vzip1q_s16(a.v, b.v)}; }
inline N8 Unpack_Hi16(N8 a, N8 b) { return {vzip2q_s16(a.v, b.v)}; }
inline N8 Unpack_Lo32(N8 a, N8 b) { return {vreinterpretq_s16_s32(vzip1q_s32(As32(a), As32(b)))}; }
inline N8 Unpack_Hi32(N8 a, N8 b) { return {vreinterpretq_s16_s32(vzip2q_s32(As32(a), As32(b)))}; }
inline N8 Unpack_Lo64(N8 a, N8 b) { return {vreinterpretq_s16_s64(vzip1q_s64(As64(a), As64(b)))}; }
inline N8 Unpack_Hi64(N8 a, N8 b) { return {vreinterpretq_s16_s64(vzip2q_s64(As64(a), As64(b)))}; }

// Eight 32-bit lanes: samples 0-3 in lo, 4-7 in hi.
struct N8x32 {
    int32x4_t lo;
    int32x4_t hi;
};

inline N8x32 operator+(N8x32 a, N8x32 b) { return {vaddq_s32(a.lo, b.lo), vaddq_s32(a.hi, b.hi)}; }
inline N8x32 operator-(N8x32 a, N8x32 b) { return {vsubq_s32(a.lo, b.lo), vsubq_s32(a.hi, b.hi)}; }
inline N8x32 Shr(N8x32 a, int n) {
    const int32x4_t by = vdupq_n_s32(-n);
    return {vshlq_s32(a.lo, by), vshlq_s32(a.hi, by)};
}

// out[c] = lane c of in[0..3].
inline void Transpose4(const int32x4_t in[4], int32x4_t out[4]) {
    const int32x4_t t0 = vtrn1q_s32(in[0], in[1]);
    const int32x4_t t1 = vtrn2q_s32(in[0], in[1]);
    const int32x4_t t2 = vtrn1q_s32(in[2], in[3]);
    const int32x4_t t3 = vtrn2q_s32(in[2], in[3]);
    auto pairs = [](int32x4_t a, int32x4_t b, bool high) {
        const int64x2_t x = vreinterpretq_s64_s32(a), y = vreinterpretq_s64_s32(b);
        return vreinterpretq_s32_s64(high ? vtrn2q_s64(x, y) : vtrn1q_s64(x, y));
    };
    out[0] = pairs(t0, t2, false);
    out[1] = pairs(t1, t3, false);
    out[2] = pairs(t0, t2, true);
    out[3] = pairs(t1, t3, true);
}

// out[c] lane r = in[r] lane c, by 4x4 quarters.
inline void Transpose(const N8x32 in[8], N8x32 out[8]) {
    for (int32_t half = 0; half < 2; ++half) {  // rows 0-3, then 4-7
        const int32x4_t lo[4] = {in[4 * half].lo, in[4 * half + 1].lo, in[4 * half + 2].lo, in[4 * half + 3].lo};
        const int32x4_t hi[4] = {in[4 * half].hi, in[4 * half + 1].hi, in[4 * half + 2].hi, in[4 * half + 3].hi};
        int32x4_t left[4], right[4];
        Transpose4(lo, left);
        Transpose4(hi, right);
        for (int32_t c = 0; c < 4; ++c) {
            (half == 0 ? out[c].lo : out[c].hi) = left[c];
            (half == 0 ? out[c + 4].lo : out[c + 4].hi) = right[c];
        }
    }
}

inline N8 Load_Row(const uint8_t* p) { return {vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p)))}; }
inline N8 Load_Diff_Row(const uint8_t* p, const uint8_t* prediction) {
    return {vreinterpretq_s16_u16(vsubl_u8(vld1_u8(p), vld1_u8(prediction)))};
}

// The forward DCT of the differences of two blocks from their predictions
// (64 bytes each, one after the other), in 16-bit lanes: x[k][v] lane u is
// coefficient (v, u) of block k.
inline void Fdct_Diff_Pair_16(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                              int32_t stride, N8 x[2][8]) {
    const uint8_t* origins[2] = {origin_a, origin_b};
    for (int32_t k = 0; k < 2; ++k) {
        N8 rows[8];
        for (int32_t r = 0; r < 8; ++r) rows[r] = Load_Diff_Row(origins[k] + r * stride, prediction + 64 * k + 8 * r);
        Fdct_2d_16(rows, x[k]);
    }
}

inline void Store_Widened(N8 x, int32_t* out) {
    vst1q_s32(out, vmovl_s16(vget_low_s16(x.v)));
    vst1q_s32(out + 4, vmovl_high_s16(x.v));
}

// Eight lanes of 0 or all ones as eight mask bits, lane k bit k.
inline uint32_t Lane_Bits(uint16x8_t nonzero) {
    static const uint8_t kBits[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    return vaddv_u8(vand_u8(vmovn_u16(nonzero), vld1_u8(kBits)));
}

// (|c| recip) >> 20 with the sign of c, for |c| <= 2^15 and recip <= 2^16:
// the product fits 32 bits.
inline N8 Levels(N8 c, int32_t recip) {
    const uint16x8_t magnitude = vreinterpretq_u16_s16(vabsq_s16(c.v));
    const auto r = static_cast<uint32_t>(recip);
    const uint32x4_t low = vmulq_n_u32(vmovl_u16(vget_low_u16(magnitude)), r);
    const uint32x4_t high = vmulq_n_u32(vmovl_high_u16(magnitude), r);
    const uint16x8_t q = vshrq_n_u16(vcombine_u16(vshrn_n_u32(low, 16), vshrn_n_u32(high, 16)), 4);
    const int16x8_t level = vreinterpretq_s16_u16(q);
    return {vbslq_s16(vcltzq_s16(c.v), vnegq_s16(level), level)};
}

// The accurate inverse DCT's sums: wx x + wy y in eight 32-bit lanes, exact;
// sums of them wrap as the reference's do.
inline N8x32 Madd(N8 x, int16_t wx, N8 y, int16_t wy) {
    return {vmlal_n_s16(vmull_n_s16(vget_low_s16(x.v), wx), vget_low_s16(y.v), wy),
            vmlal_high_n_s16(vmull_high_n_s16(x.v, wx), y.v, wy)};
}

inline N8x32 Splat(int32_t c) { return {vdupq_n_s32(c), vdupq_n_s32(c)}; }

// One 1-D transform in every lane: x[k] holds input k, out[k] output k
// before saturation.
template <int32_t bias, int32_t shift>
inline void Accurate_Pass(const N8 x[8], N8x32 out[8]) {
    const N8x32 plus04 = Madd(x[0], kIdctW4, x[4], kIdctW4) + Splat(bias);
    const N8x32 minus04 = Madd(x[0], kIdctW4, x[4], -kIdctW4) + Splat(bias);
    const N8x32 a[4] = {plus04 + Madd(x[2], kIdctW2, x[6], kIdctW6), minus04 + Madd(x[2], kIdctW6, x[6], -kIdctW2),
                        minus04 + Madd(x[2], -kIdctW6, x[6], kIdctW2), plus04 + Madd(x[2], -kIdctW2, x[6], -kIdctW6)};
    const N8x32 b[4] = {Madd(x[1], kIdctW1, x[3], kIdctW3) + Madd(x[5], kIdctW5, x[7], kIdctW7),
                        Madd(x[1], kIdctW3, x[3], -kIdctW7) + Madd(x[5], -kIdctW1, x[7], -kIdctW5),
                        Madd(x[1], kIdctW5, x[3], -kIdctW1) + Madd(x[5], kIdctW7, x[7], kIdctW3),
                        Madd(x[1], kIdctW7, x[3], -kIdctW5) + Madd(x[5], kIdctW3, x[7], -kIdctW1)};
    for (int32_t k = 0; k < 4; ++k) {
        const N8x32 sum = a[k] + b[k];
        const N8x32 difference = a[k] - b[k];
        out[k] = {vshrq_n_s32(sum.lo, shift), vshrq_n_s32(sum.hi, shift)};
        out[7 - k] = {vshrq_n_s32(difference.lo, shift), vshrq_n_s32(difference.hi, shift)};
    }
}

inline N8 Pack16(N8x32 v) { return {vcombine_s16(vqmovn_s32(v.lo), vqmovn_s32(v.hi))}; }

// The accurate transform of a block of coefficients, rows first; out[r]
// lane c is the residual of sample (r, c).
inline void Accurate_Idct_2d_Rows(N8 rows[8], N8x32 out[8]) {
    N8 x[8];
    Transpose16(rows, x);  // x[k] lane r: coefficient k of row r
    N8x32 v[8];
    Accurate_Pass<kIdctRowBias, kIdctRowShift>(x, v);
    // A row that holds only its DC becomes 8 times the DC, saturated.
    int16x8_t ac = x[1].v;
    for (int32_t k = 2; k < 8; ++k) ac = vorrq_s16(ac, x[k].v);
    const uint16x8_t dc_only = vceqzq_s16(ac);
    const int16x8_t dc = vqshlq_n_s16(x[0].v, 3);
    for (int32_t k = 0; k < 8; ++k) x[k].v = vbslq_s16(dc_only, dc, Pack16(v[k]).v);
    Transpose16(x, rows);  // rows[r] lane c: intermediate c of row r
    Accurate_Pass<kIdctColumnBias, kIdctColumnShift>(rows, out);
}

inline void Accurate_Idct_2d(const int32_t* block, N8x32 out[8]) {
    N8 rows[8];
    for (int32_t r = 0; r < 8; ++r) rows[r] = Pack16({vld1q_s32(block + 8 * r), vld1q_s32(block + 8 * r + 4)});
    Accurate_Idct_2d_Rows(rows, out);
}

// The plain reconstruction of a row of eight levels in 16 bits: each level
// clamped to kMaxCodedLevel, sign(L) (step |L| + offset), 0 staying 0; at
// most 62 * 127 + 31 in magnitude, so no lane saturates.
inline N8 Reconstruction_Row16(const int32_t* levels, int16x8_t step, int16x8_t offset) {
    const int16x8_t limit = vdupq_n_s16(kMaxCodedLevel);
    const int16x8_t level =
        vmaxq_s16(vminq_s16(Pack16({vld1q_s32(levels), vld1q_s32(levels + 4)}).v, limit), vnegq_s16(limit));
    const int16x8_t value = vmlaq_s16(offset, vabsq_s16(level), step);
    const int16x8_t signed_value = vbslq_s16(vcltzq_s16(level), vnegq_s16(value), value);
    return {vbslq_s16(vceqzq_s16(level), vdupq_n_s16(0), signed_value)};
}

// Columns, then rows and the final shift; returns the output rows
// saturated to 16 bits.
inline void Idct_2d(const int32_t* block, int16x8_t out[8]) {
    N8x32 r[8], c[8];
    for (int32_t k = 0; k < 8; ++k) r[k] = {vld1q_s32(block + 8 * k), vld1q_s32(block + 8 * k + 4)};
    Idct_Lanes(r);
    Transpose(r, c);
    Idct_Lanes(c);
    for (auto& v : c) v = Shr(v, 13);
    Transpose(c, r);
    for (int32_t k = 0; k < 8; ++k) out[k] = vcombine_s16(vqmovn_s32(r[k].lo), vqmovn_s32(r[k].hi));
}

// Eight prediction samples plus a residual row, saturated to 0..255.
inline uint8x8_t Add_Saturated(const uint8_t* prediction, int16x8_t residual) {
    return vqmovun_s16(vqaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(prediction))), residual));
}

inline int16x8_t Saturated_Residual(const int32_t residual[8]) {
    return vcombine_s16(vqmovn_s32(vld1q_s32(residual)), vqmovn_s32(vld1q_s32(residual + 4)));
}

}  // namespace

void Fdct_Block_Neon(const uint8_t* origin, int32_t* coef, int32_t stride) {
    N8 rows[8], x[8];
    for (int32_t r = 0; r < 8; ++r) rows[r] = Load_Row(origin + r * stride);
    Fdct_2d_16(rows, x);
    for (int32_t v = 0; v < 8; ++v) Store_Widened(x[v], coef + 8 * v);
}

void Fdct_Diff_Pair_Neon(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction, int32_t stride,
                         int32_t* coef) {
    N8 x[2][8];
    Fdct_Diff_Pair_16(origin_a, origin_b, prediction, stride, x);
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t v = 0; v < 8; ++v) Store_Widened(x[k][v], coef + 64 * k + 8 * v);
}

void Fdct_Quantise_Pair_Neon(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                             int32_t stride, int32_t recip, int32_t* levels, uint64_t* masks) {
    N8 x[2][8];
    Fdct_Diff_Pair_16(origin_a, origin_b, prediction, stride, x);
    uint16x8_t largest = vdupq_n_u16(0);
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t v = 0; v < 8; ++v) largest = vmaxq_u16(largest, vreinterpretq_u16_s16(vabsq_s16(x[k][v].v)));
    // Most pairs have no levels: none if no magnitude reaches the least
    // one with a level.
    if (vmaxvq_u16(largest) < Least_Level_Magnitude(recip)) {
        masks[0] = masks[1] = 0;
        return;
    }
    for (int32_t k = 0; k < 2; ++k) {
        uint64_t mask = 0;
        for (int32_t v = 0; v < 8; ++v) {
            x[k][v] = Levels(x[k][v], recip);
            mask |= static_cast<uint64_t>(Lane_Bits(vtstq_s16(x[k][v].v, x[k][v].v))) << (8 * v);
        }
        masks[k] = mask;
        if (mask != 0) {
            for (int32_t v = 0; v < 8; ++v) Store_Widened(x[k][v], levels + 64 * k + 8 * v);
        }
    }
}

uint64_t Quantise_Levels_Neon(const int32_t* block, int32_t recip, int32_t* levels) {
    const auto r = static_cast<uint32_t>(recip);
    uint64_t mask = 0;
    for (int32_t row = 0; row < 8; ++row) {
        uint32x4_t magnitude[2];
        for (int32_t h = 0; h < 2; ++h) {
            const int32x4_t c = vld1q_s32(block + 8 * row + 4 * h);
            // |INT32_MIN| stays 2^31, as an unsigned magnitude should; the
            // product wraps as the reference's does.
            magnitude[h] = vshrq_n_u32(vmulq_n_u32(vreinterpretq_u32_s32(vabsq_s32(c)), r), 20);
            const int32x4_t level = vreinterpretq_s32_u32(magnitude[h]);
            vst1q_s32(levels + 8 * row + 4 * h, vbslq_s32(vcltzq_s32(c), vnegq_s32(level), level));
        }
        const uint16x8_t nonzero = vcombine_u16(vmovn_u32(vtstq_u32(magnitude[0], magnitude[0])),
                                                vmovn_u32(vtstq_u32(magnitude[1], magnitude[1])));
        mask |= static_cast<uint64_t>(Lane_Bits(nonzero)) << (8 * row);
    }
    return mask;
}

void Idct_Put_Neon(int32_t* block, uint8_t* dest, int32_t stride) {
    int16x8_t out[8];
    Idct_2d(block, out);
    for (int32_t k = 0; k < 8; ++k) vst1_u8(dest + k * stride, vqmovun_s16(out[k]));
}

void Idct_Add_Neon(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    int16x8_t out[8];
    Idct_2d(block, out);
    for (int32_t k = 0; k < 8; ++k) vst1_u8(dest + k * stride, Add_Saturated(prediction + 8 * k, out[k]));
}

void Idct_Add_Levels_Neon(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction, uint8_t* dest,
                          int32_t stride) {
    const int32x4_t offset = vdupq_n_s32(d.offset);
    const int32x4_t most = vdupq_n_s32(kMaxCodedLevel);
    int32_t block[64];
    for (int32_t i = 0; i < 64; i += 4) {
        const int32x4_t level = vld1q_s32(levels + i);
        const int32x4_t magnitude = vminq_s32(vabsq_s32(level), most);
        const int32x4_t value = vmulq_s32(vmlaq_n_s32(offset, magnitude, d.step), vld1q_s32(d.scale + i));
        // Negated where the level is negative, 0 where it is 0.
        const int32x4_t negative = vreinterpretq_s32_u32(vcltzq_s32(level));
        const int32x4_t nonzero = vreinterpretq_s32_u32(vtstq_s32(level, level));
        vst1q_s32(block + i, vandq_s32(vsubq_s32(veorq_s32(value, negative), negative), nonzero));
    }
    block[0] += kIdctRoundingBias;
    Idct_Add_Neon(block, prediction, dest, stride);
}

void Add_Row_Neon(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    const int16x8_t row = Saturated_Residual(residual);
    for (int32_t r = 0; r < 8; ++r) vst1_u8(dest + r * stride, Add_Saturated(prediction + 8 * r, row));
}

void Add_Column_Neon(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    const int16x8_t column = Saturated_Residual(residual);
    int16_t value[8];
    vst1q_s16(value, column);
    for (int32_t r = 0; r < 8; ++r)
        vst1_u8(dest + r * stride, Add_Saturated(prediction + 8 * r, vdupq_n_s16(value[r])));
}

void Accurate_Idct_Neon(int32_t* block) {
    N8x32 out[8];
    Accurate_Idct_2d(block, out);
    for (int32_t r = 0; r < 8; ++r) {
        vst1q_s32(block + 8 * r, out[r].lo);
        vst1q_s32(block + 8 * r + 4, out[r].hi);
    }
}

void Accurate_Idct_Put_Neon(int32_t* block, uint8_t* dest, int32_t stride) {
    N8x32 out[8];
    Accurate_Idct_2d(block, out);
    for (int32_t r = 0; r < 8; ++r) vst1_u8(dest + r * stride, vqmovun_s16(Pack16(out[r]).v));
}

void Accurate_Idct_Add_Neon(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    N8x32 out[8];
    Accurate_Idct_2d(block, out);
    for (int32_t r = 0; r < 8; ++r) vst1_u8(dest + r * stride, Add_Saturated(prediction + 8 * r, Pack16(out[r]).v));
}

void Accurate_Idct_Add_Levels_Neon(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                   uint8_t* dest, int32_t stride) {
    const int16x8_t step = vdupq_n_s16(static_cast<int16_t>(d.step));
    const int16x8_t offset = vdupq_n_s16(static_cast<int16_t>(d.offset));
    N8 rows[8];
    for (int32_t r = 0; r < 8; ++r) rows[r] = Reconstruction_Row16(levels + 8 * r, step, offset);
    N8x32 out[8];
    Accurate_Idct_2d_Rows(rows, out);
    for (int32_t r = 0; r < 8; ++r) vst1_u8(dest + r * stride, Add_Saturated(prediction + 8 * r, Pack16(out[r]).v));
}

uint64_t Rd_Scan_Neon(const int32_t* coef, int32_t first, int32_t threshold, int64_t* energy) {
    uint64x2_t sum = vdupq_n_u64(0);
    const int32x4_t limit = vdupq_n_s32(threshold);
    uint64_t mask = 0;
    for (int32_t row = 0; row < 8; ++row) {
        int32x4_t magnitude[2];
        for (int32_t h = 0; h < 2; ++h) {
            int32x4_t v = vld1q_s32(coef + 8 * row + 4 * h);
            // Lane 0 of the first row is left out for first = 1.
            if (row == 0 && h == 0 && first != 0) v = vsetq_lane_s32(0, v, 0);
            magnitude[h] = vabsq_s32(v);
            const uint32x4_t m = vreinterpretq_u32_s32(magnitude[h]);
            sum = vmlal_u32(sum, vget_low_u32(m), vget_low_u32(m));
            sum = vmlal_high_u32(sum, m, m);
        }
        const uint16x8_t above =
            vcombine_u16(vmovn_u32(vcgtq_s32(magnitude[0], limit)), vmovn_u32(vcgtq_s32(magnitude[1], limit)));
        mask |= static_cast<uint64_t>(Lane_Bits(above)) << (8 * row);
    }
    *energy = static_cast<int64_t>(vaddvq_u64(sum));
    return mask;
}
