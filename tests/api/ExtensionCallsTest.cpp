// The extension calls at the interface: the parameter check and its
// reasons, which options are taken when, and the picture record.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "encoder/EncoderContext.h"
#include "api/HandleTable.h"
#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

// Exercises the parameter check, the run-time options and the picture record through the public
// calls. A table of spoiled blocks goes through H263CheckParams and H263InitEncoder, which must
// agree on what is refused. The option tests create encoders with Create and, where the first
// frame matters, code one with Encode_One between two identical H263SetOption calls. Only the test
// of the stored flags looks behind the interface, at the context the handle leads to. Parameter
// blocks have to live as long as their encoders, which decides where each test keeps them.
struct Rejected {
    const char* field;  // must appear in the reason
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(EncoderParams*);
};

// Each entry breaks one rule of an otherwise valid QCIF block. Several rules depend on other
// fields, and the reason must then still name the field listed here. In mode 1 with a last_frame
// of 0, for example, it is the derived interval of 1 that is refused, the same value the entry two
// above sets directly. A frame_skip of INT32_MAX would overflow when 1 is added to give frame_inc.
const Rejected kRejected[] = {
    {"source_format", [](EncoderParams* p) { p->source_format = 4; }},
    {"source_format", [](EncoderParams* p) { p->source_format = -1; }},
    {"refresh_period", [](EncoderParams* p) { p->refresh_period = 0; }},
    {"frame_skip", [](EncoderParams* p) { p->frame_skip = -1; }},
    {"frame_skip", [](EncoderParams* p) { p->frame_skip = INT32_MAX; }},
    {"search_range", [](EncoderParams* p) { p->search_range = 16; }},
    {"coefficient_limit", [](EncoderParams* p) { p->coefficient_limit = 65; }},
    {"initial_q", [](EncoderParams* p) { p->initial_q = 0; }},
    {"min_q", [](EncoderParams* p) { p->min_q = 32; }},
    {"max_q", [](EncoderParams* p) { p->max_q = 0; }},
    {"frame_rate", [](EncoderParams* p) { p->frame_rate = 0; }},
    {"target_frame_rate", [](EncoderParams* p) { p->target_frame_rate = -3; }},
    {"advanced_prediction", [](EncoderParams* p) { p->advanced_prediction = -1; }},
    {"unrestricted_mv", [](EncoderParams* p) { p->unrestricted_mv = 2; }},
    {"bit_rate_kbps", [](EncoderParams* p) { p->bit_rate_kbps = 0; }},
    {"bit_rate_kbps", [](EncoderParams* p) { p->bit_rate_kbps = 699051; }},
    // Mode 2 drains bit_rate / frame_rate per picture: 1 kbit/s at 2000 fps drains nothing.
    {"bit_rate_kbps", [](EncoderParams* p) { p->rate_control = 2; p->frame_rate = 2000; p->bit_rate_kbps = 1; }},
    // Mode 1's buffer of 3 x bit_rate x frame_inc / frame_rate overflows.
    {"bit_rate_kbps", [](EncoderParams* p) { p->rate_control = 1; p->key_frame_interval = 5; p->frame_rate = 1;
                                             // With one frame skipped frame_inc is 2, so the
                                             // buffer would need 3 x 409600000 x 2 = 2457600000
                                             // bits, beyond int32_t, although 3 x bit_rate alone
                                             // still fits.
                                             p->frame_skip = 1; p->bit_rate_kbps = 400000; }},
    {"key_frame_interval", [](EncoderParams* p) { p->key_frame_interval = -1; }},
    {"key_frame_interval", [](EncoderParams* p) { p->rate_control = 1; p->key_frame_interval = 1; }},
    {"key_frame_interval", [](EncoderParams* p) { p->first_frame = 10; p->last_frame = -10; }},
    {"key_frame_interval", [](EncoderParams* p) { p->rate_control = 1; p->last_frame = 0; }},
    {"rc_factor", [](EncoderParams* p) { p->rate_control = 2; p->rc_factor = 0; }},
    {"rc_factor", [](EncoderParams* p) { p->rate_control = 1; p->key_frame_interval = 4; p->rc_factor = 0x7F800000; }},
};

}  // namespace

