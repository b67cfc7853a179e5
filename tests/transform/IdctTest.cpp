// Inverse DCT and reconstruction: DC levels, rounding and saturation inside
// and beyond the clip table, the prediction rules, agreement with the exact
// inverse DCT, and every reduced form against the full one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "TransformFixture.h"
#include "transform/Idct.h"

namespace {

using Coefficients = std::array<int32_t, 64>;

constexpr int32_t kStride = 24;
constexpr int32_t kGuard = 0xA5;

// An 8x8 destination at kStride inside a buffer of guard bytes, so that a
// write outside the block shows.
struct Picture {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kStride * 10, kGuard);
    uint8_t* Block() { return bytes.data() + kStride + 8; }
    uint8_t At(int32_t r, int32_t c) { return Block()[r * kStride + c]; }
    void Fill(const uint8_t* prediction) {
        for (int32_t r = 0; r < 8; ++r) {
            for (int32_t c = 0; c < 8; ++c) Block()[r * kStride + c] = prediction[8 * r + c];
        }
    }
    bool Guards_Intact() {
        for (int32_t i = 0; i < static_cast<int32_t>(bytes.size()); ++i) {
            const int32_t r = i / kStride - 1;
            const int32_t c = i % kStride - 8;
            const bool inside = r >= 0 && r < 8 && c >= 0 && c < 8;
            if (!inside && bytes[i] != kGuard) return false;
        }
        return true;
    }
};

// What the macroblock coders do with a block: an intra one stands alone, a
// coded inter one is added to its prediction, an uncoded one is the prediction.
void Reconstruct_Block(const TransformKernels& kernels, int32_t intra, int32_t* block, const uint8_t* prediction,
                       uint8_t* dest, int32_t stride, int32_t pattern, int32_t coded) {
    if (intra == 1)
        Idct_Intra(kernels, block, dest, stride, pattern, 0);
    else if (coded != 0)
        Idct_Add(kernels, block, prediction, dest, stride, pattern, 0);
    else
        Copy_Prediction(prediction, dest, stride);
}

std::vector<uint8_t> Flat(int32_t value) {
    return std::vector<uint8_t>(64, static_cast<uint8_t>(value));
}

// Bits 8 + r and c for every non-zero entry (r, c), as the quantiser sets them.
int32_t Pattern_Of(const Coefficients& block) {
    int32_t pattern = 0;
    for (int32_t i = 0; i < 64; ++i) {
        if (block[i] != 0) pattern |= (1 << (8 + i / 8)) | (1 << (i % 8));
    }
    return pattern;
}

TEST(Idct, IntraDcOnlyGivesTheDcLevelEverywhere) {
    TransformContext tc;
    // INTRADC code, level every sample takes.
    const int32_t cases[][2] = {{1, 1}, {100, 100}, {254, 254}, {255, 128}};
    for (const auto& [code, level] : cases) {
        Coefficients block{};
        block[0] = code == 255 ? 1048576 : 8192 * code;
        Picture picture;
        Idct_Intra(tc.kernels, block.data(), picture.Block(), kStride, 0x101, 0);
        for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(picture.At(i / 8, i % 8), level) << "code " << code;
        EXPECT_TRUE(picture.Guards_Intact());
    }
}

