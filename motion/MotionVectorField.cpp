// Median motion vector predictor of a macroblock or of one of its 8x8
// luma blocks, from the left, above and above-right candidates.
#include "motion/MotionVectorField.h"

namespace {

// Stores the predictor in the block's record.
MotionRecord& Predict(MotionField* field, FieldPosition at, int32_t block) {
    const int32_t x = at.mb_x;
    const int32_t y = at.mb_y;
    MacroblockInfo& current = field->mb_info[y][x];
    const bool left_outside = x == 0;
    // Above a GOB header counts as outside, as it does above the picture.
    const bool above_outside = y == 0 || at.after_gob_header;
    const bool above_right_outside = x + 1 >= at.mb_cols;
    const HalfPelVector zero{0, 0};

    // MV1 is on the left; neighbours outside the picture are never read.
    HalfPelVector mv1;
    if (block == 2) {
        mv1 = Half_Pel_Vector(current.record[1]);
    } else if (block == 4) {
        mv1 = Half_Pel_Vector(current.record[3]);
    } else {
        mv1 = left_outside ? zero : Lent_Vector(field->mb_info[y][x - 1], block == 3 ? 4 : 2);
    }

    // MV2 and MV3 lie above for the upper blocks, inside the macroblock for
    // the lower ones.
    HalfPelVector mv2, mv3;
    if (block >= 3) {
        mv2 = Half_Pel_Vector(current.record[1]);
        mv3 = Half_Pel_Vector(current.record[2]);
    } else if (above_outside) {
        mv2 = mv3 = mv1;
    } else {
        mv2 = Lent_Vector(field->mb_info[y - 1][x], block == 2 ? 4 : 3);
        mv3 = above_right_outside ? zero : Lent_Vector(field->mb_info[y - 1][x + 1], 3);
    }

    MotionRecord& target = current.record[block];
    target.pred_x = Median_Of_Three(mv1.x, mv2.x, mv3.x);
    target.pred_y = Median_Of_Three(mv1.y, mv2.y, mv3.y);
    return target;
}

}  // namespace

int32_t Predict_Motion_Vector(MotionField* field, FieldPosition at, int32_t block, int32_t* px, int32_t* py) {
    const MotionRecord& target = Predict(field, at, block);
    *px = target.pred_x;
    *py = target.pred_y;
    return 0;
}
