// The half-pixel window of the reference.
#include "support/ReferenceMotion.h"

#include <cstdlib>

// Interpolates a reference area to half-pixel resolution once, so that a block difference at a
// half-pixel position becomes a plain walk through the window in steps of two. Half_Pel_Sad
// expects window_pos to point at the wanted phase already.
void Build_Half_Pel_Window(const uint8_t* reference, int32_t stride, HalfPelWindow* window) {
    constexpr int32_t kPositions = kHalfPelWindowSize / 2;
    // Window sample (2i, 2j) is reference sample (j - 1, i - 1) of the integer position.
    const uint8_t* origin = reference - stride - 1;
    for (int32_t i = 0; i < kPositions; ++i) {
        const uint8_t* row = origin + i * stride;
        const uint8_t* below = row + stride;
        uint8_t* even = window->sample + (2 * i) * kHalfPelWindowSize;
        uint8_t* odd = even + kHalfPelWindowSize;
        for (int32_t j = 0; j < kPositions; ++j) {
            // The last row and column also need their neighbours, so 20 positions read 21 x 21
            // reference samples.
            const int32_t a = row[j];
            const int32_t b = row[j + 1];
            const int32_t c = below[j];
            const int32_t d = below[j + 1];
            even[2 * j] = static_cast<uint8_t>(a);
            even[2 * j + 1] = static_cast<uint8_t>((a + b + 1) >> 1);
            odd[2 * j] = static_cast<uint8_t>((a + c + 1) >> 1);
            // Halves round up: 10, 13, 11 and 12 sum to 46, and 48 >> 2 gives 12.
            odd[2 * j + 1] = static_cast<uint8_t>((a + b + c + d + 2) >> 2);
        }
    }
}

int32_t Half_Pel_Sad(const uint8_t* source, const uint8_t* window_pos, int32_t source_stride, int32_t window_stride,
                     int32_t n) {
    int32_t sum = 0;
    for (int32_t y = 0; y < n; ++y) {
        const uint8_t* s = source + y * source_stride;
        const uint8_t* w = window_pos + 2 * y * window_stride;
        for (int32_t x = 0; x < n; ++x) {
            sum += std::abs(static_cast<int32_t>(s[x]) - static_cast<int32_t>(w[2 * x]));
        }
    }
    return sum;
}