// The residual reaches the samples as (DC + 4096) >> 13, rounded to nearest
// before saturation. Each case runs through the DC-only dispatch and through
// the full form (pattern claiming every row and column).
TEST(Idct, AddedResidualRoundsAndSaturates) {
    TransformContext tc;
    struct Case {
        int32_t prediction;
        int32_t dc;
        int32_t expected;
    };
    const Case cases[] = {
        {100, 29696, 104},    // qp 10, level +1: 29 * 1024
        {100, -29696, 96},    // level -1
        {2, -29696, 0},
        {253, 29696, 255},
        {250, 20 * 8192, 255},
        {3, -20 * 8192, 0},
        {0, 4096, 1},         // half a sample rounds up
        {0, 4095, 0},
        {10, -4096, 10},      // minus half a sample rounds up too
        {10, -4097, 9},
        {250, 1000 * 8192, 255},   // beyond the clip table's 383
        {3, -1000 * 8192, 0},      // beyond its -128
    };
    for (const Case& test : cases) {
        for (int32_t pattern : {0x101, 0xFFFF}) {
            Coefficients block{};
            block[0] = test.dc;
            Picture picture;
            const std::vector<uint8_t> prediction = Flat(test.prediction);
            Reconstruct_Block(tc.kernels, 0, block.data(), prediction.data(), picture.Block(), kStride, pattern, 1);
            for (int32_t i = 0; i < 64; ++i) {
                ASSERT_EQ(picture.At(i / 8, i % 8), test.expected)
                    << "prediction " << test.prediction << " dc " << test.dc << " pattern " << pattern;
            }
            EXPECT_TRUE(picture.Guards_Intact());
        }
    }
}

TEST(Idct, IntraSaturatesBeyondTheClipTable) {
    TransformContext tc;
    for (const auto& [dc, expected] : {std::pair{600 * 8192, 255}, std::pair{-600 * 8192, 0}}) {
        for (int32_t pattern : {0x101, 0xFFFF}) {
            Coefficients block{};
            block[0] = dc;
            Picture picture;
            Idct_Intra(tc.kernels, block.data(), picture.Block(), kStride, pattern, 0);
            for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(picture.At(i / 8, i % 8), expected) << "pattern " << pattern;
        }
    }
}

TEST(Idct, UncodedInterBlockIsThePredictionAndLeavesCoefficientsUnread) {
    TransformContext tc;
    std::vector<uint8_t> prediction(64);
    for (int32_t i = 0; i < 64; ++i) prediction[i] = static_cast<uint8_t>(3 * i + 7);
    Coefficients block;
    block.fill(0x12345678);
    const Coefficients untouched = block;
    Picture picture;
    Reconstruct_Block(tc.kernels, 0, block.data(), prediction.data(), picture.Block(), kStride, 0xFFFF, 0);
    for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(picture.At(i / 8, i % 8), prediction[i]) << "sample " << i;
    EXPECT_EQ(block, untouched);
    EXPECT_TRUE(picture.Guards_Intact());
}

TEST(Idct, IntraBlockIgnoresThePrediction) {
    TransformContext tc;
    Coefficients coefficients{};
    coefficients[0] = 8192 * 90;
    coefficients[1] = 5000;
    coefficients[8] = -7000;
    const int32_t pattern = Pattern_Of(coefficients);
    Picture direct;
    Coefficients block = coefficients;
    Idct_Intra(tc.kernels, block.data(), direct.Block(), kStride, pattern, 0);
    for (int32_t value : {0, 255}) {
        const std::vector<uint8_t> prediction = Flat(value);
        Picture picture;
        block = coefficients;
        Reconstruct_Block(tc.kernels, 1, block.data(), prediction.data(), picture.Block(), kStride, pattern, 0);
        EXPECT_EQ(picture.bytes, direct.bytes) << "prediction " << value;
    }
}

// The weights the quantiser applies, in raster order (1024 = 1.0).
constexpr int32_t kReconScale[64] = {
    1024, 1303, 1892, 738,  1024, 3711,  784,  871,  1303, 1659, 2408, 940,  1303, 4724,  998,  1108,
    1892, 2408, 3496, 1364, 1892, 6858,  1448, 1609, 738,  940,  1364, 532,  738,  2676,  565,  628,
    1024, 1303, 1892, 738,  1024, 3711,  784,  871,  3711, 4724, 6858, 2676, 3711, 13452, 2841, 3156,
    784,  998,  1448, 565,  784,  2841,  600,  667,  871,  1108, 1609, 628,  871,  3156,  667,  741,
};