TEST(CheckParams, EveryRejectedFieldIsNamedAndCreationAgrees) {
    for (const Rejected& r : kRejected) {
        EncoderParams p = Default_Params(1);
        r.spoil(&p);
        char reason[200];
        // Filled with a non-zero byte, so that the terminator found below can only be one that the
        // check wrote.
        std::memset(reason, 'x', sizeof reason);
        EXPECT_EQ(H263CheckParams(&p, reason, sizeof reason), -1) << r.field;
        const std::string text(reason);
        EXPECT_LT(text.size(), sizeof reason);
        EXPECT_NE(text.find(r.field), std::string::npos) << text;
        EXPECT_NE(text.find("allowed"), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        // Creation has to refuse the same block; a check stricter or laxer than creation would
        // mislead callers.
        EXPECT_EQ(H263InitEncoder(&p), 0u) << text;
    }
}

TEST(CheckParams, AcceptedBlocksCreateAndGiveAnEmptyReason) {
    for (int32_t format = 0; format < 4; format++) {
        for (int32_t mode = 0; mode < 3; mode++) {
            EncoderParams p = Default_Params(format);
            p.rate_control = mode;
            // Starts with text in it, to show that acceptance clears the buffer and does not
            // merely leave it alone.
            char reason[64] = "stale";
            EXPECT_EQ(H263CheckParams(&p, reason, sizeof reason), 0);
            EXPECT_STREQ(reason, "");
            const H263Handle h = H263InitEncoder(&p);
            EXPECT_NE(h, 0u);
            // Closed inside the loop because the encoder refers to p, which ends with this pass.
            H263CloseEncoder(nullptr, h);
        }
    }
    // The edges of the bit-rate range are accepted.
    EncoderParams p = Default_Params(1);
    p.bit_rate_kbps = 699050;
    EXPECT_EQ(H263CheckParams(&p, nullptr, 0), 0);
    p.rate_control = 2;
    p.frame_rate = 2000;
    // 2 x 1024 / 2000 is 1 in integer division, the smallest drain that can still empty mode 2's
    // buffer; 1 kbit/s would give 0.
    p.bit_rate_kbps = 2;
    EXPECT_EQ(H263CheckParams(&p, nullptr, 0), 0);
}

TEST(CheckParams, ReasonIsCutToTheGivenSize) {
    EncoderParams p = Default_Params(1);
    p.search_range = 99;
    char reason[16];
    std::memset(reason, 'x', sizeof reason);
    // A size of 8 leaves room for seven characters and the terminator.
    EXPECT_EQ(H263CheckParams(&p, reason, 8), -1);
    EXPECT_STREQ(reason, "search_");
    EXPECT_EQ(reason[8], 'x');  // nothing written past the size
    // The cut reason left an 's' here, so the marker is put back before the call with size 0,
    // which may not write even a terminator.
    reason[0] = 'x';
    EXPECT_EQ(H263CheckParams(&p, reason, 0), -1);
    EXPECT_EQ(reason[0], 'x');
    EXPECT_EQ(H263CheckParams(&p, nullptr, 100), -1);
    EXPECT_EQ(H263CheckParams(nullptr, reason, sizeof reason), -1);
}

namespace {

struct OptionCase {
    int32_t option, value;
    int32_t before;  // result before the first frame
    int32_t after;   // result after it
};

// The blocks outlive the encoders of the tests.
std::deque<EncoderParams> blocks;

H263Handle Create(int32_t format, int32_t rate_control) {
    blocks.push_back(Default_Params(format));
    blocks.back().rate_control = rate_control;
    blocks.back().key_frame_interval = 10;
    return H263InitEncoder(&blocks.back());
}

// Codes one flat picture, just to carry the encoder past its first frame. The buffer sizes come
// from the handle, so it works for each format, and the output is thrown away.
void Encode_One(H263Handle h) {
    std::vector<uint8_t> in(H263GetFrameSize(h), 100), out(H263GetMaxSizeOutputPerFrame(h));
    int32_t count = 0;
    H263EncodeFrame(in.data(), out.data(), &count, nullptr, h);
}

}  // namespace

TEST(SetOption, WhichValuesAreTakenBeforeAndAfterTheFirstFrame) {
    // QCIF (9 GOBs) in mode 1 at 30 fps.
    const OptionCase cases[] = {
        {H263_OPTION_FORCE_INTRA, 1, 0, 0},     {H263_OPTION_FORCE_INTRA, 0, -1, -1},
        {H263_OPTION_FORCE_INTRA, 2, -1, -1},   {H263_OPTION_GOB_HEADERS, 0, 0, 0},
        {H263_OPTION_GOB_HEADERS, 1, 0, 0},     {H263_OPTION_GOB_HEADERS, 8, 0, 0},
        {H263_OPTION_GOB_HEADERS, 9, -1, -1},   {H263_OPTION_GOB_HEADERS, -1, -1, -1},
        {H263_OPTION_BIT_RATE_KBPS, 48, 0, 0},  {H263_OPTION_BIT_RATE_KBPS, 0, -1, -1},
        {H263_OPTION_BIT_RATE_KBPS, 699050, 0, 0}, {H263_OPTION_BIT_RATE_KBPS, 699051, -1, -1},
        {H263_OPTION_PLUS_HEADER, 1, -1, -1},   {H263_OPTION_TR_CLOCK, 1, 0, -1},
        {H263_OPTION_TR_CLOCK, 2, -1, -1},      {H263_OPTION_ACCURATE_IDCT, 1, 0, -1},
        {H263_OPTION_ACCURATE_IDCT, -1, -1, -1}, {H263_OPTION_QUALITY, 1, 0, -1},
        {H263_OPTION_QUALITY, 0, 0, -1},        {0, 0, -1, -1},
        {8, 1, -1, -1},
    };
    for (const OptionCase& c : cases) {
        // A new encoder for each case, so that no option taken earlier can influence the result.
        const H263Handle h = Create(1, 1);
        EXPECT_EQ(H263SetOption(h, c.option, c.value), c.before) << c.option << " " << c.value;
        Encode_One(h);
        // The same call again: per-picture requests such as GOB headers and bit rate are still
        // taken, while options that must hold for the whole stream, such as the time reference
        // clock, are now refused even with their old value.
        EXPECT_EQ(H263SetOption(h, c.option, c.value), c.after) << c.option << " " << c.value;
        H263CloseEncoder(nullptr, h);
        EXPECT_EQ(H263SetOption(h, c.option, c.value), -1);  // dead handle
    }
    EXPECT_EQ(H263SetOption(0, H263_OPTION_FORCE_INTRA, 1), -1);
}

TEST(SetOption, FormatAndModeLimits) {
    H263Handle h = Create(3, 0);
    EXPECT_EQ(H263SetOption(h, H263_OPTION_PLUS_HEADER, 1), 0);
    // The highest value is one less than the number of GOBs, here 8 rows of macroblocks and below,
    // for CIF, 18.
    EXPECT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, 7), 0);  // 8 GOBs
    EXPECT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, 8), -1);
    // Mode 0 returns initial_q for each next picture and does not use the bit rate, so a new one
    // is refused.
    EXPECT_EQ(H263SetOption(h, H263_OPTION_BIT_RATE_KBPS, 48), -1);  // mode 0
    H263CloseEncoder(nullptr, h);
    h = Create(2, 2);
    EXPECT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, 17), 0);  // 18 GOBs
    EXPECT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, 18), -1);
    EXPECT_EQ(H263SetOption(h, H263_OPTION_PLUS_HEADER, 1), -1);
    H263CloseEncoder(nullptr, h);
}

