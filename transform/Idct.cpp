// Shift-and-add inverse DCT, its DC/row-0/column-0 shortcuts chosen by the
// quantiser's pattern, and the plain reference kernels.
#include "transform/Idct.h"

#include <cstring>

#include "transform/AccurateIdct.h"
#include "transform/TransformKernels.h"

namespace {

// The coefficients carry 2^13 times the sample scale; entry 0 gets half of
// that added first so that every output rounds to nearest.
constexpr int32_t kOutputShift = 13;
constexpr int32_t kRoundingBias = kIdctRoundingBias;
static_assert(kRoundingBias == 1 << (kOutputShift - 1), "half the output scale");

inline uint8_t Clamp_Sample(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// t * (1 - 1/32 - 1/4), each shift taken from t itself.
inline int32_t M(int32_t t) { return t - (t >> 5) - (t >> 2); }

// In place on x[0], x[step], ..., x[7 * step]. A value alone at x[0]
// reaches all eight outputs unchanged.
void Idct_1d(int32_t* x, int32_t step) {
    const int32_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int32_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];

    // The even inputs give the part that outputs k and 7 - k share. With x0 = 64 and x2 = 32
    // alone, g is 23 and d is 9, so h0 to h3 are 87, 73, 55 and 41.
    const int32_t g = M(x2 + x6);
    const int32_t d = (x2 - x6) - g;
    const int32_t h0 = (x0 + x4) + g;
    const int32_t h3 = (x0 + x4) - g;
    const int32_t h1 = (x0 - x4) + d;
    const int32_t h2 = (x0 - x4) - d;

    // The odd inputs give the part that outputs k and 7 - k take with opposite signs. With x1 = 16
    // alone, e is -11, p is 6 and q is 15, so o0 to o3 are 17, 15, 10 and 4.
    const int32_t s = x5 + x3;
    const int32_t z = x1 - x7;
    const int32_t e = M((x5 - x3) - (x1 + x7));
    const int32_t f = (x5 - x3) + (x1 + x7);
    // About 15/16 s + 3/8 z, and q about 15/16 z - 3/8 s. Each shift floors on its own, so merging
    // them can change the low bits.
    const int32_t p = s + (z >> 2) + (z >> 3) - (s >> 4);
    const int32_t q = z - (s >> 3) - (s >> 2) - (z >> 4);
    const int32_t o0 = p - e;
    const int32_t o1 = q;
    const int32_t o2 = f - p;
    const int32_t o3 = e + q;

    // Writing starts only after all eight inputs have been read, which is what lets the outputs
    // replace them.
    x[0] = h0 + o0;
    x[step] = h1 + o1;
    x[2 * step] = h2 + o2;
    x[3 * step] = h3 + o3;
    x[4 * step] = h3 - o3;
    x[5 * step] = h2 - o2;
    x[6 * step] = h1 - o1;
    x[7 * step] = h0 - o0;
}

// Every column, then every row with the final shift.
void Idct_2d(int32_t* block) {
    // Nothing is shifted out between the passes, so the rows still see all 13 fractional bits.
    // Swapping the passes could change results, because the shifts inside Idct_1d floor.
    for (int32_t c = 0; c < 8; ++c) Idct_1d(block + c, 8);
    for (int32_t r = 0; r < 8; ++r) {
        int32_t* row = block + 8 * r;
        Idct_1d(row, 1);
        for (int32_t c = 0; c < 8; ++c) row[c] >>= kOutputShift;
    }
}

}  // namespace

void Idct_Dc_Only(int32_t* block, uint8_t* dest, int32_t stride) {
    // A DC level of 1024 at weight 1024 is 1048576; with the bias, 1052672 >> 13 gives 128 for all
    // 64 samples.
    const uint8_t value = Clamp_Sample(block[0] >> kOutputShift);
    for (int32_t r = 0; r < 8; ++r) std::memset(dest + r * stride, value, 8);
}

void Idct_Row0_Only(int32_t* block, uint8_t* dest, int32_t stride) {
    // The column pass is skipped: it would only copy each top entry down its column, so all eight
    // rows equal this one.
    Idct_1d(block, 1);
    uint8_t row[8];
    for (int32_t c = 0; c < 8; ++c) row[c] = Clamp_Sample(block[c] >> kOutputShift);
    for (int32_t r = 0; r < 8; ++r) std::memcpy(dest + r * stride, row, 8);
}

