// NEON motion kernels: one 16-sample row per register, absolute differences
// summed pairwise into 16-bit lanes (a 16x16 block stays below 2^16 in each).
#include "motion/arm64/MotionKernelsArm64.h"

#include <arm_neon.h>

#include <cstddef>

#include "motion/IntegerDescent.h"
#include "motion/Prediction.h"

namespace {

inline uint8x16_t Load16(const uint8_t* p) { return vld1q_u8(p); }

// The interpolated row of a half-pixel step from two reference rows (the
// second the row below the first): the H.263 averages, exact.
//   horizontal: (a + b + 1) >> 1, vertical likewise, both: (a + b + c + d + 2) >> 2;
// no step is the row itself.
inline uint8x16_t Half_Pel_Row(const uint8_t* row, const uint8_t* below, int32_t hx, int32_t hy) {
    if (hx == 0 && hy == 0) return Load16(row);
    if (hy == 0) return vrhaddq_u8(Load16(row), Load16(row + 1));
    if (hx == 0) return vrhaddq_u8(Load16(row), Load16(below));
    const uint8x16_t a = Load16(row), b = Load16(row + 1), c = Load16(below), d = Load16(below + 1);
    const uint16x8_t low =
        vaddq_u16(vaddl_u8(vget_low_u8(a), vget_low_u8(b)), vaddl_u8(vget_low_u8(c), vget_low_u8(d)));
    const uint16x8_t high = vaddq_u16(vaddl_high_u8(a, b), vaddl_high_u8(c, d));
    return vcombine_u8(vrshrn_n_u16(low, 2), vrshrn_n_u16(high, 2));
}

// One reference row for the half-pixel SADs: the row itself, the
// horizontal averages towards either side and the pair sums they round
// (low and high eight samples).
struct HalfPelRow {
    uint8x16_t centre;
    uint8x16_t left;   // (p[-1] + p[0] + 1) >> 1
    uint8x16_t right;  // (p[0] + p[1] + 1) >> 1
    uint16x8_t left_sum[2];
    uint16x8_t right_sum[2];
};

// From the samples one before, at and one after each position.
inline HalfPelRow Half_Pel_Row_Of(uint8x16_t before, uint8x16_t centre, uint8x16_t after) {
    HalfPelRow r;
    r.centre = centre;
    r.left = vrhaddq_u8(before, r.centre);
    r.right = vrhaddq_u8(r.centre, after);
    r.left_sum[0] = vaddl_u8(vget_low_u8(before), vget_low_u8(r.centre));
    r.left_sum[1] = vaddl_high_u8(before, r.centre);
    r.right_sum[0] = vaddl_u8(vget_low_u8(r.centre), vget_low_u8(after));
    r.right_sum[1] = vaddl_high_u8(r.centre, after);
    return r;
}

inline HalfPelRow Load_Half_Pel_Row(const uint8_t* p) {
    return Half_Pel_Row_Of(Load16(p - 1), Load16(p), Load16(p + 1));
}

inline uint8x16_t Diagonal(const uint16x8_t above[2], const uint16x8_t below[2]) {
    return vcombine_u8(vrshrn_n_u16(vaddq_u16(above[0], below[0]), 2), vrshrn_n_u16(vaddq_u16(above[1], below[1]), 2));
}

inline uint16x8_t Sad_Add(uint16x8_t sum, uint8x16_t a, uint8x16_t b) { return vpadalq_u8(sum, vabdq_u8(a, b)); }

// The source samples s against the eight half-pixel steps between the
// reference rows above, at and below them, added into sum[0 .. 7].
inline void Add_Half_Pel_Sads(uint16x8_t sum[kHalfPelSteps], uint8x16_t s, const HalfPelRow& above,
                              const HalfPelRow& row, const HalfPelRow& below) {
    sum[0] = Sad_Add(sum[0], s, Diagonal(above.left_sum, row.left_sum));
    sum[1] = Sad_Add(sum[1], s, vrhaddq_u8(above.centre, row.centre));
    sum[2] = Sad_Add(sum[2], s, Diagonal(above.right_sum, row.right_sum));
    sum[3] = Sad_Add(sum[3], s, row.left);
    sum[4] = Sad_Add(sum[4], s, row.right);
    sum[5] = Sad_Add(sum[5], s, Diagonal(row.left_sum, below.left_sum));
    sum[6] = Sad_Add(sum[6], s, vrhaddq_u8(row.centre, below.centre));
    sum[7] = Sad_Add(sum[7], s, Diagonal(row.right_sum, below.right_sum));
}

// Eight samples of two rows in one register: row p, then row p + stride.
inline uint8x16_t Load_Pair(const uint8_t* p, int32_t stride) { return vcombine_u8(vld1_u8(p), vld1_u8(p + stride)); }

// One row of the four blocks of a 16x16 block from the sums of its upper and
// lower rows (16-bit lanes: the left block's in 0 to 3, the right one's in 4
// to 7): upper-left, upper-right, lower-left, lower-right.
inline void Store_Block_Row(uint16x8_t upper, uint16x8_t lower, int32_t* out) {
    vst1q_s32(out, vreinterpretq_s32_u32(vpaddq_u32(vpaddlq_u16(upper), vpaddlq_u16(lower))));
}

}  // namespace

