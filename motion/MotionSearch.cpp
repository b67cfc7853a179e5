// 16x16 luma motion search: early exit, integer descent, half-pixel refinement.
#include "motion/MotionSearch.h"

#include <cstdlib>

#include "api/EncoderContext.h"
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

// Window sample of source sample (0, 0) at step (0, 0): the window starts one
// reference sample up and left of the integer position, at twice the density.
constexpr int32_t kWindowOrigin = 2;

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

int32_t Block_Sad(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t n, const int16_t* abs_table) {
    int32_t sum = 0;
    for (int32_t y = 0; y < n; ++y) {
        const uint8_t* ra = a + y * stride;
        const uint8_t* rb = b + y * stride;
        for (int32_t x = 0; x < n; ++x) {
            sum += abs_table[static_cast<int32_t>(ra[x]) - static_cast<int32_t>(rb[x])];
        }
    }
    return sum;
}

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
            const int32_t a = row[j];
            const int32_t b = row[j + 1];
            const int32_t c = below[j];
            const int32_t d = below[j + 1];
            even[2 * j] = static_cast<uint8_t>(a);
            even[2 * j + 1] = static_cast<uint8_t>((a + b + 1) >> 1);
            odd[2 * j] = static_cast<uint8_t>((a + c + 1) >> 1);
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

void Copy_Half_Pel_Prediction(const uint8_t* window_pos, MacroblockPrediction* prediction) {
    for (int32_t b = 0; b < 4; ++b) {
        const int32_t c0 = (b & 1) * 8;
        const int32_t r0 = (b >> 1) * 8;
        for (int32_t i = 0; i < 8; ++i) {
            const uint8_t* w = window_pos + 2 * (r0 + i) * kHalfPelWindowSize + 2 * c0;
            for (int32_t j = 0; j < 8; ++j) {
                prediction->block[b][8 * i + j] = w[2 * j];
            }
        }
    }
}

namespace {

// The half-pixel stage around picture position (x, y), the integer result in
// rec, from the SADs of the eight steps in their order; predict(hx, hy) writes
// the prediction of the step chosen.
template <typename PredictFn>
void Refine_Half_Pel_With(const EncoderContext* ctx, MotionRecord* rec, int32_t x, int32_t y,
                          int32_t sads[kHalfPelSteps], PredictFn predict) {
    // A -1 step at the picture's first row or column would read outside it. The
    // +1 step is also refused one sample before the far edge, where it would
    // still be inside. The refused steps get a SAD that never wins.
    if (x == 0 || y == 0 || x + 17 >= ctx->width || y + 17 >= ctx->height) {
        uint32_t allowed = 0xFF;
        allowed &= y == 0 ? ~kUpperSteps : ~0u;
        allowed &= y + 17 >= ctx->height ? ~kLowerSteps : ~0u;
        allowed &= x == 0 ? ~kLeftSteps : ~0u;
        allowed &= x + 17 >= ctx->width ? ~kRightSteps : ~0u;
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

void Refine_Half_Pel(EncoderContext* ctx, int32_t block, const HalfPelWindow* window,
                     MacroblockPrediction* prediction) {
    // Only the macroblock vector is ever searched; records 1 to 4 carry no search result.
    if (block != 0) {
        return;
    }
    const uint8_t* source = ctx->currentSource->yPlane + ctx->lumaMbOffset[ctx->mb_y][ctx->mb_x];
    auto at = [window](int32_t hx, int32_t hy) {
        return window->sample + (kWindowOrigin + hy) * kHalfPelWindowSize + kWindowOrigin + hx;
    };
    int32_t sads[kHalfPelSteps];
    for (int32_t i = 0; i < kHalfPelSteps; ++i) {
        sads[i] = Half_Pel_Sad(source, at(kHalfStepX[i + 1], kHalfStepY[i + 1]), ctx->luma_stride,
                               kHalfPelWindowSize, 16);
    }
    MotionRecord* rec = &ctx->mb_info[ctx->mb_y][ctx->mb_x].record[0];
    Refine_Half_Pel_With(ctx, rec, 16 * ctx->mb_x + rec->mv_x, 16 * ctx->mb_y + rec->mv_y, sads,
                         [&](int32_t hx, int32_t hy) { Copy_Half_Pel_Prediction(at(hx, hy), prediction); });
}

int32_t Estimate_Motion(EncoderContext* ctx, int32_t* mode, MacroblockPrediction* prediction) {
    EncoderSetup* setup = ctx->setup;
    MotionRecord* rec = &ctx->mb_info[ctx->mb_y][ctx->mb_x].record[0];
    const int32_t stride = ctx->luma_stride;
    const int32_t range = ctx->search_range;
    const int32_t x0 = 16 * ctx->mb_x;
    const int32_t y0 = 16 * ctx->mb_y;
    const int32_t mb_offset = ctx->lumaMbOffset[ctx->mb_y][ctx->mb_x];
    const uint8_t* source = ctx->currentSource->yPlane + mb_offset;
    const uint8_t* reference = ctx->reference->yPlane + mb_offset;

    rec->half_x = 0;
    rec->half_y = 0;

    const MotionKernels& kernels = setup->motion_kernels;
    const SearchBounds bounds = Search_Bounds(x0, y0, range, ctx->width, ctx->height);
    const ZeroFirstResult searched =
        kernels.zero_first_search(source, reference, stride, bounds, ctx->sad_threshold, kZeroVectorBonus);
    if (searched.zero_sad < ctx->sad_threshold) {
        rec->mv_x = 0;
        rec->mv_y = 0;
        ctx->sad_sum += searched.zero_sad;
        setup->sad_count += 1;
        *mode = kMbNotCoded;
        return 0;
    }
    // Only a coded vector needs its predictor.
    Predict_Macroblock_Vector(ctx);
    const IntegerSearchResult& found = searched.found;
    rec->mv_x = found.dx;
    rec->mv_y = found.dy;
    rec->sad = found.sad;
    *mode = kMbCode;

    // The candidates are interpolated straight from the reference; they equal
    // the samples of the half-pixel window at the same steps. All eight are
    // taken at once: the steps refused at the picture edge still read inside
    // the border, and the refinement never looks at their SADs.
    const uint8_t* chosen = reference + found.dy * stride + found.dx;
    int32_t half_pel_sads[kHalfPelSteps];
    kernels.half_pel_sads_16x16(source, chosen, stride, half_pel_sads);
    Refine_Half_Pel_With(ctx, rec, x0 + found.dx, y0 + found.dy, half_pel_sads, [&](int32_t hx, int32_t hy) {
        kernels.half_pel_predict_16x16(chosen, stride, hx, hy, prediction);
    });
    return 0;
}

void Update_Sad_Threshold(EncoderContext* ctx) {
    int32_t threshold = ctx->sad_sum / (ctx->setup->sad_count + 1);
    if (threshold < kMinSadThreshold) {
        threshold = kMinSadThreshold;
    }
    if (threshold > kMaxSadThreshold) {
        threshold = kMaxSadThreshold;
    }
    ctx->sad_threshold = threshold;
    ctx->sad_sum = 0;
    ctx->setup->sad_count = 0;
}