void Idct_Column0_Only(int32_t* block, uint8_t* dest, int32_t stride) {
    // Each row now has a value only at its left end, which a row pass would spread unchanged;
    // memset does that instead.
    Idct_1d(block, 8);
    for (int32_t r = 0; r < 8; ++r) {
        std::memset(dest + r * stride, Clamp_Sample(block[8 * r] >> kOutputShift), 8);
    }
}

// The adding shortcuts saturate through the residual kernels.
void Idct_Add_Dc_Only(const TransformKernels& kernels, int32_t* block, const uint8_t* prediction, uint8_t* dest,
                      int32_t stride) {
    // Left unclamped, since a residual may be negative; only its sum with the prediction is
    // limited to 0..255.
    const int32_t v = block[0] >> kOutputShift;
    const int32_t residual[8] = {v, v, v, v, v, v, v, v};
    kernels.add_row(residual, prediction, dest, stride);
}

void Idct_Add_Row0_Only(const TransformKernels& kernels, int32_t* block, const uint8_t* prediction, uint8_t* dest,
                        int32_t stride) {
    Idct_1d(block, 1);
    for (int32_t c = 0; c < 8; ++c) block[c] >>= kOutputShift;
    kernels.add_row(block, prediction, dest, stride);
}

void Idct_Add_Column0_Only(const TransformKernels& kernels, int32_t* block, const uint8_t* prediction, uint8_t* dest,
                           int32_t stride) {
    Idct_1d(block, 8);
    // Idct_1d leaves its results 8 entries apart, while the kernel takes eight adjacent ones, one
    // per row.
    int32_t residual[8];
    for (int32_t r = 0; r < 8; ++r) residual[r] = block[8 * r] >> kOutputShift;
    kernels.add_column(residual, prediction, dest, stride);
}

void Idct_Intra(const TransformKernels& kernels, int32_t* block, uint8_t* dest, int32_t stride, int32_t pattern,
                int32_t accurate) {
    // Must come before the bias, which is sized for the weighted input and not for plain levels.
    if (accurate) {
        Accurate_Idct_Intra(block, dest, stride, pattern, kernels);
        return;
    }
    block[0] += kRoundingBias;
    // The pattern must flag every non-zero coefficient, or a reduced form ignores it: 0x101 is DC
    // only, 0x103 row 0, 0x301 column 0 and 0x303 full.
    switch (Pattern_Shape(pattern)) {
        case BlockShape::DcOnly: Idct_Dc_Only(block, dest, stride); break;
        case BlockShape::Row0Only: Idct_Row0_Only(block, dest, stride); break;
        case BlockShape::Column0Only: Idct_Column0_Only(block, dest, stride); break;
        case BlockShape::Full: kernels.idct_put(block, dest, stride); break;
    }
}

void Idct_Add(const TransformKernels& kernels, int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride,
              int32_t pattern, int32_t accurate) {
    if (accurate) {
        Accurate_Idct_Add(block, prediction, dest, stride, pattern, kernels);
        return;
    }
    // Added once here for every form. With pattern 0 the full form runs, and a block of zeros
    // gives 4096 >> 13 = 0, leaving the prediction as it was.
    block[0] += kRoundingBias;
    switch (Pattern_Shape(pattern)) {
        case BlockShape::DcOnly: Idct_Add_Dc_Only(kernels, block, prediction, dest, stride); break;
        case BlockShape::Row0Only: Idct_Add_Row0_Only(kernels, block, prediction, dest, stride); break;
        case BlockShape::Column0Only: Idct_Add_Column0_Only(kernels, block, prediction, dest, stride); break;
        case BlockShape::Full: kernels.idct_add(block, prediction, dest, stride); break;
    }
}

void Idct_Put_C(int32_t* block, uint8_t* dest, int32_t stride) {
    Idct_2d(block);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c) dest[r * stride + c] = Clamp_Sample(block[8 * r + c]);
}

// The sum is formed in int32_t before clamping, so 250 + 10 is stored as 255 instead of wrapping
// to 4.
void Idct_Add_C(int32_t* block, const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    Idct_2d(block);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c) dest[r * stride + c] = Clamp_Sample(prediction[8 * r + c] + block[8 * r + c]);
}

void Add_Row_C(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c) dest[r * stride + c] = Clamp_Sample(prediction[8 * r + c] + residual[c]);
}

void Add_Column_C(const int32_t residual[8], const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c) dest[r * stride + c] = Clamp_Sample(prediction[8 * r + c] + residual[r]);
}