int32_t Sad_16x16_Neon(const uint8_t* a, const uint8_t* b, int32_t stride) {
    uint16x8_t sum[2] = {vdupq_n_u16(0), vdupq_n_u16(0)};
    for (int32_t y = 0; y < 16; y += 2, a += 2 * stride, b += 2 * stride) {
        sum[0] = Sad_Add(sum[0], Load16(a), Load16(b));
        sum[1] = Sad_Add(sum[1], Load16(a + stride), Load16(b + stride));
    }
    return static_cast<int32_t>(vaddlvq_u16(sum[0]) + vaddlvq_u16(sum[1]));
}

int32_t Activity_16x16_Neon(const uint8_t* source, int32_t stride) {
    uint8x16_t rows[16];
    uint16x8_t sum = vdupq_n_u16(0);
    for (int32_t y = 0; y < 16; ++y) {
        rows[y] = Load16(source + y * stride);
        sum = vpadalq_u8(sum, rows[y]);
    }
    // The mean rounds down.
    const uint8x16_t mean = vdupq_n_u8(static_cast<uint8_t>(vaddlvq_u16(sum) >> 8));
    uint16x8_t activity = vdupq_n_u16(0);
    for (int32_t y = 0; y < 16; ++y) activity = Sad_Add(activity, rows[y], mean);
    return static_cast<int32_t>(vaddlvq_u16(activity));
}

// Each reference row is loaded and averaged once and serves the steps above
// and below it.
void Half_Pel_Sads_16x16_Neon(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]) {
    uint16x8_t sum[kHalfPelSteps];
    for (auto& s : sum) s = vdupq_n_u16(0);
    HalfPelRow above = Load_Half_Pel_Row(ref - stride);
    HalfPelRow row = Load_Half_Pel_Row(ref);
    for (int32_t y = 0; y < 16; ++y, source += stride) {
        const HalfPelRow below = Load_Half_Pel_Row(ref + (y + 1) * stride);
        Add_Half_Pel_Sads(sum, Load16(source), above, row, below);
        above = row;
        row = below;
    }
    for (int32_t i = 0; i < kHalfPelSteps; ++i) sads[i] = static_cast<int32_t>(vaddlvq_u16(sum[i]));
}

void Half_Pel_Predict_16x16_Neon(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                                 MacroblockPrediction* prediction) {
    // A -1 step is the +1 step from one sample before.
    const uint8_t* base = ref + (hy < 0 ? -stride : 0) + (hx < 0 ? -1 : 0);
    for (int32_t y = 0; y < 16; ++y) {
        const uint8_t* row = base + y * stride;
        const uint8x16_t v = Half_Pel_Row(row, row + stride, hx != 0, hy != 0);
        uint8_t* out = prediction->block[(y >> 3) * 2] + 8 * (y & 7);
        vst1_u8(out, vget_low_u8(v));
        vst1_u8(out + 64, vget_high_u8(v));
    }
}

