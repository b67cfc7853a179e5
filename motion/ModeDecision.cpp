// INTER / INTER4V / INTRA decision from the search error and the source activity.
#include "motion/ModeDecision.h"

namespace {

// Below this matching error the macroblock is INTER without looking at the source.
constexpr int32_t kNoModeSad = 500;
// INTER4V must beat the macroblock vector's error by more than this.
constexpr int32_t kInter4vMargin = 200;
// INTRA must have an activity more than this below the best inter error.
constexpr int32_t kIntraMargin = 500;

}  // namespace

int32_t Decide_MB_Mode(const MotionRecord rec[5], const uint8_t* source, int32_t stride, Activity16x16Fn activity,
                       int32_t advanced_prediction, int32_t* nomode_savings) {
    if (rec[0].sad < kNoModeSad) {
        *nomode_savings += 1;
        return MB_INTER;
    }
    int32_t type = MB_INTER;
    int32_t error = rec[0].sad;
    if (advanced_prediction != 0) {
        const int32_t sad4 = rec[1].sad + rec[2].sad + rec[3].sad + rec[4].sad;
        if (sad4 < error - kInter4vMargin) type = MB_INTER4V;
        if (sad4 < error) error = sad4;
    }
    if (activity(source, stride) < error - kIntraMargin) type = MB_INTRA;
    return type;
}
