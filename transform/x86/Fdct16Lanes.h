// Eight 16-bit lanes in one SSE register for the forward DCT kernels: the
// lane type and the interleaves its transpose is built from. Each kernel
// file supplies Mul_T256 for W8 with the instructions it may use; a wider
// lane type brings its own Mul_T256 and interleaves.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "transform/TransformLanes.h"
#include "transform/x86/TransformKernelsX86.h"

namespace {

struct W8 {
    __m128i v;
};

// The lanes of c << (8 - Pre_Shift(c)) for the multiplier c, read from
// memory: the compilers would otherwise rebuild each one in a register for
// every block. The table's rows are 32 lanes wide: eight for SSE2, the
// wider kernels read 16 or all 32 of them.
inline const uint16_t* Multiplier_Table(int32_t c) { return kFdctMultiplierLanes[Fdct_Multiplier_Index(c)].lane; }
inline __m128i Multiplier_Lanes(int32_t c) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(Multiplier_Table(c)));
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

}  // namespace
