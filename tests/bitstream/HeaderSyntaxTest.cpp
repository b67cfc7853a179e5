// Picture and macroblock headers: field bits, COD, CBPY inversion, DQUANT,
// MVD with prediction and folding, the error path, and the bit count.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BitTestUtil.h"
#include "bitstream/BitWriter.h"
#include "encoder/EncoderContext.h"
#include "bitstream/HeaderSyntax.h"
#include "encoder/MacroblockCoding.h"
#include "motion/MotionVectorField.h"

namespace {

// A vector in half-pixel units, stored as integer part and half step.
void Set_Vector(MotionRecord* r, int32_t vx, int32_t vy) {
    r->mv_x = vx / 2;  // truncating: the half step takes the sign of v
    r->half_x = vx - 2 * r->mv_x;
    r->mv_y = vy / 2;
    r->half_y = vy - 2 * r->mv_y;
}

class HeaderSyntax : public ::testing::Test {
protected:
    std::unique_ptr<EncoderContext> ctx = std::make_unique<EncoderContext>();
    std::vector<uint8_t> output = std::vector<uint8_t>(64, 0xAA);

    void SetUp() override {
        ctx->geometry.mb_cols = 11;
        ctx->geometry.mb_rows = 9;
        ASSERT_EQ(Alloc_Bit_Buffer(&ctx->writer, 40960), 0);
        ctx->writer.output = output.data();
    }
    void TearDown() override { Free_Bit_Buffer(&ctx->writer); }

    void Restart_Writer() {
        BitWriter& w = ctx->writer;
        w.picture_bits = 0;
        w.byte_pos = 0;
        w.bits_free = 8;
        w.buffer[0] = 0;
    }
    MotionRecord* Record(int32_t col, int32_t row, int32_t k) { return &ctx->motion.mb_info[row][col].record[k]; }
    void At(int32_t col, int32_t row, int32_t type) {
        ctx->mb_x = col;
        ctx->mb_y = row;
        Record(col, row, 0)->Mtype = type;
    }
    // The bits staged so far; every writer must have counted exactly them.
    std::string Written() {
        const BitWriter& w = ctx->writer;
        EXPECT_EQ(w.byte_pos * 8 + 8 - w.bits_free, w.picture_bits) << "bits written and counted differ";
        return Stream_Bits(w.buffer, w.picture_bits);
    }
};

TEST_F(HeaderSyntax, PictureHeaderBytes) {
    struct Case {
        int32_t tr;
        int32_t ptype;
        int32_t pquant;
        std::vector<uint8_t> bytes;  // the first six; CPM and PEI follow as 00
    };
    const Case cases[] = {
        {0, 0x1040, 10, {0x00, 0x00, 0x80, 0x02, 0x08, 0x0A}},  // intra QCIF
        {3, 0x1030, 31, {0x00, 0x00, 0x80, 0x0E, 0x06, 0x1F}},  // inter sub-QCIF
    };
    for (const Case& c : cases) {
        ctx->tr = c.tr;
        ctx->ptype = c.ptype;
        ctx->pquant = c.pquant;
        ctx->writer.picture_bits = 0;
        ctx->writer.output_bytes = 0;
        Write_Picture_Header(&ctx->writer, Picture_Header_Of(ctx.get()));
        EXPECT_EQ(ctx->writer.picture_bits, 50);
        EXPECT_EQ(Written().substr(48), "00");
        Flush_Bits(&ctx->writer, 0);
        ASSERT_EQ(ctx->writer.output_bytes, 7);
        EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 6), c.bytes) << "TR " << c.tr;
        EXPECT_EQ(output[6], 0x00);
    }
}

TEST_F(HeaderSyntax, IntraMacroblockHeaders) {
    struct Case {
        int32_t type;
        int32_t cbpc;
        int32_t cbpy;
        int32_t dquant;
        std::string bits;
    };
    const Case cases[] = {
        {MB_INTRA, 0, 15, 0, "1" "11"},
        {MB_INTRA, 3, 0, 0, "011" "0011"},
        {MB_INTRA, 2, 6, 0, "010" "000010"},
        {MB_INTRA_Q, 1, 9, 1, "000001" "000011" "10"},
        {MB_INTRA_Q, 0, 0, -2, "0001" "0011" "01"},
    };
    for (const Case& c : cases) {
        Restart_Writer();
        At(2, 1, c.type);
        ctx->dquant_change = c.dquant;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Write_Intra_MB_Header(&ctx->writer, Macroblock_Header_Of(ctx.get(), c.cbpc, c.cbpy)), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(Written(), c.bits) << "type " << c.type << " cbpc " << c.cbpc << " cbpy " << c.cbpy;
    }
}

// A type the intra writer does not know gets no MCBPC; CBPY and DQUANT
// still follow, no table is read out of range, and nothing is printed.
TEST_F(HeaderSyntax, IntraHeaderOfAWrongTypeGoesOnSilently) {
    struct Case {
        int32_t type;
        std::string bits;
    };
    const Case cases[] = {{MB_INTER, "11"}, {MB_INTER_Q, "11" "10"}, {7, "11"}, {-1, "11"}};
    for (const Case& c : cases) {
        Restart_Writer();
        At(0, 0, c.type);
        ctx->dquant_change = 1;
        testing::internal::CaptureStdout();
        Write_Intra_Header(ctx.get(), 0, 15);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(Written(), c.bits) << "type " << c.type;
    }
}

