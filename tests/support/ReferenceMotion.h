// Half-pixel interpolation written out as a window of the reference, the
// truth for the motion kernels that interpolate on the fly.
#pragma once
#include <cstdint>

// The reference around an integer position at half-pixel resolution.
constexpr int32_t kHalfPelWindowSize = 40;
struct HalfPelWindow {
    uint8_t sample[kHalfPelWindowSize * kHalfPelWindowSize];
};

// reference: the integer position; reads (-1, -1) to (19, 19) around it.
// Window sample (2i + a, 2j + b) is the interpolation at reference sample
// (j - 1, i - 1) plus half a sample right for b = 1 and down for a = 1.
void Build_Half_Pel_Window(const uint8_t* reference, int32_t stride, HalfPelWindow* window);
// Every second sample of every second window row against an n x n source block.
int32_t Half_Pel_Sad(const uint8_t* source, const uint8_t* window_pos, int32_t source_stride, int32_t window_stride,
                     int32_t n);