// With those weights folded in, the shift-and-add transform must follow the
// exact inverse DCT of H.263 coefficients; its factors are up to about 2%
// off the cosines, hence the margin. This pins the 1-D butterfly and the
// row/column layout, which the reduced-form comparisons share and cannot
// check.
TEST(Idct, WeightedBlocksTrackTheExactInverseDct) {
    TransformContext tc;
    std::mt19937 rng = Seeded_Rng("Idct.WeightedBlocksTrackTheExactInverseDct", 4303);
    std::uniform_int_distribution<int32_t> level(-60, 60);
    std::uniform_int_distribution<int32_t> position(0, 63);
    const double pi = std::acos(-1.0);
    int32_t worst = 0;
    for (int32_t trial = 0; trial < 2000; ++trial) {
        int32_t coefficients[64] = {};
        for (int32_t n = 0; n < 1 + trial % 16; ++n) coefficients[position(rng)] = level(rng);
        Coefficients block{};
        for (int32_t i = 0; i < 64; ++i) block[i] = coefficients[i] * kReconScale[i];
        Picture picture;
        picture.Fill(Flat(128).data());
        Idct_Add(tc.kernels, block.data(), Flat(128).data(), picture.Block(), kStride, Pattern_Of(block), 0);
        for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                double sum = 0.0;
                for (int32_t i = 0; i < 64; ++i) {
                    const int32_t v = i / 8, u = i % 8;
                    const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
                    const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
                    sum += cu * cv * coefficients[i] * std::cos((2 * x + 1) * u * pi / 16) *
                           std::cos((2 * y + 1) * v * pi / 16);
                }
                const double exact = std::min(255.0, std::max(0.0, 128.0 + sum / 4));
                worst = std::max(worst, static_cast<int32_t>(std::lround(std::fabs(picture.At(y, x) - exact))));
            }
        }
        ASSERT_LE(worst, 5) << "trial " << trial;
    }
    std::printf("largest deviation from the exact inverse DCT: %d\n", worst);
}

// The block through the full form over all eight columns, into a picture
// holding the prediction (the adding form reads the prediction apart).
Picture Full_Form(Coefficients block, const std::vector<uint8_t>& prediction, bool adding) {
    Picture picture;
    picture.Fill(prediction.data());
    if (adding) {
        Idct_Add_C(block.data(), prediction.data(), picture.Block(), kStride);
    } else {
        Idct_Put_C(block.data(), picture.Block(), kStride);
    }
    return picture;
}

// The block through Idct_Add or Idct_Intra, which add the rounding bias.
Picture Dispatched(Coefficients block, int32_t pattern, const std::vector<uint8_t>& prediction, bool adding,
                   const TransformKernels& kernels) {
    Picture picture;
    picture.Fill(prediction.data());
    if (adding) {
        Idct_Add(kernels, block.data(), prediction.data(), picture.Block(), kStride, pattern, 0);
    } else {
        Idct_Intra(kernels, block.data(), picture.Block(), kStride, pattern, 0);
    }
    return picture;
}

std::vector<uint8_t> Random_Prediction(std::mt19937& rng) {
    std::uniform_int_distribution<int32_t> byte(0, 255);
    std::vector<uint8_t> prediction(64);
    for (uint8_t& p : prediction) p = static_cast<uint8_t>(byte(rng));
    return prediction;
}

// Coefficients this large reach well past -128..383 after the final shift,
// so saturation is exercised too; the sums still fit 32 bits.
std::uniform_int_distribution<int32_t> Coefficient_Range() {
    return std::uniform_int_distribution<int32_t>(-(1 << 22), 1 << 22);
}

