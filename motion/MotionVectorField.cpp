// Median motion vector predictor of a macroblock or of one of its 8x8
// luma blocks, from the left, above and above-right candidates.
#include "motion/MotionVectorField.h"

namespace {

// Stores the predictor in the block's record. Blocks 0 and 1 share the
// macroblock's neighbours; the others take some of their candidates from
// the blocks before them in the same macroblock.
MotionRecord& Predict(MotionField* field, FieldPosition at, int32_t block) {
    const int32_t x = at.mb_x;
    const int32_t y = at.mb_y;
    MacroblockInfo& current = field->mb_info[y][x];
    MotionRecord& target = current.record[block];
    if (block <= 1) {
        const HalfPelVector p = Upper_Left_Predictor(field, at);
        target.pred_x = p.x;
        target.pred_y = p.y;
        return target;
    }

    // MV1 is on the left; a neighbour outside the picture is never read.
    HalfPelVector mv1;
    if (block == 2) {
        mv1 = Half_Pel_Vector(current.record[1]);
    } else if (block == 4) {
        mv1 = Half_Pel_Vector(current.record[3]);
    } else {
        mv1 = x == 0 ? HalfPelVector{0, 0} : Lent_Vector(field->mb_info[y][x - 1], 4);
    }

    // MV2 and MV3 lie above for block 2 (above a GOB header counts as
    // outside, as it does above the picture), inside the macroblock for the
    // lower ones.
    HalfPelVector mv2, mv3;
    if (block >= 3) {
        mv2 = Half_Pel_Vector(current.record[1]);
        mv3 = Half_Pel_Vector(current.record[2]);
    } else if (y == 0 || at.after_gob_header) {
        mv2 = mv3 = mv1;
    } else {
        mv2 = Lent_Vector(field->mb_info[y - 1][x], 4);
        mv3 = x + 1 >= at.mb_cols ? HalfPelVector{0, 0} : Lent_Vector(field->mb_info[y - 1][x + 1], 3);
    }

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
