// The accurate inverse DCT: the plain reference kernels, and the reduced
// forms chosen by the quantiser's pattern.
#include "transform/AccurateIdct.h"

#include <cstring>

#include "transform/Idct.h"

namespace {

inline int32_t Saturate16(int32_t v) {
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

inline uint8_t Clamp_Sample(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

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
void Transform_1d(const int32_t* x, int32_t step, int32_t bias, int32_t shift, int32_t out[8]) {
    const int32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int32_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
    const int32_t dc = kIdctW4 * x0 + bias;
    const int32_t a[4] = {dc + kIdctW4 * x4 + kIdctW2 * x2 + kIdctW6 * x6,
                          dc - kIdctW4 * x4 + kIdctW6 * x2 - kIdctW2 * x6,
                          dc - kIdctW4 * x4 - kIdctW6 * x2 + kIdctW2 * x6,
                          dc + kIdctW4 * x4 - kIdctW2 * x2 - kIdctW6 * x6};
    const int32_t b[4] = {kIdctW1 * x1 + kIdctW3 * x3 + kIdctW5 * x5 + kIdctW7 * x7,
                          kIdctW3 * x1 - kIdctW7 * x3 - kIdctW1 * x5 - kIdctW5 * x7,
                          kIdctW5 * x1 - kIdctW1 * x3 + kIdctW7 * x5 + kIdctW3 * x7,
                          kIdctW7 * x1 - kIdctW5 * x3 + kIdctW3 * x5 - kIdctW1 * x7};
    for (int32_t k = 0; k < 4; ++k) {
        out[k] = Sum_Shifted(a[k], b[k], shift);
        out[7 - k] = Difference_Shifted(a[k], b[k], shift);
    }
}

// One coefficient row into its eight 16-bit intermediates.
void Row_Pass(const int32_t* coef, int32_t out[8]) {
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
    Transform_1d(x, 1, kIdctRowBias, kIdctRowShift, out);
    for (int32_t c = 0; c < 8; ++c) out[c] = Saturate16(out[c]);
}

// A column whose only non-zero intermediate is its first, v.
inline int32_t Lone_Column_Output(int32_t v) {
    return (kIdctW4 * v + kIdctColumnBias) >> kIdctColumnShift;
}

// The residual of a row that holds only its DC: the same in all 64 places.
inline int32_t Dc_Residual(int32_t dc) {
    return Lone_Column_Output(Saturate16(8 * Saturate16(dc)));
}

// Row 0 alone: one residual per column, the same down every row.
void Row0_Residual(const int32_t* block, int32_t residual[8]) {
    int32_t row[8];
    Row_Pass(block, row);
    for (int32_t c = 0; c < 8; ++c) residual[c] = Lone_Column_Output(row[c]);
}

// Column 0 alone: every row is its DC times 8, so every column transforms
// alike; one residual per row, the same across it.
void Column0_Residual(const int32_t* block, int32_t residual[8]) {
    int32_t column[8];
    for (int32_t r = 0; r < 8; ++r) column[r] = Saturate16(8 * Saturate16(block[8 * r]));
    Transform_1d(column, 1, kIdctColumnBias, kIdctColumnShift, residual);
}

}  // namespace

void Accurate_Idct_C(int32_t* block) {
    int32_t rows[64];
    for (int32_t r = 0; r < 8; ++r) Row_Pass(block + 8 * r, rows + 8 * r);
    for (int32_t c = 0; c < 8; ++c) {
        int32_t out[8];
        Transform_1d(rows + c, 8, kIdctColumnBias, kIdctColumnShift, out);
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

void Accurate_Idct_Intra(int32_t* block, uint8_t* dest, int32_t stride, int32_t pattern,
                         const TransformKernels& kernels) {
    int32_t residual[8];
    switch (Pattern_Shape(pattern)) {
        case BlockShape::DcOnly: {
            const uint8_t value = Clamp_Sample(Dc_Residual(block[0]));
            for (int32_t r = 0; r < 8; ++r) std::memset(dest + r * stride, value, 8);
            break;
        }
        case BlockShape::Row0Only: {
            Row0_Residual(block, residual);
            uint8_t row[8];
            for (int32_t c = 0; c < 8; ++c) row[c] = Clamp_Sample(residual[c]);
            for (int32_t r = 0; r < 8; ++r) std::memcpy(dest + r * stride, row, 8);
            break;
        }
        case BlockShape::Column0Only:
            Column0_Residual(block, residual);
            for (int32_t r = 0; r < 8; ++r) std::memset(dest + r * stride, Clamp_Sample(residual[r]), 8);
            break;
        case BlockShape::Full: kernels.accurate_idct_put(block, dest, stride); break;
    }
}

void Accurate_Idct_Add(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride, int32_t pattern,
                       const TransformKernels& kernels) {
    int32_t residual[8];
    switch (Pattern_Shape(pattern)) {
        case BlockShape::DcOnly: {
            const int32_t v = Dc_Residual(block[0]);
            for (int32_t& r : residual) r = v;
            kernels.add_row(residual, prediction, dest, stride);
            break;
        }
        case BlockShape::Row0Only:
            Row0_Residual(block, residual);
            kernels.add_row(residual, prediction, dest, stride);
            break;
        case BlockShape::Column0Only:
            Column0_Residual(block, residual);
            kernels.add_column(residual, prediction, dest, stride);
            break;
        case BlockShape::Full: kernels.accurate_idct_add(block, prediction, dest, stride); break;
    }
}
