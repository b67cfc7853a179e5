// Integer forward DCT: one butterfly with multipliers over 256, applied to
// every row, then to every column of the row results.
#include "transform/Fdct.h"

namespace {

// x / 256 truncated toward zero; the bias makes negative values round up
// so that T(-x) == -T(x).
inline int32_t T(int32_t x) { return (x < 0 ? x + 255 : x) >> 8; }

// The 1-D transform at 2 * sqrt(2) times the orthonormal DCT-II; X0 is the
// plain sum. For sample or difference inputs every product stays below
// 2^22 in magnitude.
void Fdct_1d(const int32_t p[8], int32_t X[8]) {
    const int32_t s07 = p[0] + p[7], d07 = p[0] - p[7];
    const int32_t s16 = p[1] + p[6], d16 = p[1] - p[6];
    const int32_t s25 = p[2] + p[5], d25 = p[2] - p[5];
    const int32_t s34 = p[3] + p[4], d34 = p[3] - p[4];

    const int32_t t0 = s07 + s34, t3 = s07 - s34;
    const int32_t t1 = s16 + s25, t2 = s16 - s25;
    X[0] = t0 + t1;
    X[4] = t0 - t1;
    const int32_t z = T(139 * (t3 + t2));
    X[2] = z + T(196 * t3);
    X[6] = z - T(473 * t2);

    const int32_t m = T(181 * (d07 - d34));
    const int32_t u = d16 + d34;
    const int32_t w = d07 - d25;
    const int32_t v98 = T(98 * (u + w));
    const int32_t e1 = v98 - T(334 * w);
    const int32_t e2 = v98 + T(138 * u);
    const int32_t f1 = d25 + m;
    const int32_t f2 = d25 - m;
    X[1] = T(326 * (e2 + f1));
    X[3] = -T(185 * (e1 + f2));
    X[5] = T(928 * (f2 - e1));
    X[7] = T(218 * (f1 - e2));
}

void Fdct_Row(const uint8_t* samples, int32_t* out) {
    int32_t p[8];
    for (int32_t k = 0; k < 8; ++k) p[k] = samples[k];
    Fdct_1d(p, out);
}

void Fdct_Diff_Row(const uint8_t* samples, const uint8_t* prediction, int32_t* out) {
    int32_t p[8];
    for (int32_t k = 0; k < 8; ++k) p[k] = int32_t{samples[k]} - int32_t{prediction[k]};
    Fdct_1d(p, out);
}

// Entries 8 apart, in place.
void Fdct_Column(int32_t* column) {
    int32_t p[8];
    int32_t X[8];
    for (int32_t k = 0; k < 8; ++k) p[k] = column[8 * k];
    Fdct_1d(p, X);
    for (int32_t k = 0; k < 8; ++k) column[8 * k] = X[k];
}

}  // namespace

// Rows strictly before columns: the truncations make the two orders differ.
void Fdct_Block(const uint8_t* origin, int32_t* coef, int32_t stride) {
    for (int32_t r = 7; r >= 0; --r) Fdct_Row(origin + r * stride, coef + 8 * r);
    for (int32_t c = 7; c >= 0; --c) Fdct_Column(coef + c);
}

void Fdct_Diff_Block(const uint8_t* origin, const uint8_t* prediction, int32_t* coef, int32_t stride) {
    for (int32_t r = 7; r >= 0; --r) Fdct_Diff_Row(origin + r * stride, prediction + 8 * r, coef + 8 * r);
    for (int32_t c = 7; c >= 0; --c) Fdct_Column(coef + c);
}