// Random blocks of each reduced shape: the reduced form, the dispatch by
// pattern, and the full form over every column must all agree.
TEST(Idct, ReducedFormsEqualTheFullForm) {
    TransformContext tc;
    const TransformKernels& kernels = tc.kernels;
    std::mt19937 rng = Seeded_Rng("Idct.ReducedFormsEqualTheFullForm", 4301);
    std::uniform_int_distribution<int32_t> coefficient = Coefficient_Range();
    std::uniform_int_distribution<int32_t> coin(0, 2);

    // The writing forms ignore the prediction.
    using Reduced = void (*)(const TransformKernels&, int32_t*, const uint8_t*, uint8_t*, int32_t);
    struct Form {
        const char* name;
        Reduced reduced;
        bool adding;
        bool (*in_shape)(int32_t index);
    };
    const Form forms[] = {
        {"Idct_Dc_Only",
         [](const TransformKernels&, int32_t* b, const uint8_t*, uint8_t* d, int32_t s) { Idct_Dc_Only(b, d, s); },
         false, [](int32_t i) { return i == 0; }},
        {"Idct_Row0_Only",
         [](const TransformKernels&, int32_t* b, const uint8_t*, uint8_t* d, int32_t s) { Idct_Row0_Only(b, d, s); },
         false, [](int32_t i) { return i < 8; }},
        {"Idct_Column0_Only",
         [](const TransformKernels&, int32_t* b, const uint8_t*, uint8_t* d, int32_t s) {
             Idct_Column0_Only(b, d, s);
         },
         false, [](int32_t i) { return i % 8 == 0; }},
        {"Idct_Add_Dc_Only", Idct_Add_Dc_Only, true, [](int32_t i) { return i == 0; }},
        {"Idct_Add_Row0_Only", Idct_Add_Row0_Only, true, [](int32_t i) { return i < 8; }},
        {"Idct_Add_Column0_Only", Idct_Add_Column0_Only, true, [](int32_t i) { return i % 8 == 0; }},
    };
    for (const Form& form : forms) {
        for (int32_t trial = 0; trial < 3000; ++trial) {
            Coefficients block{};
            for (int32_t i = 0; i < 64; ++i) {
                // Some zeros inside the shape, so partial rows and columns occur.
                if (form.in_shape(i) && coin(rng) != 0) block[i] = coefficient(rng);
            }
            const std::vector<uint8_t> prediction = Random_Prediction(rng);
            const Picture full = Full_Form(block, prediction, form.adding);

            Picture reduced;
            reduced.Fill(prediction.data());
            Coefficients copy = block;
            form.reduced(kernels, copy.data(), prediction.data(), reduced.Block(), kStride);
            ASSERT_EQ(reduced.bytes, full.bytes) << form.name << " trial " << trial;
            ASSERT_TRUE(reduced.Guards_Intact()) << form.name;

            // Take the dispatcher's bias back out so that it sees the same block.
            const int32_t pattern = Pattern_Of(block) | (form.adding ? 0 : 0x101);
            copy = block;
            copy[0] -= 4096;
            ASSERT_EQ(Dispatched(copy, pattern, prediction, form.adding, kernels).bytes, full.bytes)
                << form.name << " trial " << trial << " pattern " << pattern;
        }
    }
}

// General sparse blocks: the full form's column mask may skip exactly the
// all-zero columns, and the adding form must still transform column 0 for
// the rounding bias when the pattern does not name it.
TEST(Idct, FullFormSkipsOnlyEmptyColumns) {
    TransformContext tc;
    const TransformKernels& kernels = tc.kernels;
    std::mt19937 rng = Seeded_Rng("Idct.FullFormSkipsOnlyEmptyColumns", 4302);
    std::uniform_int_distribution<int32_t> coefficient = Coefficient_Range();
    std::uniform_int_distribution<int32_t> position(0, 63);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        Coefficients block{};
        for (int32_t n = 0; n < 1 + trial % 12; ++n) block[position(rng)] = coefficient(rng);
        const int32_t pattern = Pattern_Of(block);
        const std::vector<uint8_t> prediction = Random_Prediction(rng);
        Coefficients biased = block;
        biased[0] += 4096;
        for (bool adding : {false, true}) {
            // Intra patterns always name the DC.
            const int32_t used = adding ? pattern : pattern | 0x101;
            ASSERT_EQ(Dispatched(block, used, prediction, adding, kernels).bytes,
                      Full_Form(biased, prediction, adding).bytes)
                << "trial " << trial << " adding " << adding << " pattern " << pattern;
        }
    }
}

}  // namespace
