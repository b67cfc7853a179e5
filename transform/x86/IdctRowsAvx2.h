// The shift-and-add inverse DCT in eight 32-bit lanes of a 256-bit
// register, one lane per row or column, transposed between the passes, for
// the AVX2 kernels (the one-block kernel of levels serves AVX-512 too: the
// same code built for AVX-512's 32 registers avoids its spills, but whole
// runs were no faster with it), and the row stores the AVX-512 kernels
// share.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "transform/TransformKernels.h"
#include "transform/TransformLanes.h"

namespace {

struct Y8 {
    __m256i v;
};

inline Y8 operator+(Y8 a, Y8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Y8 operator-(Y8 a, Y8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline Y8 Shr(Y8 a, int n) { return {_mm256_srai_epi32(a.v, n)}; }

// out[c] lane r = in[r] lane c.
inline void Transpose(const Y8 in[8], Y8 out[8]) {
    __m256i t[8], u[8];
    for (int32_t k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(in[k].v, in[k + 1].v);
        t[k + 1] = _mm256_unpackhi_epi32(in[k].v, in[k + 1].v);
    }
    for (int32_t k = 0; k < 8; k += 4) {
        u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
        u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
        u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
        u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
    }
    for (int32_t k = 0; k < 4; ++k) {
        out[k].v = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
        out[k + 4].v = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
    }
}

inline Y8 Load_Row(const int32_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }

// Columns, then rows and the final shift, from the rows r of the block's
// input; returns the output rows packed to 16 bits with saturation, two
// rows per register.
inline void Idct_2d_Rows(Y8 r[8], __m256i out[4]) {
    Y8 c[8];
    Idct_Lanes(r);
    Transpose(r, c);
    Idct_Lanes(c);
    for (auto& v : c) v = Shr(v, 13);
    Transpose(c, r);
    // packs works within 128-bit halves: rows 2k and 2k + 1 interleave by 4.
    for (int32_t k = 0; k < 4; ++k)
        out[k] = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[2 * k].v, r[2 * k + 1].v), _MM_SHUFFLE(3, 1, 2, 0));
}

// Two rows of 16-bit sums saturated to bytes, row 2k at dest, 2k + 1 a
// stride below.
inline void Store_Two_Rows(uint8_t* dest, int32_t stride, __m256i rows16) {
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(rows16), _mm256_extracti128_si256(rows16, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + stride), _mm_srli_si128(bytes, 8));
}

// The sums of the output rows and the prediction, saturated into dest.
inline void Add_Rows(const __m256i out[4], const uint8_t* prediction, uint8_t* dest, int32_t stride) {
    for (int32_t k = 0; k < 4; ++k) {
        const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + 16 * k));
        Store_Two_Rows(dest + 2 * k * stride, stride, _mm256_adds_epi16(_mm256_cvtepu8_epi16(pair), out[k]));
    }
}

// The levels' reconstruction (Dequantise_Levels), then the transform
// added to the prediction, as IdctAddLevelsFn.
inline void Idct_Add_Levels_Rows(const int32_t* levels, const Dequantisation& d, const uint8_t* prediction,
                                 uint8_t* dest, int32_t stride) {
    const __m256i step = _mm256_set1_epi32(d.step);
    const __m256i offset = _mm256_set1_epi32(d.offset);
    const __m256i most = _mm256_set1_epi32(kMaxCodedLevel);
    Y8 r[8];
    for (int32_t k = 0; k < 8; ++k) {
        const __m256i level = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + 8 * k));
        const __m256i magnitude = _mm256_min_epi32(_mm256_abs_epi32(level), most);
        const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d.scale + 8 * k));
        const __m256i value = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(magnitude, step), offset), weight);
        r[k].v = _mm256_sign_epi32(value, level);  // 0 where the level is 0
    }
    r[0].v = _mm256_add_epi32(r[0].v, _mm256_setr_epi32(kIdctRoundingBias, 0, 0, 0, 0, 0, 0, 0));
    __m256i out[4];
    Idct_2d_Rows(r, out);
    Add_Rows(out, prediction, dest, stride);
}

}  // namespace
