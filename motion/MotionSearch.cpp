// 16x16 luma motion search: early exit, integer descent, half-pixel refinement.
#include "motion/MotionSearch.h"

#include <climits>

#include "motion/MotionKernels.h"
#include "motion/MotionVectorField.h"
#include "motion/Prediction.h"

namespace {

constexpr int32_t kZeroVectorBonus = 100;
constexpr int32_t kMinSadThreshold = 200;
constexpr int32_t kMaxSadThreshold = 800;
// The half-pixel steps in the order of the refinement: entry i + 1 is step
// i, entry 0 no step.
constexpr int8_t kHalfStepX[kHalfPelSteps + 1] = {0, -1, 0, 1, -1, 1, -1, 0, 1};
constexpr int8_t kHalfStepY[kHalfPelSteps + 1] = {0, -1, -1, -1, 0, 0, 1, 1, 1};
// The steps, by bit i, that leave the integer position upwards, downwards,
// to the left and to the right.
constexpr uint32_t kUpperSteps = 0x07;
constexpr uint32_t kLowerSteps = 0xE0;
constexpr uint32_t kLeftSteps = 0x29;
constexpr uint32_t kRightSteps = 0x94;

}  // namespace

// The vectors the integer search may reach from the block at (x0, y0),
// bounds included: the block stays inside the picture, as unrestricted
// vectors are refused at creation, so the half-pixel window stays inside the
// 16-sample border.
SearchBounds Search_Bounds(int32_t x0, int32_t y0, int32_t range, int32_t width, int32_t height) {
    SearchBounds b;
    b.dx_min = x0 - range > 0 ? -range : -x0;
    b.dx_max = x0 + range < width - 16 ? range : width - 16 - x0;
    b.dy_min = y0 - range > 0 ? -range : -y0;
    b.dy_max = y0 + range < height - 16 ? range : height - 16 - y0;
    return b;
}

namespace {

// The half-pixel stage around picture position (x, y), the integer result in
// rec, from the SADs of the eight steps in their order; predict(hx, hy) writes
// the prediction of the step chosen.
template <typename PredictFn>
void Refine_Half_Pel_With(int32_t width, int32_t height, MotionRecord* rec, int32_t x, int32_t y,
                          int32_t sads[kHalfPelSteps], PredictFn predict) {
    // A -1 step at the picture's first row or column would read outside it. The
    // +1 step is also refused one sample before the far edge, where it would
    // still be inside. The refused steps get a SAD that never wins.
    if (x == 0 || y == 0 || x + 17 >= width || y + 17 >= height) {
        uint32_t allowed = 0xFF;
        allowed &= y == 0 ? ~kUpperSteps : ~0u;
        allowed &= y + 17 >= height ? ~kLowerSteps : ~0u;
        allowed &= x == 0 ? ~kLeftSteps : ~0u;
        allowed &= x + 17 >= width ? ~kRightSteps : ~0u;
        for (int32_t i = 0; i < kHalfPelSteps; ++i) sads[i] = ((allowed >> i) & 1u) != 0 ? sads[i] : INT32_MAX;
    }
    // All eight in their order, with selects rather than branches: which
    // step wins is data-dependent.
    int32_t best = rec->sad;
    int32_t best_step = -1;
#pragma GCC unroll 8
    for (int32_t i = 0; i < kHalfPelSteps; ++i) {
        const bool better = sads[i] < best;
        best = better ? sads[i] : best;
        best_step = better ? i : best_step;
    }
    const int32_t best_hx = kHalfStepX[best_step + 1];
    const int32_t best_hy = kHalfStepY[best_step + 1];
    rec->half_x = best_hx;
    rec->half_y = best_hy;
    rec->sad = best;
    if (best_hx != 0 || best_hy != 0) {
        predict(best_hx, best_hy);
    }
}

}  // namespace

void Refine_Half_Pel(const MotionKernels& kernels, const uint8_t* source, const uint8_t* chosen, int32_t stride,
                     int32_t x, int32_t y, int32_t width, int32_t height, MotionRecord* rec,
                     MacroblockPrediction* prediction) {
    // All eight are taken at once: the steps refused at the picture edge still
    // read inside the border, and the refinement never looks at their SADs.
    int32_t sads[kHalfPelSteps];
    kernels.half_pel_sads_16x16(source, chosen, stride, sads);
    Refine_Half_Pel_With(width, height, rec, x, y, sads, [&](int32_t hx, int32_t hy) {
        kernels.half_pel_predict_16x16(chosen, stride, hx, hy, prediction);
    });
}

int32_t Estimate_Motion(const MotionKernels& kernels, MotionSearchState* state, MotionField* field,
                        const SearchPlace& place, int32_t* mode, MacroblockPrediction* prediction) {
    MotionRecord* rec = &field->mb_info[place.at.mb_y][place.at.mb_x].record[0];
    const int32_t stride = place.stride;
    const int32_t x0 = 16 * place.at.mb_x;
    const int32_t y0 = 16 * place.at.mb_y;
    const uint8_t* source = place.source;
    const uint8_t* reference = place.reference;

    rec->half_x = 0;
    rec->half_y = 0;

    const SearchBounds bounds = Search_Bounds(x0, y0, state->search_range, place.width, place.height);
    const ZeroFirstResult searched =
        kernels.zero_first_search(source, reference, stride, bounds, state->sad_threshold, kZeroVectorBonus);
    if (searched.zero_sad < state->sad_threshold) {
        rec->mv_x = 0;
        rec->mv_y = 0;
        state->sad_sum += searched.zero_sad;
        state->sad_count += 1;
        *mode = kMbNotCoded;
        return 0;
    }
    // Only a coded vector needs its predictor.
    Predict_Macroblock_Vector(field, place.at);
    const IntegerSearchResult& found = searched.found;
    rec->mv_x = found.dx;
    rec->mv_y = found.dy;
    rec->sad = found.sad;
    *mode = kMbCode;

    // The candidates are interpolated straight from the reference.
    Refine_Half_Pel(kernels, source, reference + found.dy * stride + found.dx, stride, x0 + found.dx, y0 + found.dy,
                    place.width, place.height, rec, prediction);
    return 0;
}

void Update_Sad_Threshold(MotionSearchState* state) {
    int32_t threshold = state->sad_sum / (state->sad_count + 1);
    if (threshold < kMinSadThreshold) {
        threshold = kMinSadThreshold;
    }
    if (threshold > kMaxSadThreshold) {
        threshold = kMaxSadThreshold;
    }
    state->sad_threshold = threshold;
    state->sad_sum = 0;
    state->sad_count = 0;
}