void Chroma_Half_Pel_Neon(const uint8_t* u_src, const uint8_t* v_src, int32_t hx, int32_t hy, uint8_t* u_out,
                          uint8_t* v_out, int32_t chroma_stride, int32_t out_stride) {
    // As the reference: one four-sample average serves all three steps.
    const int32_t down = hy * chroma_stride;
    const uint8_t* planes[2] = {u_src, v_src};
    uint8_t* outs[2] = {u_out, v_out};
    for (int32_t p = 0; p < 2; ++p) {
        for (int32_t y = 0; y < 8; ++y) {
            const uint8_t* row = planes[p] + y * chroma_stride;
            const uint16x8_t upper = vaddl_u8(vld1_u8(row), vld1_u8(row + hx));
            const uint16x8_t lower = vaddl_u8(vld1_u8(row + down), vld1_u8(row + down + hx));
            vst1_u8(outs[p] + y * out_stride, vrshrn_n_u16(vaddq_u16(upper, lower), 2));
        }
    }
}

namespace {

// The squared differences of eight samples added into four 32-bit lanes.
inline uint32x4_t Sse_Add(uint32x4_t sum, uint8x8_t a, uint8x8_t b) {
    const uint8x8_t d = vabd_u8(a, b);
    return vpadalq_u16(sum, vmull_u8(d, d));
}

}  // namespace

int32_t Sse_16x16_Neon(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
    uint32x4_t sum = vdupq_n_u32(0);
    for (int32_t y = 0; y < 16; ++y, a += a_stride, b += b_stride) {
        sum = Sse_Add(sum, vld1_u8(a), vld1_u8(b));
        sum = Sse_Add(sum, vld1_u8(a + 8), vld1_u8(b + 8));
    }
    return static_cast<int32_t>(vaddvq_u32(sum));
}

int32_t Sse_8x8_Neon(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
    uint32x4_t sum = vdupq_n_u32(0);
    for (int32_t y = 0; y < 8; ++y, a += a_stride, b += b_stride) sum = Sse_Add(sum, vld1_u8(a), vld1_u8(b));
    return static_cast<int32_t>(vaddvq_u32(sum));
}

namespace {

// The source block in sixteen registers, for all positions of the descent.
struct SourceBlockNeon {
    uint8x16_t rows[16];
    ptrdiff_t stride;

    SourceBlockNeon(const uint8_t* source, int32_t source_stride) : stride(source_stride) {
        for (int32_t y = 0; y < 16; ++y) rows[y] = Load16(source + y * stride);
    }
    int32_t operator()(const uint8_t* ref) const {
        uint16x8_t sum[2] = {vdupq_n_u16(0), vdupq_n_u16(0)};
        for (int32_t y = 0; y < 16; y += 2, ref += 2 * stride) {
            sum[0] = Sad_Add(sum[0], rows[y], Load16(ref));
            sum[1] = Sad_Add(sum[1], rows[y + 1], Load16(ref + stride));
        }
        return static_cast<int32_t>(vaddlvq_u16(vaddq_u16(sum[0], sum[1])));
    }
};

}  // namespace

void Neighbour_Sads_16x16_Neon(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t wanted,
                               int32_t sads[kHalfPelSteps]) {
    Neighbour_Sads(SourceBlockNeon(source, stride), ref, stride, wanted, sads);
}

RdSearchPoint Rd_Descent_16x16_Neon(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                    SearchBounds bounds, const VectorCost& weigh, RdSearchPoint start) {
    return Rd_Descent(SourceBlockNeon(source, stride), reference, stride, bounds, weigh, start);
}

ZeroFirstResult Zero_First_Search_Neon(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                       SearchBounds bounds, int32_t threshold, int32_t bonus) {
    return Zero_First_Descent(SourceBlockNeon(source, stride), reference, stride, bounds, threshold, bonus);
}

