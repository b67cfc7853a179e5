// The rate-constrained search of the quality decisions: where it starts
// (zero, the predictor and the neighbours' vectors), that
// the descent and the half-pixel stage walk from there to the match, and
// the list of candidates it hands on.
#include <gtest/gtest.h>

#include <cmath>

#include "bitstream/CodeTables.h"
#include "encoder/MacroblockCoding.h"
#include "motion/MotionFixture.h"
#include "motion/RdMotionSearch.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kLambda = 16 * 9;  // about that of quantiser 10

// Smooth texture whose SAD surface has one minimum for small shifts.
int32_t Waves(int32_t x, int32_t y) {
    return static_cast<int32_t>(std::lround(128.0 + 60.0 * std::sin(2.0 * kPi * x / 48.0) +
                                            60.0 * std::sin(2.0 * kPi * y / 40.0 + 0.7)));
}

// Noise defined at every position, inside the picture or not.
int32_t Hashed_Noise(int32_t x, int32_t y) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<int32_t>(h & 0xFFu);
}

// The source is the reference moved by (vx, vy) half pixels: the sample at
// (x, y) is the reference's interpolated at (2x + vx, 2y + vy) / 2.
void Paint_Moved(const MotionFixture& f, const SampleFn& reference, int32_t vx, int32_t vy) {
    f.Paint(f.ctx->reference, 0, reference);
    f.Paint(f.ctx->currentSource, 0, [&](int32_t x, int32_t y) {
        const int32_t x1 = x + (vx >> 1), y1 = y + (vy >> 1);
        const int32_t hx = vx & 1, hy = vy & 1;
        const int32_t sum = reference(x1, y1) + reference(x1 + hx, y1) + reference(x1, y1 + hy) +
                            reference(x1 + hx, y1 + hy);
        return (sum + 2) >> 2;
    });
}

MotionCandidates Search(const MotionFixture& f, int32_t mb_x, int32_t mb_y) {
    f.ctx->mb_x = mb_x;
    f.ctx->mb_y = mb_y;
    return Rd_Estimate_Motion(f.ctx->setup->motion_kernels, &f.ctx->motion, Search_Place_Of(f.ctx.get()), 15, false,
                              kMvdBits.bits, kLambda);
}

int32_t Half_Pels_X(const MotionVector& v) { return 2 * v.mv_x + v.half_x; }
int32_t Half_Pels_Y(const MotionVector& v) { return 2 * v.mv_y + v.half_y; }

}  // namespace

// With no vector around it (the first picture's, all zero), the descent from
// the zero vector reaches the motion, whole or half pixels, and the first
// candidate is an exact match costing only its vector bits.
TEST(RdMotionSearch, WalksFromTheZeroVectorToTheMotion) {
    struct Case {
        int32_t vx, vy;  // half pixels
    };
    for (const Case& c : {Case{6, -4}, Case{-14, 10}, Case{7, -4}, Case{-9, 3}, Case{1, 1}}) {
        MotionFixture f;
        Paint_Moved(f, Waves, c.vx, c.vy);
        const MotionCandidates found = Search(f, 5, 4);
        ASSERT_GE(found.count, 1);
        EXPECT_EQ(Half_Pels_X(found.vector[0]), c.vx) << c.vx << "," << c.vy;
        EXPECT_EQ(Half_Pels_Y(found.vector[0]), c.vy) << c.vx << "," << c.vy;
        EXPECT_EQ(found.sad[0], 0);
        EXPECT_EQ(found.cost[0], kLambda * (kMvdBits.bits[(c.vx + 32) & 63] + kMvdBits.bits[(c.vy + 32) & 63]));
        EXPECT_EQ(f.Record(5, 4).sad, 0);
    }
}

// On noise no descent gets far: a distant motion is found only from a
// start that holds it, the left, upper or upper-right neighbour's vector in
// this picture.
TEST(RdMotionSearch, StartsFromTheNeighbours) {
    struct Case {
        const char* name;
        int32_t mb_x, mb_y;  // the record holding the motion
    };
    const Case cases[] = {{"left", 4, 4}, {"above", 5, 3}, {"above right", 6, 3}};
    for (const Case& c : cases) {
        MotionFixture f;
        Paint_Moved(f, Hashed_Noise, 2 * 9, 2 * -7);
        MotionRecord& holder = f.Record(c.mb_x, c.mb_y);
        holder.mv_x = 9;
        holder.mv_y = -7;
        const MotionCandidates found = Search(f, 5, 4);
        EXPECT_EQ(found.vector[0], (MotionVector{9, -7, 0, 0})) << c.name;
        EXPECT_EQ(found.sad[0], 0) << c.name;
    }
    MotionFixture f;
    Paint_Moved(f, Hashed_Noise, 2 * 9, 2 * -7);
    EXPECT_FALSE(Search(f, 5, 4).vector[0] == (MotionVector{9, -7, 0, 0})) << "found without a start";
}

// The candidates are distinct: the search's best, its whole-pixel vector,
// the predictor and the zero vector, each with its SAD and cost.
TEST(RdMotionSearch, HandsOnDistinctCandidatesWithTheirCosts) {
    MotionFixture f;
    Paint_Moved(f, Waves, 7, -3);
    // Left (3, 2) and above (4, 1) half pixels: the predictor is (3, 1).
    f.Record(4, 4) = MotionRecord{1, 1, 1, 0, 0, 0, 0, MB_INTER};
    f.Record(5, 3) = MotionRecord{2, 0, 0, 1, 0, 0, 0, MB_INTER};
    const MotionCandidates found = Search(f, 5, 4);
    const MotionRecord& rec = f.Record(5, 4);
    ASSERT_EQ(found.count, 4);
    EXPECT_EQ(Half_Pels_X(found.vector[0]), 7);
    EXPECT_EQ(Half_Pels_Y(found.vector[0]), -3);
    // The whole-pixel vector the half-pixel step was taken from.
    EXPECT_EQ(found.vector[1], (MotionVector{found.vector[0].mv_x, found.vector[0].mv_y, 0, 0}));
    EXPECT_EQ(rec.pred_x, 3);
    EXPECT_EQ(rec.pred_y, 1);
    EXPECT_EQ(found.vector[2], (MotionVector{1, 0, 1, 1}));
    EXPECT_EQ(found.vector[3], (MotionVector{0, 0, 0, 0}));
    for (int32_t n = 0; n < found.count; ++n) {
        const MotionVector& v = found.vector[n];
        const int32_t bits = kMvdBits.bits[(Half_Pels_X(v) - rec.pred_x + 32) & 63] +
                             kMvdBits.bits[(Half_Pels_Y(v) - rec.pred_y + 32) & 63];
        EXPECT_EQ(found.cost[n], 16 * found.sad[n] + kLambda * bits) << n;
        for (int32_t m = 0; m < n; ++m) EXPECT_FALSE(found.vector[m] == v) << m << " " << n;
    }
    EXPECT_LE(found.cost[0], found.cost[1]);
}
