// Forward DCT: exact results on known blocks, the rows-first order, stride
// independence, and agreement with a floating-point DCT on random blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "TransformFixture.h"
#include "transform/Fdct.h"
#include "transform/PreciseFdct.h"

namespace {

using Coefficients = std::array<int32_t, 64>;

// Returning the 64 entries by value lets two whole blocks be compared with one EXPECT_EQ. The
// array starts at zero, so an entry the transform failed to write would read as 0 and not as stack
// contents.
Coefficients Transform(const uint8_t* samples, int32_t stride) {
    Coefficients coef{};
    Fdct_Block(samples, coef.data(), stride);
    return coef;
}

// The stride spaces the rows of samples only. The prediction is 64 packed bytes, 8 to a row, even
// when the samples lie 24 or 384 bytes apart.
Coefficients Transform_Diff(const uint8_t* samples, const uint8_t* prediction, int32_t stride) {
    Coefficients coef{};
    Fdct_Diff_Block(samples, prediction, coef.data(), stride);
    return coef;
}

// 8 times the orthonormal 2-D DCT-II of an 8x8 block of signed inputs.
std::array<double, 64> Float_Dct(const std::array<int32_t, 64>& input) {
    const double pi = std::acos(-1.0);
    std::array<double, 64> out{};
    for (int32_t v = 0; v < 8; ++v) {
        for (int32_t u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int32_t y = 0; y < 8; ++y) {
                for (int32_t x = 0; x < 8; ++x) {
                    // The plain quadruple sum, with no fast factorisation or intermediate
                    // rounding, so it shares no error with the code under test. x and u run along
                    // a row, y and v down a column.
                    sum += input[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
                }
            }
            const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
            const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
            // The factor 0.25 * cu * cv makes the transform orthonormal and the 8 matches the
            // integer scale. A flat block of value 1 sums to 64, and 8 * 0.25 * 0.5 * 64 = 64, the
            // DC the flat-block test expects.
            out[8 * v + u] = 8.0 * 0.25 * cu * cv * sum;
        }
    }
    return out;
}

TEST(Fdct, FlatBlocksHaveOnlyTheirSumAsDc) {
    for (int32_t value : {0, 1, 128, 255}) {
        const std::vector<uint8_t> samples(64, static_cast<uint8_t>(value));
        const Coefficients coef = Transform(samples.data(), 8);
        EXPECT_EQ(coef[0], 64 * value) << "value " << value;
        for (int32_t i = 1; i < 64; ++i) EXPECT_EQ(coef[i], 0) << "value " << value << " entry " << i;
    }
    for (int32_t difference : {-255, -1, 1, 100, 255}) {
        // The base sits at the end of the byte range that leaves room for the difference: -255
        // gives prediction 255 and samples 0, while 100 gives prediction 0 and samples 100.
        // Neither cast wraps.
        const uint8_t base = difference < 0 ? 255 : 0;
        const std::vector<uint8_t> samples(64, static_cast<uint8_t>(base + difference));
        const std::vector<uint8_t> prediction(64, base);
        const Coefficients coef = Transform_Diff(samples.data(), prediction.data(), 8);
        EXPECT_EQ(coef[0], 64 * difference) << "difference " << difference;
        for (int32_t i = 1; i < 64; ++i) EXPECT_EQ(coef[i], 0) << "difference " << difference << " entry " << i;
    }
}

TEST(Fdct, ImpulseShowsRowsAreTransformedBeforeColumns) {
    std::vector<uint8_t> samples(64, 0);
    samples[0] = 255;
    const Coefficients coef = Transform(samples.data(), 8);
    // The exact edge value for k > 0 is 255 * sqrt(2) * cos(k * pi / 16), about 353.7 at k = 1,
    // where the integer transform gives 352. These numbers therefore pin its truncations, not the
    // ideal DCT.
    const int32_t edge[8] = {255, 352, 333, 299, 255, 199, 138, 70};
    for (int32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(coef[k], edge[k]) << "row 0, column " << k;
        EXPECT_EQ(coef[8 * k], edge[k]) << "column 0, row " << k;
    }
    // The impulse is symmetric about the diagonal, so an exact DCT gives both mirrored entries the
    // same value, about 415.9. They differ here only through truncation in each pass, and swapping
    // the pass order would swap 413 and 414.
    EXPECT_EQ(coef[8 * 1 + 3], 413);
    EXPECT_EQ(coef[8 * 3 + 1], 414);

    // Sample 0 against prediction 255: T is odd, so every entry negates.
    const std::vector<uint8_t> zeros(64, 0);
    std::vector<uint8_t> prediction(64, 0);
    prediction[0] = 255;
    const Coefficients negated = Transform_Diff(zeros.data(), prediction.data(), 8);
    for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(negated[i], -coef[i]) << "entry " << i;
}

TEST(Fdct, HorizontalRampFillsOnlyRowZero) {
    std::vector<uint8_t> samples(64);
    // Each row is 0, 16 .. 112 and sums to 448, so eight rows give the DC of 3584. Identical rows
    // leave nothing below row 0, and a ramp is antisymmetric about its mean, which makes the even
    // columns after the DC zero.
    for (int32_t i = 0; i < 64; ++i) samples[i] = static_cast<uint8_t>(16 * (i % 8));
    const Coefficients coef = Transform(samples.data(), 8);
    const int32_t row0[8] = {3584, -2312, 0, -232, 0, -80, 0, -16};
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(coef[k], row0[k]) << "column " << k;
    for (int32_t i = 8; i < 64; ++i) EXPECT_EQ(coef[i], 0) << "entry " << i;
}

TEST(Fdct, StrideOnlySelectsTheRows) {
    std::mt19937 rng = Seeded_Rng("Fdct.StrideOnlySelectsTheRows", 4101);
    std::uniform_int_distribution<int32_t> byte(0, 255);
    std::vector<uint8_t> narrow(8 * 24), wide(8 * 384), prediction(64);
    for (uint8_t& p : prediction) p = static_cast<uint8_t>(byte(rng));
    for (int32_t r = 0; r < 8; ++r) {
        // A single draw feeds both buffers, so the two 8x8 blocks hold the same samples.
        for (int32_t c = 0; c < 8; ++c) narrow[r * 24 + c] = wide[r * 384 + c] = static_cast<uint8_t>(byte(rng));
    }
    // Filler between the rows must not be read.
    for (int32_t r = 0; r < 8; ++r) {
        // The two fillers differ, so a read past column 7 would most likely make the results
        // disagree.
        for (int32_t c = 8; c < 24; ++c) narrow[r * 24 + c] = 0xAA;
        for (int32_t c = 8; c < 384; ++c) wide[r * 384 + c] = 0x55;
    }
    EXPECT_EQ(Transform(narrow.data(), 24), Transform(wide.data(), 384));
    EXPECT_EQ(Transform_Diff(narrow.data(), prediction.data(), 24),
              Transform_Diff(wide.data(), prediction.data(), 384));
}

// Every butterfly input, not just the impulse's first one, must carry its
// weight. The truncations, amplified by the large frequency-5 multiplier in
// both passes, put single entries up to about 40 away from the exact DCT; a
// wrong sign, pairing or multiplier is off by hundreds.
TEST(Fdct, RandomBlocksTrackTheExactDct) {
    std::mt19937 rng = Seeded_Rng("Fdct.RandomBlocksTrackTheExactDct", 4102);
    std::uniform_int_distribution<int32_t> byte(0, 255);
    double worst = 0.0;
    for (int32_t trial = 0; trial < 2000; ++trial) {
        // Odd trials use the difference form with a random prediction. Even trials use the plain
        // form, with the prediction left at 0 so that input equals the samples.
        const bool difference = (trial & 1) != 0;
        std::vector<uint8_t> samples(64), prediction(64);
        std::array<int32_t, 64> input{};
        for (int32_t i = 0; i < 64; ++i) {
            samples[i] = static_cast<uint8_t>(byte(rng));
            prediction[i] = static_cast<uint8_t>(difference ? byte(rng) : 0);
            input[i] = samples[i] - prediction[i];
        }
        const Coefficients coef =
            difference ? Transform_Diff(samples.data(), prediction.data(), 8) : Transform(samples.data(), 8);
        const std::array<double, 64> exact = Float_Dct(input);
        for (int32_t i = 0; i < 64; ++i) worst = std::max(worst, std::fabs(coef[i] - exact[i]));
        // worst carries over between trials, so the trial named in a failure is the first one to
        // cross the bound.
        ASSERT_LE(worst, 64.0) << "trial " << trial;
    }
    std::printf("largest deviation from the exact DCT: %.2f\n", worst);
}

// The rate-distortion decisions' transform stays within 1.5 units of the
// exact DCT where the specified one strays furthest: small residuals, full
// swings, extremes, and plain samples (no prediction).
TEST(PreciseFdct, StaysWithinUnitsOfTheExactDct) {
    std::mt19937 rng = Seeded_Rng("PreciseFdct.StaysWithinUnitsOfTheExactDct", 4103);
    struct Case {
        const char* name;
        int32_t sample_range;      // samples 128 - range .. 128 + range, or 0..255
        int32_t prediction_range;  // likewise; -1: no prediction
    };
    const Case cases[] = {
        {"small residual", 3, 3}, {"full swing", 128, 128}, {"samples only", 128, -1}, {"extremes", 0, 0}};
    for (const Case& c : cases) {
        // Reset for each case, so the printed figure belongs to that case alone.
        double worst = 0.0;
        for (int32_t trial = 0; trial < 1000; ++trial) {
            std::vector<uint8_t> samples(64 * 3), prediction(64);
            std::array<int32_t, 64> input{};
            for (int32_t i = 0; i < 64; ++i) {
                auto draw = [&](int32_t range) {
                    if (range == 0) return static_cast<int32_t>(rng() & 1) * 255;  // extremes: 0 or 255
                    // A range of 3 gives 125 to 131. A range of 128 reaches 256 before the clamp,
                    // so 255 comes up twice as often as any other value.
                    return std::clamp(128 + static_cast<int32_t>(rng() % (2 * range + 1)) - range, 0, 255);
                };
                const int32_t s = draw(c.sample_range);
                // Without a prediction nothing is drawn and zeros are subtracted, so plain samples
                // go through the same difference function.
                const int32_t p = c.prediction_range < 0 ? 0 : draw(c.prediction_range);
                // Samples are laid out at stride 24 while the prediction stays packed: i = 10 is
                // row 1, column 2, stored at 26.
                samples[(i / 8) * 24 + i % 8] = static_cast<uint8_t>(s);
                prediction[i] = static_cast<uint8_t>(p);
                input[i] = s - p;
            }
            Coefficients coef{};
            Precise_Fdct_Diff_Block(samples.data(), prediction.data(), coef.data(), 24);
            const std::array<double, 64> exact = Float_Dct(input);
            for (int32_t i = 0; i < 64; ++i) worst = std::max(worst, std::fabs(coef[i] - exact[i]));
            // Rounding to an integer alone can cost 0.5, which leaves about one unit for the
            // transform's internal error.
            ASSERT_LE(worst, 1.5) << c.name << ", trial " << trial;
        }
        std::printf("%s: largest deviation from the exact DCT %.3f\n", c.name, worst);
    }
}

}  // namespace
