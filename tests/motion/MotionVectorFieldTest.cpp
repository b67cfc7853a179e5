// Median vector predictor: candidates per block, INTER4V neighbours and
// the picture-edge rules.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "encoder/EncoderContext.h"
#include "motion/MotionVectorField.h"

namespace {

// One motion record given in half-pixel units.
struct RecordValue {
    int32_t col;
    int32_t row;
    // Index 0 holds the vector of the whole macroblock, 1 to 4 those of its four blocks.
    int32_t record;
    // In half pixels, so 7 means 3.5 pixels; Store splits it into a whole and a half part.
    int32_t vx;
    int32_t vy;
    int32_t mtype;  // written into record 0 only
};

// Splits each component so that 2 * whole + half gives it back. For example, vx = -5 becomes mv_x
// = -3 and half_x = 1, and vx = 7 becomes 3 and 1.
void Store(EncoderContext* ctx, const RecordValue& v) {
    MotionRecord& r = ctx->motion.mb_info[v.row][v.col].record[v.record];
    r.mv_x = v.vx >> 1;  // floor: the half step is then 0 or +1
    r.half_x = v.vx - 2 * r.mv_x;
    r.mv_y = v.vy >> 1;
    r.half_y = v.vy - 2 * r.mv_y;
    // Entries for records 1 to 4 carry a placeholder type of 0, which is dropped here.
    if (v.record == 0) r.Mtype = v.mtype;
}

struct Case {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    int32_t col;
    int32_t row;
    // 0 asks for the predictor of the whole macroblock, 1 to 4 for that of one block. The same
    // number selects the record the predictor is stored in.
    int32_t block;
    // Laid over the filler vectors in list order. A neighbour left out keeps the filler, so a case
    // lists whatever real vectors its result depends on.
    std::vector<RecordValue> records;
    int32_t px;
    int32_t py;
};

class PredictMotionVector : public ::testing::TestWithParam<Case> {};

// Fills the field with filler, overlays the case's records, then checks the predictor both as
// returned and as stored. The median is taken per component: (3, -2), (5, 0) and (-1, 4) give (3,
// 0), which is none of the three.
TEST_P(PredictMotionVector, GivesTheMedianOfTheRightCandidates) {
    const Case& c = GetParam();
    auto ctx = std::make_unique<EncoderContext>();
    ctx->geometry.mb_cols = 11;  // QCIF
    ctx->geometry.mb_rows = 9;
    // Every record holds a vector that no case expects, so that a wrong
    // candidate shows; the array reaches past the QCIF grid on purpose.
    for (int32_t row = 0; row < kMaxMbRows; row++) {
        for (int32_t col = 0; col < kMaxMbCols; col++) {
            // The filler is typed MB_INTER, so block vectors count only where a case sets
            // MB_INTER4V. In RightColumnUsesZeroForTheAboveRight, reading column 11 would give the
            // median of (5, 5), (3, -1) and (101, -101), which is (5, -1) instead of (3, 0).
            for (int32_t k = 0; k < 5; k++) Store(ctx.get(), {col, row, k, 101, -101, MB_INTER});
        }
    }
    // Must follow the fill, which would otherwise overwrite the case's vectors.
    for (const RecordValue& v : c.records) Store(ctx.get(), v);
    ctx->mb_x = c.col;
    ctx->mb_y = c.row;
    int32_t px = 0, py = 0;
    EXPECT_EQ(Predict_Motion_Vector(&ctx->motion, FieldPosition{c.col, c.row, ctx->geometry.mb_cols, ctx->gob_header_row != 0}, c.block, &px, &py), 0);
    EXPECT_EQ(px, c.px);
    EXPECT_EQ(py, c.py);
    // The predictor is also kept in the record of the block asked for, beside its vector.
    const MotionRecord& stored = ctx->motion.mb_info[c.row][c.col].record[c.block];
    EXPECT_EQ(stored.pred_x, c.px);
    EXPECT_EQ(stored.pred_y, c.py);
}

// Interior macroblock (4, 4) unless named otherwise.
const Case kCases[] = {
    {"FirstMacroblock", 0, 0, 0, {}, 0, 0},
    {"TopRowTakesTheLeftVector", 3, 0, 0, {{2, 0, 0, 7, -3, MB_INTER}}, 7, -3},
    {"LeftColumnUsesZeroForTheLeft", 0, 2, 0,
     {{0, 1, 0, 4, 6, MB_INTER}, {1, 1, 0, -2, 2, MB_INTER}}, 0, 2},
    {"RightColumnUsesZeroForTheAboveRight", 10, 1, 0,
     {{9, 1, 0, 5, 5, MB_INTER}, {10, 0, 0, 3, -1, MB_INTER}}, 3, 0},
    {"MedianPerComponent", 4, 4, 0,
     {{3, 4, 0, 3, -2, MB_INTER}, {4, 3, 0, 5, 0, MB_INTER}, {5, 3, 0, -1, 4, MB_INTER}}, 3, 0},
    {"NegativeHalfPixels", 4, 4, 0,
     {{3, 4, 0, -5, -1, MB_INTER}, {4, 3, 0, -3, -7, MB_INTER}, {5, 3, 0, 9, -4, MB_INTER}}, -3, -4},
    // An intra neighbour's macroblock vector is zero; its stale block
    // vectors (101, -101) must not be used.
    {"IntraNeighbourCountsAsZero", 4, 4, 0,
     {{3, 4, 0, 0, 0, MB_INTRA}, {4, 3, 0, 6, 6, MB_INTER}, {5, 3, 0, 8, -8, MB_INTER}}, 6, 0},
    {"Inter4vNeighboursGiveTheirBlockVectors", 4, 4, 0,
     {{3, 4, 0, -50, -50, MB_INTER4V}, {3, 4, 2, 8, 8, 0},
      {4, 3, 0, -50, -50, MB_INTER4V}, {4, 3, 3, 2, 2, 0},
      {5, 3, 0, -50, -50, MB_INTER4V}, {5, 3, 3, 4, -4, 0}}, 4, 2},
    {"Block1UsesTheMacroblockNeighbours", 4, 4, 1,
     {{3, 4, 0, 1, 1, MB_INTER}, {4, 3, 0, 2, 2, MB_INTER}, {5, 3, 0, 3, 3, MB_INTER}}, 2, 2},
    {"Block2UsesOwnBlock1AndTheAboveLowerRight", 4, 4, 2,
     {{4, 4, 1, 10, 0, 0}, {4, 3, 0, 0, 0, MB_INTER4V}, {4, 3, 4, -6, 6, 0}, {5, 3, 0, 2, 1, MB_INTER}}, 2, 1},
    {"Block2InTheTopRowCopiesOwnBlock1", 2, 0, 2,
     {{1, 0, 0, 20, 20, MB_INTER}, {2, 0, 1, 6, -2, 0}}, 6, -2},
    {"Block2InTheRightColumn", 10, 3, 2,
     {{10, 3, 1, 4, 4, 0}, {10, 2, 0, 2, -2, MB_INTER}}, 2, 0},
    {"Block3UsesTheLeftLowerRightAndOwnBlocks", 4, 4, 3,
     {{3, 4, 0, 0, 0, MB_INTER4V}, {3, 4, 4, 7, 1, 0}, {4, 4, 1, 3, 5, 0}, {4, 4, 2, -1, 9, 0}}, 3, 5},
    {"Block3InTheLeftColumn", 0, 4, 3, {{0, 4, 1, 4, 4, 0}, {0, 4, 2, -2, 8, 0}}, 0, 4},
    {"Block4UsesOnlyOwnBlocksInTheCorner", 0, 0, 4,
     {{0, 0, 3, 1, 1, 0}, {0, 0, 1, 5, -5, 0}, {0, 0, 2, 3, 9, 0}}, 3, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, PredictMotionVector, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
