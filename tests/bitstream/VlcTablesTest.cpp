// Code tables: the H.263 codes, their index rules and prefix-freeness,
// and the lookup tables of quantisation, reconstruction and search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "BitTestUtil.h"
#include "bitstream/CoefficientCoder.h"
#include "motion/MotionKernels.h"
#include "transform/Quantise.h"

namespace {

// The TCOEF entry of (LAST, RUN, |LEVEL|) found by a search of the table,
// or nullptr when the triple is escaped.
const VlcEntry* Tcoef_Entry(bool last, int32_t run, int32_t level) {
    for (const TcoefEntry& e : kTcoef) {
        if (e.last == (last ? 1 : 0) && e.run == run && e.level == level) return &e.vlc;
    }
    return nullptr;
}

// The constant tables under the names the tests use.
struct Tables {
    const VlcEntry* mcbpc_intra = kMcbpcIntra;
    const VlcEntry* mcbpc_inter = kMcbpcInter;
    const VlcEntry* cbpy = kCbpy;
    const VlcEntry* mvd = kMvd;
    const int32_t* dquant_code = kDquantCode;
    const int32_t* has_dquant = kHasDquant;
    const int32_t* bit_mask = kBitMask;
    const uint8_t* zigzag = kZigzag;
    const int32_t* recon_scale = kScanTables.recon_scale;
    const uint16_t* coef_flags = kScanTables.coef_flags;
    const int32_t* quant_recip = kQuantRecip;
    const int8_t* search_pattern = kSearchPattern;
};

std::string Without_Spaces(std::string bits) {
    bits.erase(std::remove(bits.begin(), bits.end(), ' '), bits.end());
    return bits;
}

// Every pair of codes checked: none may be a prefix of another.
void Expect_Prefix_Free(const std::vector<std::string>& codes, const char* table) {
    for (size_t i = 0; i < codes.size(); i++) {
        for (size_t j = 0; j < codes.size(); j++) {
            if (i == j) continue;
            EXPECT_NE(codes[j].compare(0, codes[i].size(), codes[i]), 0)
                << table << ": " << codes[i] << " is a prefix of " << codes[j];
        }
    }
}

double Kraft_Sum(const std::vector<std::string>& codes) {
    double sum = 0;
    for (const std::string& c : codes) sum += std::ldexp(1.0, -static_cast<int>(c.size()));
    return sum;
}

std::vector<std::string> All_Codes(const VlcEntry* table, int32_t n) {
    std::vector<std::string> codes;
    for (int32_t i = 0; i < n; i++) codes.push_back(Vlc_Bits(table[i]));
    return codes;
}

class VlcTables : public ::testing::Test {
protected:
    const Tables s{};
};

TEST_F(VlcTables, TcoefCodesOfKnownTriples) {
    struct Case {
        bool last;
        int32_t run;
        int32_t level;
        const char* bits;  // "s" stands for the sign bit; nullptr: escaped
    };
    const Case cases[] = {
        {false, 0, 1, "10s"},
        {false, 0, 2, "1111s"},
        {false, 0, 12, "0000 0100 000s"},
        {false, 0, 13, nullptr},
        {false, 1, 1, "110s"},
        {false, 1, 6, "0000 0101 0000 s"},
        {false, 2, 4, "0000 0101 0001 s"},
        {false, 6, 3, "0000 0101 0100 s"},
        {false, 7, 3, nullptr},
        {false, 10, 2, "0000 0101 0101 s"},
        {false, 11, 1, "0010 101s"},
        {false, 11, 2, nullptr},
        {false, 26, 1, "0000 0101 0111 s"},
        {false, 27, 1, nullptr},
        {true, 0, 1, "0111s"},
        {true, 0, 2, "0000 1100 1s"},
        {true, 0, 3, "0000 0000 101s"},
        {true, 0, 4, nullptr},
        {true, 1, 2, "0000 0000 100s"},
        {true, 2, 2, nullptr},
        {true, 24, 1, "0000 1000 1s"},
        {true, 25, 1, "0000 0001 11s"},
        {true, 40, 1, "0000 0101 1111 s"},
        {true, 41, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last " << c.last << " run " << c.run << " level " << c.level);
        const VlcEntry* e = Tcoef_Entry(c.last, c.run, c.level);
        if (!c.bits) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        std::string bits = Without_Spaces(c.bits);
        bits.back() = '0';
        EXPECT_EQ(Tcoef_Bits(*e, false), bits);
        bits.back() = '1';
        EXPECT_EQ(Tcoef_Bits(*e, true), bits);
    }
}

// The coder's lookups hold, for every run and level below 16, the entry of
// the table, its sign bit appended (clear, or by the level's sign in the
// signed one); 0 for an escaped triple.
TEST_F(VlcTables, JointTcoefTableMatchesTheIndexRules) {
    for (int32_t last = 0; last < 2; last++) {
        for (int32_t run = 0; run < 64; run++) {
            for (int32_t level = 0; level < 16; level++) {
                SCOPED_TRACE(testing::Message() << "last " << last << " run " << run << " level " << level);
                const uint32_t packed = kTcoefLookup.packed[last][run][level];
                const uint32_t positive = kTcoefSignedLookup.packed[last][run][16 + level];
                const uint32_t negative = kTcoefSignedLookup.packed[last][run][16 - level];
                const VlcEntry* e = level == 0 ? nullptr : Tcoef_Entry(last == 1, run, level);
                if (!e) {
                    EXPECT_EQ(packed, 0u);
                    EXPECT_EQ(positive, 0u);
                    EXPECT_EQ(negative, 0u);
                    continue;
                }
                EXPECT_EQ(packed & 31, static_cast<uint32_t>(e->length));
                EXPECT_EQ(packed >> 5, uint32_t{e->code} * 2);
                EXPECT_EQ(positive, packed);
                EXPECT_EQ(negative & 31, static_cast<uint32_t>(e->length));
                EXPECT_EQ(negative >> 5, uint32_t{e->code} * 2 + 1);
            }
            EXPECT_EQ(kTcoefSignedLookup.packed[last][run][0], 0u) << "level -16 is escaped";
        }
    }
}

// The table lists LAST = 0 then LAST = 1, each by run, and every run's
// levels from 1 up without a gap.
TEST_F(VlcTables, TcoefTableIsOrderedWithoutGaps) {
    for (size_t i = 1; i < sizeof kTcoef / sizeof kTcoef[0]; i++) {
        const TcoefEntry& a = kTcoef[i - 1];
        const TcoefEntry& b = kTcoef[i];
        const bool next_level = a.last == b.last && a.run == b.run && b.level == a.level + 1;
        const bool next_run = a.last == b.last && b.run == a.run + 1 && b.level == 1;
        const bool next_last = a.last == 0 && b.last == 1 && b.run == 0 && b.level == 1;
        EXPECT_TRUE(next_level || next_run || next_last) << "entry " << i;
    }
    EXPECT_EQ(kTcoef[0].level, 1);
}

// The 102 TCOEF codes with both signs and ESCAPE must form one prefix-free
// code; within a run longer codes go with larger levels, and for level 1
// with longer runs, as in H.263.
TEST_F(VlcTables, TcoefCodesArePrefixFreeWithEscape) {
    std::vector<std::string> codes{"0000011"};
    for (const TcoefEntry& e : kTcoef) {
        codes.push_back(Tcoef_Bits(e.vlc, false));
        codes.push_back(Tcoef_Bits(e.vlc, true));
    }
    Expect_Prefix_Free(codes, "TCOEF");
    // Only the 9-bit prefix 0000 0000 0 is left unused.
    EXPECT_DOUBLE_EQ(Kraft_Sum(codes), 1.0 - std::ldexp(1.0, -9));

    for (int32_t run = 0; run <= 26; run++) {
        for (int32_t level = 2; Tcoef_Entry(false, run, level); level++) {
            EXPECT_LE(Tcoef_Entry(false, run, level - 1)->length, Tcoef_Entry(false, run, level)->length);
        }
    }
    for (int32_t run = 1; run <= 40; run++) {
        EXPECT_LE(Tcoef_Entry(true, run - 1, 1)->length, Tcoef_Entry(true, run, 1)->length) << "run " << run;
    }
}

// Each header table must be prefix-free; the MCBPC tables hold no
// stuffing entry, but their codes must still leave room for it.
TEST_F(VlcTables, HeaderCodesArePrefixFree) {
    std::vector<std::string> intra = All_Codes(s.mcbpc_intra, 8);
    intra.push_back("000000001");
    Expect_Prefix_Free(intra, "MCBPC intra");

    std::vector<std::string> inter = All_Codes(s.mcbpc_inter, 20);
    inter.push_back("000000001");
    Expect_Prefix_Free(inter, "MCBPC inter");

    Expect_Prefix_Free(All_Codes(s.cbpy, 16), "CBPY");
    Expect_Prefix_Free(All_Codes(s.mvd, 64), "MVD");
}

TEST_F(VlcTables, HeaderCodesOfKnownValues) {
    struct Case {
        const VlcEntry* table;
        int32_t index;
        const char* bits;
    };
    const Case cases[] = {
        {s.mcbpc_intra, 0, "1"},             // INTRA, no chroma block
        {s.mcbpc_intra, 1, "001"},           // INTRA, Cr only
        {s.mcbpc_intra, 2, "010"},           // INTRA, Cb only
        {s.mcbpc_intra, 7, "0000 11"},       // INTRA+Q, both
        {s.mcbpc_inter, 0, "1"},             // INTER, no chroma block
        {s.mcbpc_inter, 1, "0011"},
        {s.mcbpc_inter, 3, "0001 01"},
        {s.mcbpc_inter, 7, "0000 0010 1"},   // INTER+Q, both
        {s.mcbpc_inter, 8, "010"},           // INTER4V
        {s.mcbpc_inter, 11, "0000 0101"},
        {s.mcbpc_inter, 12, "0001 1"},       // INTRA in a P picture
        {s.mcbpc_inter, 15, "0000 011"},
        {s.mcbpc_inter, 19, "0000 0001 0"},  // INTRA+Q, both
        {s.cbpy, 0, "0011"},
        {s.cbpy, 1, "0010 1"},
        {s.cbpy, 6, "0000 10"},
        {s.cbpy, 8, "0001 0"},
        {s.cbpy, 15, "11"},
        {s.mvd, 32, "1"},
        {s.mvd, 33, "010"},                  // +0.5
        {s.mvd, 31, "011"},                  // -0.5
        {s.mvd, 0, "0000 0000 0010 1"},      // -16
        {s.mvd, 1, "0000 0000 0011 1"},      // -15.5
        // +15.5 must not take the code of +16, which decoders read as -16.
        {s.mvd, 63, "0000 0000 0011 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vlc_Bits(c.table[c.index]), Without_Spaces(c.bits)) << "index " << c.index;
    }
}

// H.263 codes a vector difference as its magnitude's code and a sign bit.
TEST_F(VlcTables, MvdCodesPairByMagnitudeAndSign) {
    for (int32_t d = 1; d <= 31; d++) {
        const std::string plus = Vlc_Bits(s.mvd[32 + d]);
        const std::string minus = Vlc_Bits(s.mvd[32 - d]);
        SCOPED_TRACE(testing::Message() << "difference " << d << " half pixels");
        ASSERT_EQ(plus.size(), minus.size());
        EXPECT_EQ(plus.substr(0, plus.size() - 1), minus.substr(0, minus.size() - 1));
        EXPECT_EQ(plus.back(), '0');
        EXPECT_EQ(minus.back(), '1');
        EXPECT_LE(s.mvd[32 + d - 1].length, s.mvd[32 + d].length);
    }
    EXPECT_EQ(s.mvd[0].length, 13);
}

TEST_F(VlcTables, SmallFixedTables) {
    const int32_t dquant[5] = {1, 0, 0, 2, 3};
    const int32_t has_dquant[5] = {0, 1, 0, 0, 1};
    for (int32_t i = 0; i < 5; i++) {
        EXPECT_EQ(s.dquant_code[i], dquant[i]);
        EXPECT_EQ(s.has_dquant[i], has_dquant[i]);
    }
    for (int32_t n = 0; n <= 8; n++) EXPECT_EQ(s.bit_mask[n], (1 << n) - 1);
}

TEST_F(VlcTables, ZigzagIsAPermutationInH263Order) {
    const int32_t head[8] = {0, 1, 8, 16, 9, 2, 3, 10};
    for (int32_t k = 0; k < 8; k++) EXPECT_EQ(s.zigzag[k], head[k]);
    EXPECT_EQ(s.zigzag[62], 62);
    EXPECT_EQ(s.zigzag[63], 63);
    std::vector<int32_t> sorted(s.zigzag, s.zigzag + 64);
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < 64; i++) EXPECT_EQ(sorted[i], i);
    // Consecutive positions are neighbours on a row, column or diagonal.
    for (int32_t k = 1; k < 64; k++) {
        EXPECT_LE(std::abs(s.zigzag[k] / 8 - s.zigzag[k - 1] / 8), 1) << k;
        EXPECT_LE(std::abs(s.zigzag[k] % 8 - s.zigzag[k - 1] % 8), 1) << k;
    }
}

// recon_scale and coef_flags are by scan position, not raster index.
TEST_F(VlcTables, ScanOrderedWeightsAndFlags) {
    struct Case {
        int32_t scan;
        int32_t scale;
        uint16_t flags;
    };
    const Case cases[] = {
        {0, 1024, 0x0101},
        {2, 1303, 0x0201},   // raster 8: row 1, column 0 (raster 2 would be 1892)
        {5, 1892, 0x0104},   // raster 2
        {10, 1024, 0x1001},  // raster 32: row 4
        {51, 13452, 0x2020}, // raster 45: row 5, column 5
        {63, 741, 0x8080},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.recon_scale[c.scan], c.scale) << "scan " << c.scan;
        EXPECT_EQ(s.coef_flags[c.scan], c.flags) << "scan " << c.scan;
    }
}

TEST_F(VlcTables, QuantiserReciprocals) {
    EXPECT_EQ(s.quant_recip[0], 0);
    for (int32_t q = 1; q < 32; q++) {
        const int32_t rounded = (65536 + q / 2) / q;
        EXPECT_EQ(s.quant_recip[q], q == 30 ? 2184 : rounded) << "q " << q;
    }
}

TEST_F(VlcTables, SearchPatternRows) {
    // The first step looks at all eight neighbours, never at the centre.
    for (int32_t c = 0; c < 9; c++) EXPECT_EQ(s.search_pattern[4 * 9 + c], c == 4 ? 0 : 1);
    for (int32_t prev = 0; prev < 9; prev++) EXPECT_EQ(s.search_pattern[prev * 9 + 4], 0);
    // After a step right only the right-hand column is new.
    const int32_t after_right[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    for (int32_t c = 0; c < 9; c++) EXPECT_EQ(s.search_pattern[5 * 9 + c], after_right[c]);
    EXPECT_EQ(s.search_pattern[0], 1);
    EXPECT_EQ(s.search_pattern[80], 1);
}

}  // namespace