namespace {

inline void Hadamard_Stage(int16x8_t* r, int32_t h) {
    for (int32_t i = 0; i < 8; i += 2 * h)
        for (int32_t j = i; j < i + h; j++) {
            const int16x8_t a = r[j];
            r[j] = vaddq_s16(a, r[j + h]);
            r[j + h] = vsubq_s16(a, r[j + h]);
        }
}

inline void Hadamard_Columns(int16x8_t* r) {
    Hadamard_Stage(r, 1);
    Hadamard_Stage(r, 2);
    Hadamard_Stage(r, 4);
}

inline void Transpose_8x8(int16x8_t* r) {
    int16x8_t a[8];
    for (int32_t i = 0; i < 8; i += 2) {
        a[i] = vtrn1q_s16(r[i], r[i + 1]);
        a[i + 1] = vtrn2q_s16(r[i], r[i + 1]);
    }
    int32x4_t b[8];
    for (int32_t i = 0; i < 8; i += 4)
        for (int32_t j = 0; j < 2; j++) {
            b[i + j] = vtrn1q_s32(vreinterpretq_s32_s16(a[i + j]), vreinterpretq_s32_s16(a[i + j + 2]));
            b[i + j + 2] = vtrn2q_s32(vreinterpretq_s32_s16(a[i + j]), vreinterpretq_s32_s16(a[i + j + 2]));
        }
    for (int32_t j = 0; j < 4; j++) {
        r[j] = vreinterpretq_s16_s64(vtrn1q_s64(vreinterpretq_s64_s32(b[j]), vreinterpretq_s64_s32(b[j + 4])));
        r[j + 4] = vreinterpretq_s16_s64(vtrn2q_s64(vreinterpretq_s64_s32(b[j]), vreinterpretq_s64_s32(b[j + 4])));
    }
}

}  // namespace

// Differences reach +-255, after both directions +-16320: 16 bits hold
// every stage.
int32_t Satd_16x16_Neon(const uint8_t* source, int32_t stride, const uint8_t* prediction) {
    uint32x4_t total = vdupq_n_u32(0);
    for (int32_t b = 0; b < 4; b++) {
        const uint8_t* s = source + (b >> 1) * 8 * stride + (b & 1) * 8;
        const uint8_t* p = prediction + 64 * b;
        int16x8_t r[8];
        for (int32_t y = 0; y < 8; y++)
            r[y] = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(s + y * stride), vld1_u8(p + 8 * y)));
        Hadamard_Columns(r);
        Transpose_8x8(r);
        Hadamard_Columns(r);
        for (const int16x8_t v : r) total = vpadalq_u16(total, vreinterpretq_u16_s16(vabsq_s16(v)));
    }
    return static_cast<int32_t>(vaddvq_u32(total));
}

int32_t Sad_8x8_Neon(const uint8_t* a, const uint8_t* b, int32_t stride) {
    uint16x8_t sum = vdupq_n_u16(0);
    for (int32_t y = 0; y < 8; y += 2)
        sum = Sad_Add(sum, Load_Pair(a + y * stride, stride), Load_Pair(b + y * stride, stride));
    return static_cast<int32_t>(vaddlvq_u16(sum));
}

namespace {

// The reference rows around an 8x8 block two at a time: the pair of rows
// starting at row r, for the half-pixel steps.
inline HalfPelRow Half_Pel_Pair(const uint8_t* ref, int32_t stride, int32_t r) {
    const uint8_t* p = ref + r * stride;
    return Half_Pel_Row_Of(Load_Pair(p - 1, stride), Load_Pair(p, stride), Load_Pair(p + 1, stride));
}

}  // namespace

// Source rows y, y + 1 meet the reference pairs starting at y - 1, y and
// y + 1; those starting at odd rows serve two source pairs.
void Half_Pel_Sads_8x8_Neon(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]) {
    uint16x8_t sum[kHalfPelSteps];
    for (auto& s : sum) s = vdupq_n_u16(0);
    HalfPelRow above = Half_Pel_Pair(ref, stride, -1);
    for (int32_t y = 0; y < 8; y += 2) {
        const HalfPelRow row = Half_Pel_Pair(ref, stride, y);
        const HalfPelRow below = Half_Pel_Pair(ref, stride, y + 1);
        Add_Half_Pel_Sads(sum, Load_Pair(source + y * stride, stride), above, row, below);
        above = below;
    }
    for (int32_t i = 0; i < kHalfPelSteps; ++i) sads[i] = static_cast<int32_t>(vaddlvq_u16(sum[i]));
}

