// Integer descent search with early exit, then half-pixel refinement.
#pragma once
#include <cstdint>

#include "motion/MotionKernels.h"

struct EncoderContext;
struct MacroblockPrediction;

// Decisions handed from the search to the macroblock coder.
constexpr int32_t kMbNotCoded = 1;
constexpr int32_t kMbCode = 99;

// Reference around the chosen integer position at half-pixel resolution.
constexpr int32_t kHalfPelWindowSize = 40;
struct HalfPelWindow {
    uint8_t sample[kHalfPelWindowSize * kHalfPelWindowSize];
};

// The vectors the integer search may reach from the block at (x0, y0),
// bounds included, with the block inside the picture.
SearchBounds Search_Bounds(int32_t x0, int32_t y0, int32_t range, int32_t width, int32_t height);
// mode receives kMbNotCoded (early exit) or kMbCode.
int32_t Estimate_Motion(EncoderContext* ctx, int32_t* mode, MacroblockPrediction* prediction);
// Renews sad_threshold from the previous inter picture's sums, then clears them.
void Update_Sad_Threshold(EncoderContext* ctx);

int32_t Block_Sad(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t n, const int16_t* abs_table);
// reference: the chosen integer position; reads (-1, -1) to (19, 19) around it.
void Build_Half_Pel_Window(const uint8_t* reference, int32_t stride, HalfPelWindow* window);
// Every second sample of every second window row against an n x n source block.
int32_t Half_Pel_Sad(const uint8_t* source, const uint8_t* window_pos, int32_t source_stride, int32_t window_stride,
                     int32_t n);
void Refine_Half_Pel(EncoderContext* ctx, int32_t block, const HalfPelWindow* window,
                     MacroblockPrediction* prediction);
void Copy_Half_Pel_Prediction(const uint8_t* window_pos, MacroblockPrediction* prediction);
