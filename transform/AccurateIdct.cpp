// The accurate inverse DCT: the plain reference kernels, and the reduced
// forms chosen by the quantiser's pattern.
#include "transform/AccurateIdct.h"

#include <cstring>

#include "transform/Idct.h"

namespace {

inline int32_t Saturate16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

inline uint8_t Clamp_Sample(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// (x + y) >> shift and (x - y) >> shift with the sum wrapping in 32 bits,
// as the lanes of the vector kernels do; within the coefficient range it
// never wraps.
inline int32_t Sum_Shifted(int32_t x, int32_t y, int32_t shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y)) >> shift;
}
inline int32_t Difference_Shifted(int32_t x, int32_t y, int32_t shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y)) >> shift;
}

// One 1-D transform of x[0], x[step], ..., x[7 step], values within 16 bits,
// into out[0..7]: the even half (with the bias) plus and minus the odd half,
// each shifted. No partial sum leaves 32 bits.
template <int32_t bias, int32_t shift>
inline void Transform_1d(const int32_t* x, int32_t step, int32_t out[8]) {
    const int32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int32_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
    const int32_t even0 = kIdctW4 * x0 + bias + kIdctW4 * x4;
    const int32_t even1 = kIdctW4 * x0 + bias - kIdctW4 * x4;
    const int32_t a0 = even0 + kIdctW2 * x2 + kIdctW6 * x6;
    const int32_t a1 = even1 + kIdctW6 * x2 - kIdctW2 * x6;
    const int32_t a2 = even1 - kIdctW6 * x2 + kIdctW2 * x6;
    const int32_t a3 = even0 - kIdctW2 * x2 - kIdctW6 * x6;
    const int32_t b0 = kIdctW1 * x1 + kIdctW3 * x3 + kIdctW5 * x5 + kIdctW7 * x7;
    const int32_t b1 = kIdctW3 * x1 - kIdctW7 * x3 - kIdctW1 * x5 - kIdctW5 * x7;
    const int32_t b2 = kIdctW5 * x1 - kIdctW1 * x3 + kIdctW7 * x5 + kIdctW3 * x7;
    const int32_t b3 = kIdctW7 * x1 - kIdctW5 * x3 + kIdctW3 * x5 - kIdctW1 * x7;
    out[0] = Sum_Shifted(a0, b0, shift);
    out[1] = Sum_Shifted(a1, b1, shift);
    out[2] = Sum_Shifted(a2, b2, shift);
    out[3] = Sum_Shifted(a3, b3, shift);
    out[4] = Difference_Shifted(a3, b3, shift);
    out[5] = Difference_Shifted(a2, b2, shift);
    out[6] = Difference_Shifted(a1, b1, shift);
    out[7] = Difference_Shifted(a0, b0, shift);
}

// One coefficient row into its eight 16-bit intermediates.
inline void Row_Pass(const int32_t* coef, int32_t out[8]) {
    int32_t x[8];
    int32_t ac = 0;
    for (int32_t c = 0; c < 8; ++c) {
        x[c] = Saturate16(coef[c]);
        if (c > 0) ac |= x[c];
    }
    if (ac == 0) {
        const int32_t v = Saturate16(8 * x[0]);
        for (int32_t c = 0; c < 8; ++c) out[c] = v;
        return;
    }
    Transform_1d<kIdctRowBias, kIdctRowShift>(x, 1, out);
    for (int32_t c = 0; c < 8; ++c) out[c] = Saturate16(out[c]);
}

// The residual of a block that holds only its DC: the same in all 64
// places, the row's DC times 8 through a column with nothing else.
inline int32_t Dc_Residual(int32_t dc) {
    return (kIdctW4 * Saturate16(8 * Saturate16(dc)) + kIdctColumnBias) >> kIdctColumnShift;
}

}  // namespace

void Accurate_Idct_C(int32_t* block) {
    int32_t rows[64];
    for (int32_t r = 0; r < 8; ++r) Row_Pass(block + 8 * r, rows + 8 * r);
    for (int32_t c = 0; c < 8; ++c) {
        int32_t out[8];
        Transform_1d<kIdctColumnBias, kIdctColumnShift>(rows + c, 8, out);
        for (int32_t r = 0; r < 8; ++r) block[8 * r + c] = out[r];
    }
}

void Accurate_Idct_Put_C(int32_t* block, uint8_t* dest, int32_t stride) {
    Accurate_Idct_C(block);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c) dest[r * stride + c] = Clamp_Sample(block[8 * r + c]);
}

void Accurate_Idct_Add_C(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    Accurate_Idct_C(block);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c) dest[r * stride + c] = Clamp_Sample(prediction[8 * r + c] + block[8 * r + c]);
}

void Accurate_Idct_Add_Levels_C(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                uint8_t* dest, int32_t stride) {
    int32_t block[64];
    for (int32_t p = 0; p < 64; ++p) {
        // Clamped before the magnitude is taken, so that no level overflows.
        const int32_t level = levels[p];
        const int32_t magnitude = level < -kMaxCodedLevel || level > kMaxCodedLevel ? kMaxCodedLevel
                                  : level < 0                                       ? -level
                                                                                    : level;
        const int32_t value = d.step * magnitude + d.offset;
        block[p] = level == 0 ? 0 : (level < 0 ? -value : value);
    }
    Accurate_Idct_Add_C(block, prediction, dest, stride);
}

// Only a DC has a form of its own: for the other shapes the vector kernels'
// full transform is as fast as a scalar reduced one.
void Accurate_Idct_Intra(int32_t* block, uint8_t* dest, int32_t stride, int32_t pattern,
                         const TransformKernels& kernels) {
    if (Pattern_Shape(pattern) == BlockShape::DcOnly) {
        const uint8_t value = Clamp_Sample(Dc_Residual(block[0]));
        for (int32_t r = 0; r < 8; ++r) std::memset(dest + r * stride, value, 8);
    } else {
        kernels.accurate_idct_put(block, dest, stride);
    }
}

void Accurate_Idct_Add(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride, int32_t pattern,
                       const TransformKernels& kernels) {
    if (Pattern_Shape(pattern) == BlockShape::DcOnly) {
        const int32_t v = Dc_Residual(block[0]);
        const int32_t residual[8] = {v, v, v, v, v, v, v, v};
        kernels.add_row(residual, prediction, dest, stride);
    } else {
        kernels.accurate_idct_add(block, prediction, dest, stride);
    }
}
