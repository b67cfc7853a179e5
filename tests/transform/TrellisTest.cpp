// The trellis quantiser against an exhaustive search over the same level
// choices, its reported costs against costs recomputed with the
// coefficient coder's own TCOEF codes, and the truncation estimate; the
// seed is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "support/TestSupport.h"
#include "bitstream/CoefficientCoder.h"
#include "transform/Quantise.h"
#include "transform/Trellis.h"
#include "transform/TransformFixture.h"

namespace {

// An encoder's tables, and a quantiser, scan start and lambda per trial.
class Trellis : public ::testing::Test {
protected:
    EncoderParams params = Default_Params(1);
    ContextPtr ctx = Make_Context(&params);
    const EncoderSetup* s = ctx->setup;
    const TrellisTables tables{kZigzag, kTcoefBits.both, kQuantRecip, kScanTables.scan_position,
                               s->transform_kernels.rd_scan};
    std::mt19937 rng = Seeded_Rng(::testing::UnitTest::GetInstance()->current_test_info()->name(), 20261224u);
    int32_t qp = 1;
    int32_t first = 0;
    int64_t lambda = 0;

    // lambda is the quality decisions' own, times 0, 1 or 2 when `vary`.
    void Next_Trial(int32_t trial, bool vary) {
        qp = 1 + static_cast<int32_t>(rng() % 31);
        first = trial & 1;
        lambda = int64_t{64} * 85 * qp * qp / 100;
        if (vary) lambda *= static_cast<int64_t>(rng() % 3);
    }
};

int64_t Reconstruction(int32_t level, int32_t qp) {
    return 8 * (int64_t{qp} * (2 * level + 1) - ((qp & 1) == 0 ? 1 : 0));
}

// Distortion plus lambda times the TCOEF bits of levels (raster order),
// scan positions first..63, the codes taken from the coefficient coder.
int64_t Cost_Of(const std::vector<int32_t>& coef, const int32_t* levels, int32_t first, int32_t qp, int64_t lambda,
                const EncoderContext&, int32_t* bits_out = nullptr) {
    const uint8_t* zigzag = kZigzag;
    int64_t distortion = 0;
    int32_t bits = 0;
    int32_t last = -1;
    for (int32_t k = first; k < 64; k++)
        if (levels[zigzag[k]] != 0) last = k;
    int32_t run = 0;
    for (int32_t k = first; k < 64; k++) {
        const int32_t p = zigzag[k];
        const int64_t a = coef[p] < 0 ? -int64_t{coef[p]} : coef[p];
        const int32_t level = levels[p];
        if (level == 0) {
            distortion += a * a;
            run++;
            continue;
        }
        EXPECT_EQ(level < 0, coef[p] < 0) << "a level takes the sign of its coefficient";
        const int32_t magnitude = level < 0 ? -level : level;
        const int64_t d = a - Reconstruction(magnitude, qp);
        distortion += d * d;
        uint32_t code = 0;
        int32_t length = 0;
        if (k == last)
            Tcoef_Code(1, run, level, &code, &length);
        else
            Tcoef_Code(0, run, level, &code, &length);
        bits += length;
        run = 0;
    }
    if (bits_out) *bits_out = bits;
    return distortion + lambda * bits;
}

// Sparse blocks: a few coefficients of every size, the rest small enough
// to stay 0 or just above the candidate threshold.
std::vector<int32_t> Sparse_Block(std::mt19937& rng, int32_t qp, int32_t count) {
    std::vector<int32_t> coef(64, 0);
    for (int32_t& c : coef) c = static_cast<int32_t>(rng() % (8 * qp + 1)) - 4 * qp;
    for (int32_t n = 0; n < count; n++) {
        const int32_t scale = (rng() & 3) == 0 ? 2000 : 40 * qp;
        coef[rng() % 64] = static_cast<int32_t>(rng() % (2 * scale + 1)) - scale;
    }
    return coef;
}

// Blocks at the break-even of the all-zero choice: a few coefficients of
// 1.5 to 3 qp on the H.263 scale, around the least that is weighed, where
// one level barely pays for its code and the runs between them decide.
std::vector<int32_t> Marginal_Block(std::mt19937& rng, int32_t qp, int32_t count) {
    std::vector<int32_t> coef(64, 0);
    for (int32_t n = 0; n < count; n++) {
        const int32_t a = 12 * qp + static_cast<int32_t>(rng() % (12 * qp + 1));
        coef[rng() % 64] = (rng() & 1) != 0 ? a : -a;
    }
    return coef;
}

}  // namespace