struct InterCase {
    const char* name;
    int32_t type;
    int32_t cbpc;
    int32_t cbpy;
    int32_t vx;  // vector 0, half pixels
    int32_t vy;
    int32_t left_vx;  // the left neighbour's vector (INTER), half pixels
    std::string bits;
};

class InterHeader : public HeaderSyntax, public ::testing::WithParamInterface<InterCase> {};

// The macroblock sits at (1, 0), so its predictor is the left neighbour's
// vector; as in a picture, the search has stored it before the header runs.
// Through the writer, and through a sink as the inter coder writes it
// ahead of the blocks.
TEST_P(InterHeader, WritesTheFieldsInOrder) {
    const InterCase& c = GetParam();
    At(0, 0, MB_INTER);
    Set_Vector(Record(0, 0, 0), c.left_vx, 0);
    At(1, 0, c.type);
    Set_Vector(Record(1, 0, 0), c.vx, c.vy);
    int32_t px = 0;
    int32_t py = 0;
    Predict_Motion_Vector(&ctx->motion, Field_Position_Of(ctx.get()), 0, &px, &py);
    ctx->dquant_change = 1;
    Write_Inter_Header(ctx.get(), c.cbpc, c.cbpy);
    EXPECT_EQ(Written(), c.bits);
    Restart_Writer();
    CodeSink sink = Open_Sink(&ctx->writer);
    Put_Inter_Header(ctx.get(), &sink, c.cbpc, c.cbpy);
    Close_Sink(&ctx->writer, &sink);
    EXPECT_EQ(Written(), c.bits) << "through a sink";
}

const InterCase kInterCases[] = {
    {"SkipCostsOneBit", MB_INTER, 0, 0, 0, 0, 6, "1"},
    // Four vectors are never sent as not coded, even with zero blocks and a
    // zero macroblock vector: the block vectors (here all zero) are coded.
    {"Inter4vWithNothingCodedIsCoded", MB_INTER4V, 0, 0, 0, 0, 0, "0" "010" "11" "1" "1" "1" "1" "1" "1" "1" "1"},
    {"HalfPixelVectorIsCoded", MB_INTER, 0, 0, 1, 0, 0, "0" "1" "11" "010" "1"},
    {"NegativeHalfPixelVector", MB_INTER, 0, 0, 0, -1, 0, "0" "1" "11" "1" "011"},
    {"AllLumaCodedInvertsCbpy", MB_INTER, 0, 15, 0, 0, 0, "0" "1" "0011" "1" "1"},
    {"ChromaOnly", MB_INTER, 3, 0, 0, 0, 0, "0" "000101" "11" "1" "1"},
    {"DifferenceFromTheLeftPredictor", MB_INTER, 0, 8, 4, 0, 6, "0" "1" "1011" "0011" "1"},
    {"InterQCarriesDquant", MB_INTER_Q, 0, 0, 2, 0, 0, "0" "011" "11" "10" "0010" "1"},
    // Intra in a P picture: CBPY not inverted, no vector even if one is stored.
    {"IntraHasNoMvd", MB_INTRA, 0, 0, 0, 0, 0, "0" "00011" "0011"},
    {"IntraWithBlocks", MB_INTRA, 2, 12, 4, 4, 0, "0" "00000011" "0100"},
    // +15.5 against -15.5: 62 folds to -2, the code of -1 pixel.
    {"PositiveDifferenceFolds", MB_INTER, 0, 0, 31, 0, -31, "0" "1" "11" "0011" "1"},
    {"NegativeDifferenceFolds", MB_INTER, 0, 0, -31, 0, 31, "0" "1" "11" "0010" "1"},
    {"MinusSixteenPixels", MB_INTER, 0, 0, -32, 0, 0, "0" "1" "11" "0000000000101" "1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterHeader, ::testing::ValuesIn(kInterCases),
                         [](const ::testing::TestParamInfo<InterCase>& info) { return std::string(info.param.name); });

// INTER4V codes the four block vectors, each against its own predictor.
TEST_F(HeaderSyntax, Inter4vCodesFourBlockVectors) {
    At(0, 0, MB_INTER4V);
    Set_Vector(Record(0, 0, 0), 0, 0);
    Set_Vector(Record(0, 0, 1), 2, 0);   // predictor 0 (corner)
    Set_Vector(Record(0, 0, 2), -2, 0);  // predictor block 1: (2, 0)
    Set_Vector(Record(0, 0, 3), 0, 4);   // predictor median(0, block 1, block 2) = 0
    Set_Vector(Record(0, 0, 4), 1, 1);   // predictor median(block 3, 1, 2) = 0
    Write_Inter_Header(ctx.get(), 0, 8);
    EXPECT_EQ(Written(), "0" "010" "1011"
                         "0010" "1"
                         "0000111" "1"
                         "1" "0000110"
                         "010" "010");
    EXPECT_EQ(Record(0, 0, 2)->pred_x, 2);
}

}  // namespace
