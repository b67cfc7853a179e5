// NEON precise forward DCT, one block at a time, a row of eight 16-bit
// samples per register: the column pass accumulates rows times basis
// scalars, the row pass takes each row's dot products with the basis and
// sums them pairwise.
#include <arm_neon.h>

#include "transform/PreciseFdct.h"
#include "transform/arm64/TransformKernelsArm64.h"

namespace {

// Entry k: the sum of m[k]'s four entries.
inline int32x4_t Sum4(int32x4_t m0, int32x4_t m1, int32x4_t m2, int32x4_t m3) {
    return vpaddq_s32(vpaddq_s32(m0, m1), vpaddq_s32(m2, m3));
}

// The block's differences from its prediction, a row per register, and the
// sum of their squares.
int32_t Load_Differences(const uint8_t* origin, const uint8_t* prediction, int32_t stride, int16x8_t d[8]) {
    int32x4_t squares = vdupq_n_s32(0);
    for (int32_t y = 0; y < 8; ++y) {
        d[y] = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(origin + y * stride), vld1_u8(prediction + 8 * y)));
        squares = vmlal_s16(squares, vget_low_s16(d[y]), vget_low_s16(d[y]));
        squares = vmlal_s16(squares, vget_high_s16(d[y]), vget_high_s16(d[y]));
    }
    return vaddvq_s32(squares);
}

void Precise_Block(const int16x8_t d[8], int32_t* coef) {
    int16x8_t basis[8];
    for (int32_t u = 0; u < 8; ++u) basis[u] = vld1q_s16(kPreciseBasis[u]);
    for (int32_t v = 0; v < 8; ++v) {
        int32x4_t sum_lo = vdupq_n_s32(0);
        int32x4_t sum_hi = vdupq_n_s32(0);
        for (int32_t y = 0; y < 8; ++y) {
            sum_lo = vmlal_n_s16(sum_lo, vget_low_s16(d[y]), kPreciseBasis[v][y]);
            sum_hi = vmlal_n_s16(sum_hi, vget_high_s16(d[y]), kPreciseBasis[v][y]);
        }
        // Rounding narrowing shifts: (sum + half) >> shift, as the reference.
        const int16x8_t column =
            vcombine_s16(vrshrn_n_s32(sum_lo, kPreciseColumnShift), vrshrn_n_s32(sum_hi, kPreciseColumnShift));
        int32x4_t m[8];
        for (int32_t u = 0; u < 8; ++u)
            m[u] = vmlal_s16(vmull_s16(vget_low_s16(column), vget_low_s16(basis[u])), vget_high_s16(column),
                             vget_high_s16(basis[u]));
        vst1q_s32(coef + 8 * v, vrshrq_n_s32(Sum4(m[0], m[1], m[2], m[3]), kPreciseRowShift));
        vst1q_s32(coef + 8 * v + 4, vrshrq_n_s32(Sum4(m[4], m[5], m[6], m[7]), kPreciseRowShift));
    }
}

}  // namespace

int32_t Precise_Fdct_Pair_Neon(const uint8_t* origin_a, const uint8_t* origin_b, const uint8_t* prediction,
                               int32_t stride, int32_t skip_energy, int32_t* coef, int32_t energy[2]) {
    using Rows = int16x8_t[8];
    return Precise_Pair<Rows>(origin_a, origin_b, prediction, stride, skip_energy, coef, energy, Load_Differences,
                              Precise_Block);
}
