// The 16x16 luma prediction at a half-pixel step with SSE2 intrinsics, for
// the file of each instruction set to compile as its own: the AVX-512
// half-pixel stage measures faster with its own copy, coded as its other
// instructions are, than calling the SSE2 one.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "motion/Prediction.h"

// Internal linkage: no copy built for one instruction set may stand in for
// another.
namespace {

inline __m128i Half_Pel_Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Calls sink(y, row) for the 16 rows of the reference interpolated at the
// half-pixel step (hx, hy), reading only the samples the step needs.
template <typename Sink>
inline void Half_Pel_Rows(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy, Sink sink) {
    const uint8_t* p = ref + (hx < 0 ? -1 : 0) + (hy < 0 ? -stride : 0);
    if (hy == 0 && hx == 0) {
        for (int32_t y = 0; y < 16; ++y, p += stride) sink(y, Half_Pel_Load16(p));
        return;
    }
    if (hy == 0) {
        for (int32_t y = 0; y < 16; ++y, p += stride) sink(y, _mm_avg_epu8(Half_Pel_Load16(p), Half_Pel_Load16(p + 1)));
        return;
    }
    if (hx == 0) {
        __m128i above = Half_Pel_Load16(p);
        for (int32_t y = 0; y < 16; ++y) {
            p += stride;
            const __m128i below = Half_Pel_Load16(p);
            sink(y, _mm_avg_epu8(above, below));
            above = below;
        }
        return;
    }
    // (a + b + c + d + 2) >> 2 from the rounded pair averages of the two rows,
    // less one where a pair was rounded and the two averages differ in bit 0.
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = Half_Pel_Load16(p);
    __m128i b = Half_Pel_Load16(p + 1);
    __m128i above = _mm_avg_epu8(a, b);
    __m128i above_odd = _mm_xor_si128(a, b);
    for (int32_t y = 0; y < 16; ++y) {
        p += stride;
        a = Half_Pel_Load16(p);
        b = Half_Pel_Load16(p + 1);
        const __m128i below = _mm_avg_epu8(a, b);
        const __m128i below_odd = _mm_xor_si128(a, b);
        const __m128i excess =
            _mm_and_si128(_mm_and_si128(_mm_or_si128(above_odd, below_odd), _mm_xor_si128(above, below)), one);
        sink(y, _mm_sub_epi8(_mm_avg_epu8(above, below), excess));
        above = below;
        above_odd = below_odd;
    }
}

// The prediction into the four luma blocks, 8 bytes a row.
inline void Predict_Half_Pel_16x16(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                                   MacroblockPrediction* prediction) {
    Half_Pel_Rows(ref, stride, hx, hy, [&](int32_t y, __m128i row) {
        uint8_t* left = prediction->block[(y >> 3) * 2] + 8 * (y & 7);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(left), row);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(left + 64), _mm_srli_si128(row, 8));
    });
}

}  // namespace
