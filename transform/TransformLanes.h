// The 1-D forward and inverse DCT written once over a vector of lanes, for
// the kernels of every instruction set; each includes it with its own lane
// types. The forward one needs +, - and Mul_T256 (the exact product with a
// positive constant, divided by 256 toward zero); the inverse one needs +, -
// and Shr (arithmetic shift); the 16-bit transpose needs the interleaves
// Unpack_Lo16 to Unpack_Hi64 of the lane type.
#pragma once
#include <cstdint>

namespace {

// Mul_T256 on 16-bit lanes: T(a c) = sign(a) floor(|a| c / 256), and
// floor(|a| c / 256) is the high half of the unsigned product of |a| << s
// and c << (8 - s), with s the smallest shift that keeps c << (8 - s) in
// 16 bits. The forward DCT's products stay below 2^22, so for s > 0 (c at
// least 2^(7 + s)) |a| << s stays below 2^15; s is at most 2, as every
// multiplier is below 1024.
constexpr int32_t Pre_Shift(int32_t c) { return c < 256 ? 0 : (c < 512 ? 1 : 2); }

// The least magnitude with a non-zero level at the 16.16 reciprocal recip.
inline int32_t Least_Level_Magnitude(int32_t recip) { return ((1 << 20) + recip - 1) / recip; }

constexpr int32_t kFdctMultipliers[11] = {139, 196, 473, 181, 98, 334, 138, 326, 185, 928, 218};

constexpr int32_t Fdct_Multiplier_Index(int32_t c) {
    int32_t i = 0;
    while (i < 10 && kFdctMultipliers[i] != c) ++i;
    return i;
}

// The multipliers of the forward butterfly's last products: output 2i + 1
// is T(odd[i] kFdctOddMultipliers[i]) of the odd[i] of Fdct_Lanes_Even.
constexpr int32_t kFdctOddMultipliers[4] = {326, 185, 928, 218};

// The forward butterfly of Fdct.cpp, lane by lane, but for its last four
// products: X[0], X[2], X[4] and X[6] in full, and the four values whose
// products give the odd outputs.
template <typename V>
inline void Fdct_Lanes_Even(const V p[8], V X[8], V odd[4]) {
    const V s07 = p[0] + p[7], d07 = p[0] - p[7];
    const V s16 = p[1] + p[6], d16 = p[1] - p[6];
    const V s25 = p[2] + p[5], d25 = p[2] - p[5];
    const V s34 = p[3] + p[4], d34 = p[3] - p[4];
    const V t0 = s07 + s34, t3 = s07 - s34;
    const V t1 = s16 + s25, t2 = s16 - s25;
    X[0] = t0 + t1;
    X[4] = t0 - t1;
    const V z = Mul_T256(t3 + t2, 139);
    X[2] = z + Mul_T256(t3, 196);
    X[6] = z - Mul_T256(t2, 473);
    const V m = Mul_T256(d07 - d34, 181);
    const V u = d16 + d34;
    const V w = d07 - d25;
    const V v98 = Mul_T256(u + w, 98);
    // -e1 rather than e1: X[3] = -T((e1 + f2) 185) is T((-e1 - f2) 185),
    // as the product truncates toward zero, with no negation of its own.
    const V minus_e1 = Mul_T256(w, 334) - v98;
    const V e2 = v98 + Mul_T256(u, 138);
    const V f1 = d25 + m;
    const V f2 = d25 - m;
    odd[0] = e2 + f1;
    odd[1] = minus_e1 - f2;
    odd[2] = f2 + minus_e1;
    odd[3] = f1 - e2;
}

// The whole forward butterfly.
template <typename V>
inline void Fdct_Lanes(const V p[8], V X[8]) {
    V odd[4];
    Fdct_Lanes_Even(p, X, odd);
    X[1] = Mul_T256(odd[0], kFdctOddMultipliers[0]);
    X[3] = Mul_T256(odd[1], kFdctOddMultipliers[1]);
    X[5] = Mul_T256(odd[2], kFdctOddMultipliers[2]);
    X[7] = Mul_T256(odd[3], kFdctOddMultipliers[3]);
}

// t * (1 - 1/32 - 1/4), each shift taken from t itself.
template <typename V>
inline V M_Lanes(V t) {
    return t - Shr(t, 5) - Shr(t, 2);
}

// The inverse butterfly of Idct.cpp, lane by lane, in place.
template <typename V>
inline void Idct_Lanes(V x[8]) {
    const V g = M_Lanes(x[2] + x[6]);
    const V d = (x[2] - x[6]) - g;
    const V h0 = (x[0] + x[4]) + g;
    const V h3 = (x[0] + x[4]) - g;
    const V h1 = (x[0] - x[4]) + d;
    const V h2 = (x[0] - x[4]) - d;
    const V s = x[5] + x[3];
    const V z = x[1] - x[7];
    const V e = M_Lanes((x[5] - x[3]) - (x[1] + x[7]));
    const V f = (x[5] - x[3]) + (x[1] + x[7]);
    const V p = s + Shr(z, 2) + Shr(z, 3) - Shr(s, 4);
    const V q = z - Shr(s, 3) - Shr(s, 2) - Shr(z, 4);
    const V o0 = p - e;
    const V o2 = f - p;
    const V o3 = e + q;
    x[0] = h0 + o0;
    x[1] = h1 + q;
    x[2] = h2 + o2;
    x[3] = h3 + o3;
    x[4] = h3 - o3;
    x[5] = h2 - o2;
    x[6] = h1 - q;
    x[7] = h0 - o0;
}

// out[c] lane r = in[r] lane c; a lane type wider than 128 bits gets the
// transpose of each of its 128-bit halves, as its interleaves work within them.
template <typename V>
inline void Transpose16(const V in[8], V out[8]) {
    V a[8], b[8];
    for (int32_t k = 0; k < 8; k += 2) {
        a[k] = Unpack_Lo16(in[k], in[k + 1]);
        a[k + 1] = Unpack_Hi16(in[k], in[k + 1]);
    }
    for (int32_t k = 0; k < 8; k += 4) {
        b[k] = Unpack_Lo32(a[k], a[k + 2]);
        b[k + 1] = Unpack_Hi32(a[k], a[k + 2]);
        b[k + 2] = Unpack_Lo32(a[k + 1], a[k + 3]);
        b[k + 3] = Unpack_Hi32(a[k + 1], a[k + 3]);
    }
    for (int32_t k = 0; k < 4; ++k) {
        out[2 * k] = Unpack_Lo64(b[k], b[k + 4]);
        out[2 * k + 1] = Unpack_Hi64(b[k], b[k + 4]);
    }
}

// rows[r] holds the eight inputs of row r; rows first, then columns, and
// out[v] lane u is coefficient 8v + u. All intermediate values fit 16 bits.
// The row pass: x[k] lane r is entry 8r + k of the row transforms.
template <typename V>
inline void Fdct_Rows_16(const V rows[8], V x[8]) {
    V p[8];
    Transpose16(rows, p);
    Fdct_Lanes(p, x);
}
// The column pass of the row pass's output.
template <typename V>
inline void Fdct_Columns_16(const V x[8], V out[8]) {
    V p[8];
    Transpose16(x, p);  // p[k] lane c: entry 8k + c
    Fdct_Lanes(p, out);
}
// The column pass for a quantiser, which needs magnitudes: magnitude[v]
// = |out[v]|, and sign[v] has the sign of out[v] (is 0 only where out[v]
// is). The odd outputs come as magnitudes from their last products
// (Magnitude_T256, the lane type's Mul_T256 before its sign), so that
// neither their sign nor their absolute value is taken on the way.
template <typename V>
inline void Fdct_Columns_16_Magnitudes(const V x[8], V magnitude[8], V sign[8]) {
    V p[8], odd[4];
    Transpose16(x, p);
    Fdct_Lanes_Even(p, sign, odd);
    for (int32_t v = 0; v < 8; v += 2) magnitude[v] = Abs(sign[v]);
    for (int32_t i = 0; i < 4; ++i) {
        sign[2 * i + 1] = odd[i];
        magnitude[2 * i + 1] = Magnitude_T256(odd[i], kFdctOddMultipliers[i]);
    }
}
template <typename V>
inline void Fdct_2d_16(const V rows[8], V out[8]) {
    V x[8];
    Fdct_Rows_16(rows, x);
    Fdct_Columns_16(x, out);
}

// The column pass can be left out where it cannot give a level: each of its
// outputs is the exact linear transform of a column of the row pass (row
// norms at most 2.8336), off by less than 11.875 through its truncations.
// So where every column of a block's row pass has a sum of squares S with
// 2.8336 sqrt(S) + 11.875 < least, the block has no coefficient of
// magnitude least; this returns the largest such S for `least`
// (Least_Level_Magnitude), with 8.030 > 2.8336^2 and 12 for the offset: -1
// when there is none.
inline int32_t Row_Energy_Without_Levels(int32_t least) {
    const int64_t room = least - 12;
    if (room <= 0) return -1;
    return static_cast<int32_t>((room * room * 1000 - 1) / 8030);
}

}  // namespace
