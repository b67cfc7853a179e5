// Integer descent search with early exit, then half-pixel refinement.
#pragma once
#include <cstdint>

#include "motion/MotionKernels.h"
#include "motion/MotionVectorField.h"

struct MacroblockPrediction;

// The early exit's state: the threshold of the picture being coded and the
// sums it is renewed from.
struct MotionSearchState {
    int32_t search_range;   // integer pixels each way, 0 to 15
    int32_t sad_threshold;  // a zero vector below it ends the search
    int32_t sad_sum;        // SADs of the macroblocks sent without coded blocks
    int32_t sad_count;      // and their number
};

// One macroblock's search: its source and reference luma (top-left sample,
// one stride) in a width x height picture, and its place in the field.
struct SearchPlace {
    const uint8_t* source;
    const uint8_t* reference;
    int32_t stride;
    int32_t width;
    int32_t height;
    FieldPosition at;
};

// Decisions handed from the search to the macroblock coder.
constexpr int32_t kMbNotCoded = 1;
constexpr int32_t kMbCode = 99;

// The vectors the integer search may reach from the block at (x0, y0),
// bounds included, with the block inside the picture.
SearchBounds Search_Bounds(int32_t x0, int32_t y0, int32_t range, int32_t width, int32_t height);
// The vector of the macroblock into its record 0, with its predictor when
// it is coded; mode receives kMbNotCoded (early exit) or kMbCode. A
// half-pixel vector's luma prediction is written too.
int32_t Estimate_Motion(const MotionKernels& kernels, MotionSearchState* state, MotionField* field,
                        const SearchPlace& place, int32_t* mode, MacroblockPrediction* prediction);
// The half-pixel stage around the integer result in rec, found at picture
// position (x, y) of a width x height picture, whose reference block is
// `chosen`: the best of the eight steps that stay inside the picture, where
// one beats rec->sad; its prediction goes into the four luma blocks.
void Refine_Half_Pel(const MotionKernels& kernels, const uint8_t* source, const uint8_t* chosen, int32_t stride,
                     int32_t x, int32_t y, int32_t width, int32_t height, MotionRecord* rec,
                     MacroblockPrediction* prediction);
// Renews sad_threshold from the previous inter picture's sums, then clears them.
void Update_Sad_Threshold(MotionSearchState* state);