void Half_Pel_Block_Sads_Neon(const uint8_t* source, const uint8_t* ref, int32_t stride,
                              int32_t sads[kHalfPelSteps][4]) {
    uint16x8_t sum[2][kHalfPelSteps];
    for (auto& half : sum)
        for (auto& s : half) s = vdupq_n_u16(0);
    HalfPelRow above = Load_Half_Pel_Row(ref - stride);
    HalfPelRow row = Load_Half_Pel_Row(ref);
    for (int32_t y = 0; y < 16; ++y, source += stride) {
        const HalfPelRow below = Load_Half_Pel_Row(ref + (y + 1) * stride);
        Add_Half_Pel_Sads(sum[y >> 3], Load16(source), above, row, below);
        above = row;
        row = below;
    }
    for (int32_t i = 0; i < kHalfPelSteps; ++i) Store_Block_Row(sum[0][i], sum[1][i], sads[i]);
}

void Block_Sads_3x3_Neon(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]) {
    uint8x16_t rows[16];
    for (int32_t y = 0; y < 16; ++y) rows[y] = Load16(source + y * stride);
    for (int32_t k = 0; k < 9; ++k) {
        const uint8_t* at = ref + (k / 3 - 1) * stride + (k % 3 - 1);
        uint16x8_t upper = vdupq_n_u16(0);
        uint16x8_t lower = vdupq_n_u16(0);
        for (int32_t y = 0; y < 8; ++y) {
            upper = Sad_Add(upper, rows[y], Load16(at + y * stride));
            lower = Sad_Add(lower, rows[y + 8], Load16(at + (y + 8) * stride));
        }
        Store_Block_Row(upper, lower, sads[k]);
    }
}

// Two rows a register, with the four-sample average that serves every step
// (a zero step repeats a sample, which leaves the two-sample average).
void Predict_8x8_Neon(const uint8_t* ref, int32_t stride, int32_t vx, int32_t vy, uint8_t* out) {
    const uint8_t* s = ref + (vy >> 1) * stride + (vx >> 1);
    const int32_t hx = vx & 1;
    const int32_t down = (vy & 1) * stride;
    for (int32_t y = 0; y < 8; y += 2, s += 2 * stride) {
        const uint8x16_t a = Load_Pair(s, stride);
        const uint8x16_t b = Load_Pair(s + hx, stride);
        const uint8x16_t c = Load_Pair(s + down, stride);
        const uint8x16_t d = Load_Pair(s + down + hx, stride);
        const uint16x8_t low =
            vaddq_u16(vaddl_u8(vget_low_u8(a), vget_low_u8(b)), vaddl_u8(vget_low_u8(c), vget_low_u8(d)));
        const uint16x8_t high = vaddq_u16(vaddl_high_u8(a, b), vaddl_high_u8(c, d));
        vst1q_u8(out + 8 * y, vcombine_u8(vrshrn_n_u16(low, 2), vrshrn_n_u16(high, 2)));
    }
}

void Obmc_8x8_Neon(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                   const uint8_t* right, uint8_t* out) {
    // Columns 0 to 3 from the left prediction, 4 to 7 from the right one; the
    // rounding shift adds the 4 of the weighted sum.
    const uint8x8_t right_half = vcreate_u8(0xFFFFFFFF00000000ull);
    for (int32_t y = 0; y < 8; ++y) {
        const int32_t i = 8 * y;
        const uint8x8_t h = vbsl_u8(right_half, vld1_u8(right + i), vld1_u8(left + i));
        uint16x8_t sum = vmull_u8(vld1_u8(own + i), vld1_u8(kObmcOwnWeight + i));
        sum = vmlal_u8(sum, vld1_u8((y < 4 ? above : below) + i), vld1_u8(kObmcVerticalWeight + i));
        sum = vmlal_u8(sum, h, vld1_u8(kObmcHorizontalWeight + i));
        vst1_u8(out + i, vrshrn_n_u16(sum, 3));
    }
}
