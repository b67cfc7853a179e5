// Integer descent search with early exit, then half-pixel refinement.
#pragma once
#include <cstdint>

#include "motion/MotionKernels.h"
#include "motion/MotionVectorField.h"

struct MacroblockPrediction;

// The integer search of the macroblock right of the one searched last, taken
// before that one's half-pixel stage so that the two overlap, and what it
// was taken for: the next call uses it when it asks for just that search,
// and drops it otherwise.
struct SearchAhead {
    int32_t held;  // 0: none
    int32_t mb_x;
    int32_t mb_y;
    const uint8_t* source;
    const uint8_t* reference;
    int32_t threshold;
    SearchBounds bounds;
    ZeroFirstResult result;
};

// The early exit's state: the threshold of the picture being coded and the
// sums it is renewed from.
struct MotionSearchState {
    int32_t search_range;   // integer pixels each way, 0 to 15
    int32_t sad_threshold;  // a zero vector below it ends the search
    int32_t sad_sum;        // SADs of the macroblocks sent without coded blocks
    int32_t sad_count;      // and their number
    int32_t unrestricted;   // 1: vectors may leave the picture, within the
                            // long range around their predictor
    int32_t beyond_edges;   // 1: vectors of the default range may leave the
                            // picture (advanced prediction)
    // With beyond_edges: the half-pixel SADs of the four 8x8 blocks of the
    // macroblock searched last, at its integer vector, by step; their sums
    // are the 16x16 ones its refinement took, and its block search takes
    // them as they are.
    int32_t block_half_sads[kHalfPelSteps][4];
    SearchAhead ahead;
};

// The half-pixel values one vector component can take with unrestricted
// vectors, bounds included, given its predictor p (half pixels): within
// [-16, 15.5] pixels of a predictor in [-15.5, 16], otherwise from zero to
// 31.5 pixels on the predictor's side. Every one of them has an MVD code
// that a decoder turns back into it.
struct VectorRange {
    int32_t low;
    int32_t high;
};
VectorRange Unrestricted_Range(int32_t predictor);
// The integer vectors whose value lies in both ranges (the half-pixel stage
// then keeps to the ranges too).
SearchBounds Unrestricted_Bounds(VectorRange x, VectorRange y);
// The integer bounds narrowed to those of the ranges.
SearchBounds Intersect_Bounds(SearchBounds a, SearchBounds b);
// Bit i set when half-pixel step i (kHalfPelSteps order) from the integer
// vector (dx, dy) stays in the ranges.
uint32_t Steps_In_Range(int32_t dx, int32_t dy, VectorRange x, VectorRange y);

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
// half-pixel vector's luma prediction is written too. In the picture's own
// window it takes the integer search of the macroblock to the right ahead,
// for the next call: the pictures may not change until Update_Sad_Threshold
// starts the next one.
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
// The half-pixel values of the default range, [-16, 15.5] pixels.
constexpr VectorRange kDefaultRange{-32, 31};
// Advanced prediction: each of the four 8x8 luma blocks of the macroblock
// searched around the integer part of its vector (record 0): that centre,
// the eight integer positions one pixel around it and the eight half-pixel
// steps around the centre, within the range its codes allow: the default
// range, or with unrestricted vectors the long range around the block's own
// predictor (a block whose range does not hold the centre is searched around
// the nearest vector it holds). Fills records 1 to 4 (vectors and SADs), in
// block order, as the predictors of the later blocks need the earlier ones.
// Runs right after the macroblock's own search (Estimate_Motion with
// beyond_edges), whose block SADs it takes from the state.
void Search_Block_Vectors(const MotionKernels& kernels, const MotionSearchState& state, MotionField* field,
                          const SearchPlace& place);
