// Quantisation and coefficient coding: TCOEF codes and escapes, quantiser
// thresholds and clamping, reconstruction weights by position, the INTRADC
// rule, the coefficient limit and the held-pair LAST coding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "TransformFixture.h"
#include "bitstream/CoefficientCoder.h"
#include "support/ReferenceCoding.h"
#include "transform/TransformKernels.h"

namespace {

using Coefficients = std::array<int32_t, 64>;

// Raster index of each zig-zag scan position.
constexpr int32_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Reconstruction weights in raster order (1024 = 1.0).
constexpr int32_t kReconScale[64] = {
    1024, 1303, 1892, 738,  1024, 3711,  784,  871,  1303, 1659, 2408, 940,  1303, 4724,  998,  1108,
    1892, 2408, 3496, 1364, 1892, 6858,  1448, 1609, 738,  940,  1364, 532,  738,  2676,  565,  628,
    1024, 1303, 1892, 738,  1024, 3711,  784,  871,  3711, 4724, 6858, 2676, 3711, 13452, 2841, 3156,
    784,  998,  1448, 565,  784,  2841,  600,  667,  871,  1108, 1609, 628,  871,  3156,  667,  741,
};

// Codes are compared as the bit strings they put in the stream.
std::string Bits(const Code& c) {
    std::string bits;
    for (int32_t i = c.length - 1; i >= 0; --i) bits += ((c.code >> i) & 1) ? '1' : '0';
    return bits;
}

std::string Strip(std::string text) {
    std::string bits;
    for (char ch : text) {
        if (ch != ' ') bits += ch;
    }
    return bits;
}

// The plain kernels and the coefficient limit of inter blocks.
struct QuantiseContext : TransformContext {
    int32_t coefficient_limit = 63;
};

struct Quantised {
    Coefficients block;
    std::vector<Code> codes;
    int32_t pattern;
    int32_t coded;
};

// One block through the encoder's block coder.
Quantised Quantise(const Coefficients& input, int32_t intra, int32_t qp, const QuantiseContext& qc) {
    const CodedBlock coded = Code_Block_As_Encoder(qc.kernels, input.data(), intra, qp, qc.coefficient_limit);
    Quantised out{};
    std::copy(coded.block.begin(), coded.block.end(), out.block.begin());
    out.codes = coded.codes;
    out.pattern = coded.pattern;
    out.coded = coded.coded;
    return out;
}

std::string Last1_Bits(int32_t run, int32_t level, const QuantiseContext&) {
    uint32_t code;
    int32_t length;
    Tcoef_Code(1, run, level, &code, &length);
    return Bits(Code{code, length});
}

int32_t Flags(int32_t raster) {
    return (1 << (8 + raster / 8)) | (1 << (raster % 8));
}

TEST(Quantise, TcoefCodesAndEscapes) {
    QuantiseContext qc;
    struct Case {
        int32_t last;
        int32_t run;
        int32_t level;
        const char* bits;
    };
    const Case cases[] = {
        {0, 0, 1, "10 0"},
        {0, 0, -1, "10 1"},
        {0, 26, 1, "0000 0101 0111 0"},
        {0, 26, -1, "0000 0101 0111 1"},
        {0, 27, 1, "0000011 0 011011 00000001"},   // run beyond the table
        {0, 0, 13, "0000011 0 000000 00001101"},   // level beyond run 0's 12
        {0, 10, -3, "0000011 0 001010 11111101"},  // level beyond run 10's 2
        {0, 63, -127, "0000011 0 111111 10000001"},
        {0, 0, 16, "0000011 0 000000 00010000"},   // the coder's lookup ends below 16 and above -16
        {0, 0, -16, "0000011 0 000000 11110000"},
        {1, 1, 2, "0000 0000 100 0"},
        {1, 1, -2, "0000 0000 100 1"},
        {1, 2, 2, "0000011 1 000010 00000010"},
        {1, 41, 1, "0000011 1 101001 00000001"},
        {1, 0, 4, "0000011 1 000000 00000100"},
        {1, 0, -127, "0000011 1 000000 10000001"},
        {1, 63, 127, "0000011 1 111111 01111111"},
    };
    for (const Case& test : cases) {
        Code c{};
        Tcoef_Code(test.last, test.run, test.level, &c.code, &c.length);
        EXPECT_EQ(Bits(c), Strip(test.bits)) << "LAST " << test.last << " run " << test.run << " level " << test.level;
    }
    // The last table entries of each rule are codes, not escapes.
    for (const auto& [run, level] : {std::pair{40, 1}, std::pair{0, 3}, std::pair{2, -1}}) {
        EXPECT_LT(Last1_Bits(run, level, qc).size(), 22u) << "run " << run << " level " << level;
    }
}

// A single coefficient at the DC of an inter block: its level shows in the
// reconstruction and in the one LAST = 1 code.
TEST(Quantise, ThresholdsClampAndReconstructionLevels) {
    QuantiseContext qc;
    struct Case {
        int32_t qp;
        int32_t value;
        int32_t reconstruction;  // 0 when the level is 0
    };
    const Case cases[] = {
        {10, 160, 29},  {10, 159, 0},   {10, -160, -29}, {10, -159, 0},
        {11, 176, 33},  {11, -176, -33},
        {3, 48, 0},     {3, 49, 9},     {3, -49, -9},
        // The rounded reciprocals put these thresholds one above 16 * qp.
        {30, 480, 0},   {30, 481, 89},  {31, 496, 0},    {31, 497, 93},
        {1, 2040, 255}, {1, 2100, 255}, {1, -2100, -255}, {1, 32767, 255},
    };
    for (const Case& test : cases) {
        Coefficients block{};
        block[0] = test.value;
        const Quantised q = Quantise(block, 0, test.qp, qc);
        const std::string label = "qp " + std::to_string(test.qp) + " value " + std::to_string(test.value);
        EXPECT_EQ(q.block[0], test.reconstruction * 1024) << label;
        EXPECT_EQ(q.coded, test.reconstruction != 0 ? 1 : 0) << label;
        EXPECT_EQ(q.pattern, test.reconstruction != 0 ? 0x101 : 0) << label;
        ASSERT_EQ(q.codes.size(), test.reconstruction != 0 ? 1u : 0u) << label;
    }
    // Level 127 is the largest sent: 2100 and -2100 at qp 1 are clamped.
    Coefficients block{};
    block[0] = 2100;
    EXPECT_EQ(Bits(Quantise(block, 0, 1, qc).codes.at(0)), Strip("0000011 1 000000 01111111"));
    block[0] = -2100;
    EXPECT_EQ(Bits(Quantise(block, 0, 1, qc).codes.at(0)), Strip("0000011 1 000000 10000001"));
}

// Every position, at an even and an odd quantiser: the weight is the one of
// the position's row and column, the pattern names them, and the run is the
// scan position. Limit 64 lets position 63 through.
TEST(Quantise, ReconstructionWeightPatternAndRunFollowThePosition) {
    QuantiseContext qc;
    qc.coefficient_limit = 64;
    const int32_t cases[][3] = {{10, 160, 29}, {11, -176, -33}};  // qp, value, reconstruction
    for (const auto& [qp, value, reconstruction] : cases) {
        for (int32_t k = 0; k < 64; ++k) {
            const int32_t raster = kZigzag[k];
            Coefficients block{};
            block[raster] = value;
            const Quantised q = Quantise(block, 0, qp, qc);
            const std::string label = "qp " + std::to_string(qp) + " scan position " + std::to_string(k);
            for (int32_t i = 0; i < 64; ++i) {
                EXPECT_EQ(q.block[i], i == raster ? reconstruction * kReconScale[raster] : 0) << label << " entry " << i;
            }
            EXPECT_EQ(q.pattern, Flags(raster)) << label;
            ASSERT_EQ(q.codes.size(), 1u) << label;
            EXPECT_EQ(Bits(q.codes[0]), Last1_Bits(k, value < 0 ? -1 : 1, qc)) << label;
        }
    }
}

TEST(Quantise, IntraDcRule) {
    QuantiseContext qc;
    struct Case {
        int32_t dc;  // 64 times the block's mean
        uint32_t intradc;
        int32_t written_back;
    };
    const Case cases[] = {
        {64 * 128, 255, 1048576},  // flat grey: the code 255, level 1024
        {64 * 128 + 63, 255, 1048576},
        {64 * 128 - 1, 127, 127 * 8192},
        {64 * 129, 129, 129 * 8192},
        {0, 1, 8192},                // black
        {63, 1, 8192},
        {64 * 254, 254, 254 * 8192},
        {64 * 255, 254, 254 * 8192},  // white
    };
    for (const Case& test : cases) {
        Coefficients block{};
        block[0] = test.dc;
        // The qp must not touch the DC.
        for (int32_t qp : {1, 31}) {
            const Quantised q = Quantise(block, 1, qp, qc);
            const std::string label = "dc " + std::to_string(test.dc) + " qp " + std::to_string(qp);
            ASSERT_EQ(q.codes.size(), 1u) << label;
            EXPECT_EQ(q.codes[0].length, 8u) << label;
            EXPECT_EQ(q.codes[0].code, test.intradc) << label;
            EXPECT_EQ(q.block[0], test.written_back) << label;
            EXPECT_EQ(q.coded, 0) << label;
            EXPECT_EQ(q.pattern, 0x101) << label;
        }
    }
}

// Intra blocks scan positions 1 to 62; position 63 is dropped, whatever
// the coefficient limit says.
TEST(Quantise, IntraScanSkipsTheDcAndTheLastPosition) {
    QuantiseContext qc;
    qc.coefficient_limit = 64;
    Coefficients block{};
    block[0] = 64 * 100;
    block[63] = 5000;
    Quantised q = Quantise(block, 1, 10, qc);
    EXPECT_EQ(q.coded, 0);
    EXPECT_EQ(q.codes.size(), 1u);
    EXPECT_EQ(q.block[63], 0);

    block[1] = 160;  // scan position 1: run 0 after the DC
    q = Quantise(block, 1, 10, qc);
    EXPECT_EQ(q.coded, 1);
    EXPECT_EQ(q.pattern, 0x101 | Flags(1));
    ASSERT_EQ(q.codes.size(), 2u);
    EXPECT_EQ(Bits(q.codes[1]), Last1_Bits(0, 1, qc));
    EXPECT_EQ(q.block[1], 29 * kReconScale[1]);
    EXPECT_EQ(q.block[63], 0);

    // Any intra value other than exactly 1 is inter: the DC is quantised
    // and position 63 is scanned.
    q = Quantise(block, 2, 10, qc);
    EXPECT_EQ(q.codes.size(), 3u);
    EXPECT_NE(q.block[0], 100 * 8192);
}

// Inter blocks scan positions 0 to limit - 1; the rest are zeroed and
// never coded.
TEST(Quantise, CoefficientLimitEndsTheInterScan) {
    QuantiseContext qc;
    Coefficients block;
    block.fill(160);
    for (int32_t limit : {0, 1, 10, 63, 64}) {
        qc.coefficient_limit = limit;
        const Quantised q = Quantise(block, 0, 10, qc);
        const std::string label = "limit " + std::to_string(limit);
        ASSERT_EQ(static_cast<int32_t>(q.codes.size()), limit) << label;
        EXPECT_EQ(q.coded, limit > 0 ? 1 : 0) << label;
        for (int32_t k = 0; k < 64; ++k) {
            EXPECT_EQ(q.block[kZigzag[k]] != 0, k < limit) << label << " scan position " << k;
        }
        for (int32_t i = 0; i + 1 < limit; ++i) EXPECT_EQ(Bits(q.codes[i]), "100") << label << " pair " << i;
        if (limit > 0) {
            EXPECT_EQ(Bits(q.codes.back()), Last1_Bits(0, 1, qc)) << label;
        }
    }
}

// Pairs are held back one step, so only the last gets LAST = 1; runs count
// the zero positions in between.
TEST(Quantise, RunsAndLastAcrossSeveralCoefficients) {
    QuantiseContext qc;
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> coefficients;  // scan position, value at qp 10
        std::vector<const char*> bits;
    };
    const Case cases[] = {
        {{{0, 160}, {27, -160}, {29, 330}}, {"10 0", "0000 0101 0111 1", "0000 0000 100 0"}},
        {{{27, 165}, {28, -170}}, {"0000011 0 011011 00000001", nullptr}},
    };
    for (const Case& test : cases) {
        Coefficients block{};
        for (const auto& [k, value] : test.coefficients) block[kZigzag[k]] = value;
        const Quantised q = Quantise(block, 0, 10, qc);
        ASSERT_EQ(q.codes.size(), test.bits.size());
        for (size_t i = 0; i < test.bits.size(); ++i) {
            const std::string expected = test.bits[i] ? Strip(test.bits[i]) : Last1_Bits(0, -1, qc);
            EXPECT_EQ(Bits(q.codes[i]), expected) << "pair " << i;
        }
    }
}

TEST(Quantise, InterBlockWithoutLevelsCodesNothingAndBecomesZero) {
    QuantiseContext qc;
    qc.coefficient_limit = 64;
    std::mt19937 rng = Seeded_Rng("Quantise.InterBlockWithoutLevelsCodesNothingAndBecomesZero", 4201);
    std::uniform_int_distribution<int32_t> below(-159, 159);
    Coefficients block;
    for (int32_t& value : block) value = below(rng);
    const Quantised q = Quantise(block, 0, 10, qc);
    EXPECT_TRUE(q.codes.empty());
    EXPECT_EQ(q.coded, 0);
    EXPECT_EQ(q.pattern, 0);
    EXPECT_EQ(q.block, Coefficients{});
}

}  // namespace