TEST_F(Trellis, FindsTheLeastCostOfEveryLevelChoice) {
    for (int32_t trial = 0; trial < 600; trial++) {
        Next_Trial(trial, true);
        const int32_t count = 1 + static_cast<int32_t>(rng() % 4);
        const std::vector<int32_t> coef =
            trial % 3 == 2 ? Marginal_Block(rng, qp, 2 * count) : Sparse_Block(rng, qp, count);
        // The choices the trellis weighs: 0 and, above 1.75 qp (14 qp
        // here), the truncated level (level 1 up to 2 qp), and
        // below a truncated 3 the level below it. The truncation is the
        // quantiser's own, by reciprocal, which at some quantisers falls one
        // short just at a multiple of 16 qp.
        std::vector<int32_t> positions;
        std::vector<std::vector<int32_t>> choices;
        for (int32_t k = first; k < 64; k++) {
            const int32_t p = kZigzag[k];
            const int64_t a = coef[p] < 0 ? -int64_t{coef[p]} : coef[p];
            int64_t top = (a * kQuantRecip[qp]) >> 20;
            if (a <= 14 * qp) continue;
            if (top == 0) top = 1;
            if (top > 127) top = 127;
            positions.push_back(p);
            std::vector<int32_t> c{0};
            for (int64_t l = top; l >= 1 && l >= (top <= 2 ? top - 1 : top); l--) c.push_back(static_cast<int32_t>(coef[p] < 0 ? -l : l));
            choices.push_back(c);
        }
        ASSERT_LE(positions.size(), 10u);
        int64_t best = INT64_MAX;
        std::vector<size_t> pick(positions.size(), 0);
        for (;;) {
            int32_t levels[64] = {0};
            for (size_t i = 0; i < positions.size(); i++) levels[positions[i]] = choices[i][pick[i]];
            best = std::min(best, Cost_Of(coef, levels, first, qp, lambda, *ctx));
            size_t i = 0;
            while (i < pick.size() && ++pick[i] == choices[i].size()) pick[i++] = 0;
            if (i == pick.size()) break;
        }
        int32_t levels[64];
        const TrellisResult r = Trellis_Quantise(coef.data(), first, 64, qp, lambda, tables, levels);
        int32_t bits = 0;
        // The least cost, but for blocks left all zeros by the shortcut,
        // which may give up at most one lambda.
        if (r.raster != 0 || r.cost != r.zero_cost) {
            ASSERT_EQ(r.cost, best) << "trial " << trial << " qp " << qp << " lambda " << lambda;
        } else {
            ASSERT_GE(r.cost, best) << "trial " << trial;
            ASSERT_LE(r.cost, best + lambda) << "trial " << trial << " qp " << qp << " lambda " << lambda;
        }
        ASSERT_EQ(Cost_Of(coef, levels, first, qp, lambda, *ctx, &bits), r.cost) << "trial " << trial;
        ASSERT_EQ(bits, r.bits);
        int32_t zeros[64] = {0};
        ASSERT_EQ(r.zero_cost, Cost_Of(coef, zeros, first, qp, lambda, *ctx));
        uint64_t raster = 0;
        for (int32_t p = 0; p < 64; p++)
            if (levels[p] != 0) raster |= 1ull << p;
        ASSERT_EQ(r.raster, raster);
    }
}

TEST_F(Trellis, EstimateIsTheTruncationQuantiserAndNeverBeatsTheTrellis) {
    for (int32_t trial = 0; trial < 2000; trial++) {
        Next_Trial(trial, false);
        const int32_t end = trial % 7 == 0 ? 17 : (trial % 3 == 0 ? 64 : 63);
        std::vector<int32_t> coef(64);
        const int32_t scale = trial % 5 == 0 ? 32767 : 60 * qp;
        for (int32_t& c : coef) c = static_cast<int32_t>(rng() % (2 * scale + 1)) - scale;
        if (trial % 11 == 0) coef.assign(64, trial & 2 ? 32767 : -32767);  // escapes, levels clamped to 127

        int32_t estimated[64], trellis[64];
        const TrellisResult e = Estimate_Quantise(coef.data(), first, end, qp, lambda, tables, estimated);
        const TrellisResult t = Trellis_Quantise(coef.data(), first, end, qp, lambda, tables, trellis);
        // The estimate's levels are what the quantiser codes: truncation,
        // clamped to 127, none at or past end.
        const uint32_t recip = static_cast<uint32_t>(kQuantRecip[qp]);
        for (int32_t k = 0; k < 64; k++) {
            const int32_t p = kZigzag[k];
            const uint32_t a = coef[p] < 0 ? 0u - static_cast<uint32_t>(coef[p]) : static_cast<uint32_t>(coef[p]);
            int32_t level = std::min(static_cast<int32_t>((a * recip) >> 20), 127);
            if (k < first || k >= end) level = 0;
            ASSERT_EQ(estimated[p], coef[p] < 0 ? -level : level) << "trial " << trial << " k " << k;
            if (k < first || k >= end) {
                ASSERT_EQ(trellis[p], 0);
            }
        }
        ASSERT_EQ(e.cost, Cost_Of(coef, estimated, first, qp, lambda, *ctx)) << "trial " << trial;
        ASSERT_EQ(t.cost, Cost_Of(coef, trellis, first, qp, lambda, *ctx)) << "trial " << trial;
        ASSERT_LE(t.cost, e.cost) << "trial " << trial;
        ASSERT_LE(t.cost, t.zero_cost);
        ASSERT_EQ(e.zero_cost, t.zero_cost);
    }
}
