// Eight 16-bit lanes in one SSE register for the forward DCT kernels: the
// lane type, its 8 x 8 transpose and the two passes. Each kernel file
// supplies Mul_T256 for W8 with the instructions it may use; a wider lane
// type brings its own Mul_T256 and interleaves.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "transform/x86/TransformKernelsX86.h"
#include "transform/x86/TransformLanes.h"

namespace {

struct W8 {
    __m128i v;
};

// The lanes of c << (8 - Pre_Shift(c)) for the multiplier c, read from
// memory: the compilers would otherwise rebuild each one in a register for
// every block.
inline __m128i Multiplier_Lanes(int32_t c) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kFdctMultiplierLanes[Fdct_Multiplier_Index(c)].lane));
}

inline W8 operator+(W8 a, W8 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline W8 operator-(W8 a, W8 b) { return {_mm_sub_epi16(a.v, b.v)}; }

// The interleaves the transpose is built from, by element width in bits.
inline W8 Unpack_Lo16(W8 a, W8 b) { return {_mm_unpacklo_epi16(a.v, b.v)}; }
inline W8 Unpack_Hi16(W8 a, W8 b) { return {_mm_unpackhi_epi16(a.v, b.v)}; }
inline W8 Unpack_Lo32(W8 a, W8 b) { return {_mm_unpacklo_epi32(a.v, b.v)}; }
inline W8 Unpack_Hi32(W8 a, W8 b) { return {_mm_unpackhi_epi32(a.v, b.v)}; }
inline W8 Unpack_Lo64(W8 a, W8 b) { return {_mm_unpacklo_epi64(a.v, b.v)}; }
inline W8 Unpack_Hi64(W8 a, W8 b) { return {_mm_unpackhi_epi64(a.v, b.v)}; }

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
template <typename V>
inline void Fdct_2d_16(const V rows[8], V out[8]) {
    V p[8], x[8];
    Transpose16(rows, p);
    Fdct_Lanes(p, x);  // x[k] lane r: entry 8r + k
    Transpose16(x, p);  // p[k] lane c: entry 8k + c
    Fdct_Lanes(p, out);
}

}  // namespace