TEST(SetOption, StoredFlagsReachTheContext) {
    const H263Handle h = Create(3, 0);
    ASSERT_EQ(H263SetOption(h, H263_OPTION_PLUS_HEADER, 1), 0);
    ASSERT_EQ(H263SetOption(h, H263_OPTION_TR_CLOCK, 1), 0);
    ASSERT_EQ(H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1), 0);
    ASSERT_EQ(H263SetOption(h, H263_OPTION_QUALITY, 1), 0);
    // The pointer belongs to the encoder and is valid only until the close at the end. It is not
    // looked up again after the quality option is cleared, since the change must show in the same
    // context.
    const EncoderContext* ctx = Handle_Lookup(h);
    EXPECT_EQ(ctx->plus_header, 1);
    EXPECT_EQ(ctx->tr_clock, 1);
    EXPECT_EQ(ctx->accurate_idct, 1);
    EXPECT_EQ(ctx->quality_mode, 1);
    ASSERT_EQ(H263SetOption(h, H263_OPTION_QUALITY, 0), 0);
    EXPECT_EQ(ctx->quality_mode, 0);
    H263CloseEncoder(nullptr, h);
}

TEST(PictureInfo, DescribesTheLastCodedPicture) {
    H263PictureInfo info;
    // A pattern that no real record would hold, which makes it visible if a refused call writes
    // anything.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(H263GetPictureInfo(0, &info), -1);
    EXPECT_EQ(info.valid, 0x55555555);  // untouched

    EncoderParams p = Default_Params(1);
    p.key_frame_interval = 3;
    p.frame_skip = 1;
    p.initial_q = 12;
    const H263Handle h = H263InitEncoder(&p);
    EXPECT_EQ(H263GetPictureInfo(h, nullptr), -1);
    // Before the first picture the call succeeds with a record of zeros, so callers have to look
    // at valid and not only at the result.
    ASSERT_EQ(H263GetPictureInfo(h, &info), 0);
    H263PictureInfo zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);

    const auto frames = Clip_For_Format(1, 8);
    std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(h));
    for (int32_t i = 0; i < 4; i++) {
        int32_t count = 0;
        // With one frame skipped each picture stands two source frames after the last, so the four
        // pictures use frames 0, 2, 4 and 6 of the eight.
        H263EncodeFrame(frames[2 * i].data(), out.data(), &count, nullptr, h);
        ASSERT_EQ(H263GetPictureInfo(h, &info), 0);
        EXPECT_EQ(info.valid, 1);
        // An interval of 3 makes pictures 0 and 3 intra and the two between them inter.
        EXPECT_EQ(info.intra, i % 3 == 0 ? 1 : 0) << i;
        EXPECT_EQ(info.quant, 12);
        EXPECT_EQ(info.bytes, count);
        EXPECT_EQ(info.bits, 8 * count);
        EXPECT_EQ(info.frame_number, 2 * i);
        EXPECT_EQ(info.tr, 2 * i);
        // The time reference is 8 bits long and follows the 22-bit start code, so its top two bits
        // end byte 2 and the other six begin byte 3. For frame 6 these are 0 and 6.
        EXPECT_EQ(info.tr, (out[2] & 3) << 6 | out[3] >> 2);  // as coded
        EXPECT_EQ(info.plus_header, 0);
        EXPECT_EQ(info.gob_headers, 0);
    }
    H263CloseEncoder(nullptr, h);
}
