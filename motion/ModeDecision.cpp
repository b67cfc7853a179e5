// INTER / INTER4V / INTRA decision from the search error and the source activity.
#include "motion/ModeDecision.h"

#include <cstdlib>

#include "api/EncoderContext.h"
#include "motion/MotionVectorField.h"

namespace {

// Below this matching error the macroblock is INTER without looking at the source.
constexpr int32_t kNoModeSad = 500;
// INTER4V must beat the macroblock vector's error by more than this.
constexpr int32_t kInter4vMargin = 200;
// INTRA must have an activity more than this below the best inter error.
constexpr int32_t kIntraMargin = 500;

}  // namespace

int32_t Decide_MB_Mode(EncoderContext* ctx, const uint8_t* source) {
    MotionRecord* rec = ctx->mb_info[ctx->mb_y][ctx->mb_x].record;
    if (rec[0].sad < kNoModeSad) {
        rec[0].Mtype = MB_INTER;
        ctx->setup->nomode_savings += 1;
        return 0;
    }

    const int32_t stride = ctx->luma_stride;
    int32_t sum = 0;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            sum += source[y * stride + x];
        }
    }
    const int32_t mean = sum >> 8;  // rounded down
    int32_t activity = 0;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            activity += std::abs(static_cast<int32_t>(source[y * stride + x]) - mean);
        }
    }

    rec[0].Mtype = MB_INTER;
    int32_t error = rec[0].sad;
    if (ctx->advanced_prediction != 0) {
        const int32_t sad4 = rec[1].sad + rec[2].sad + rec[3].sad + rec[4].sad;
        if (sad4 < error - kInter4vMargin) {
            rec[0].Mtype = MB_INTER4V;
        }
        if (sad4 < error) {
            error = sad4;
        }
    }
    if (activity < error - kIntraMargin) {
        rec[0].Mtype = MB_INTRA;
    }
    return 0;
}
