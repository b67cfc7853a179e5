// Run-time control through H263SetOption, end to end: key frames on
// request, GOB headers (parsed, decoded by FFmpeg, and decoded again after
// damage), the version 2 header of 176 x 120 input, and TR from the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "support/EndToEnd.h"
#include "support/Rewrap.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t kPtypeInterBit = 0x10;

// Byte offset of each picture in the run's stream.
std::vector<size_t> Picture_Starts(const EncodedRun& run) {
    std::vector<size_t> starts;
    size_t at = 0;
    for (int32_t bytes : run.picture_bytes) {
        starts.push_back(at);
        at += bytes;
    }
    return starts;
}

void Expect_Decodes_As_Reconstructed(const EncodedRun& run, const std::string& what) {
    const DecodeCheck check = Check_Decode(run);
    ASSERT_TRUE(check.decoded) << what << "\n" << check.log;
    EXPECT_EQ(check.frames, run.recon.size()) << what;
    EXPECT_GE(check.min_recon_psnr, 45.0) << what;
    std::printf("%-36s pictures %3zu bytes %7zu min recon PSNR %6.2f\n", what.c_str(), run.recon.size(),
                run.stream.size(), check.min_recon_psnr);
}

// Sets one option before the first frame.
BeforeFrame At_Start(int32_t option, int32_t value) {
    return [=](H263Handle h, size_t picture, size_t) {
        if (picture == 0) {
            ASSERT_EQ(H263SetOption(h, option, value), 0);
        }
    };
}

}  // namespace

TEST(ForcedIntra, KeyFramesWhereAskedAndTheCadenceRestartsThere) {
    ASSERT_TRUE(Have_Ffmpeg());
    for (int32_t mode = 0; mode < 3; mode++) {
        EncoderParams p = Default_Params(1);
        p.rate_control = mode;
        p.bit_rate_kbps = 64;
        p.key_frame_interval = 10;
        p.initial_q = 9;
        const std::set<size_t> asked = {3, 17, 18, 25};
        const EncodedRun run = Encode_Run(p, Clip_For_Format(1, 30), true, [&](H263Handle h, size_t picture, size_t) {
            if (asked.count(picture)) {
                ASSERT_EQ(H263SetOption(h, H263_OPTION_FORCE_INTRA, 1), 0);
            }
        });
        // Key frames at 0, then 3 (asked) and 13 from its cadence, 17, 18,
        // then 25 (asked; 28 would have come from the cadence) and none
        // until 35.
        const std::set<size_t> expected = {0, 3, 13, 17, 18, 25};
        const std::vector<size_t> starts = Picture_Starts(run);
        for (size_t i = 0; i < run.info.size(); i++) {
            BitReader r{run.stream.data() + starts[i]};
            const Header h = Read_Header(&r);
            const bool intra = !(h.ptype & kPtypeInterBit);
            EXPECT_EQ(intra, expected.count(i) == 1) << "mode " << mode << " picture " << i;
            EXPECT_EQ(run.info[i].intra, intra ? 1 : 0);
            // Rate control treats it as a key frame of the cadence: mode 2
            // returns to the starting quantiser after every one.
            if (mode == 2 && i > 0 && run.info[i - 1].intra) {
                EXPECT_EQ(run.info[i].quant, p.initial_q) << i;
            }
        }
        Expect_Decodes_As_Reconstructed(run, "forced intra, mode " + std::to_string(mode));
    }
}

TEST(GobHeaders, EveryGobInEveryFormatAndModeParsesAndDecodes) {
    ASSERT_TRUE(Have_Ffmpeg());
    for (int32_t format = 0; format < 4; format++) {
        for (int32_t mode = 0; mode < 3; mode++) {
            EncoderParams p = Default_Params(format);
            p.rate_control = mode;
            p.bit_rate_kbps = (format == 2 ? 4 : 1) * (mode == 2 ? 256 : 64);
            p.key_frame_interval = 4;
            p.refresh_period = 5;
            p.initial_q = 8;
            const int32_t frames = format == 2 ? 8 : 16;
            const EncodedRun run =
                Encode_Run(p, Clip_For_Format(format, frames), true, At_Start(H263_OPTION_GOB_HEADERS, 1));
            const uint32_t gobs = static_cast<uint32_t>(run.height / 16);
            const std::vector<size_t> starts = Picture_Starts(run);
            uint32_t last_ptype = 0, last_gfid = 0;
            for (size_t i = 0; i < run.info.size(); i++) {
                const std::vector<StartCode> codes =
                    Find_Start_Codes(run.stream.data() + starts[i], static_cast<size_t>(run.picture_bytes[i]));
                ASSERT_EQ(codes.size(), gobs) << format << " " << mode << " " << i;
                BitReader r{run.stream.data() + starts[i]};
                const uint32_t ptype = Read_Header(&r).ptype;
                EXPECT_EQ(codes[0].byte, 0u);
                for (uint32_t g = 1; g < gobs; g++) {
                    EXPECT_EQ(codes[g].gn, g);
                    EXPECT_EQ(codes[g].gfid, codes[1].gfid);  // one GFID per picture
                    EXPECT_EQ(codes[g].gquant, static_cast<uint32_t>(run.info[i].quant));
                }
                // GFID stays while PTYPE stays, and tells a change of PTYPE.
                if (i > 0) {
                    EXPECT_EQ(codes[1].gfid == last_gfid, ptype == last_ptype) << i;
                }
                last_ptype = ptype;
                last_gfid = codes[1].gfid;
                EXPECT_EQ(run.info[i].gob_headers, 1);
                EXPECT_EQ(run.info[i].bits, 8 * run.picture_bytes[i]);
            }
            char what[64];
            std::snprintf(what, sizeof what, "GOB headers, format %d mode %d", format, mode);
            Expect_Decodes_As_Reconstructed(run, what);
        }
    }
}

TEST(GobHeaders, SpacingAndChangesBetweenPictures) {
    ASSERT_TRUE(Have_Ffmpeg());
    EncoderParams p = Default_Params(2);
    p.key_frame_interval = 5;
    // From picture 2 every third GOB, from picture 5 none, from picture 7 every seventh.
    const EncodedRun run = Encode_Run(p, Clip_For_Format(2, 9), true, [](H263Handle h, size_t picture, size_t) {
        const int32_t spacing = picture == 2 ? 3 : picture == 5 ? 0 : picture == 7 ? 7 : -1;
        if (spacing >= 0) {
            ASSERT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, spacing), 0);
        }
    });
    const std::vector<size_t> starts = Picture_Starts(run);
    for (size_t i = 0; i < run.info.size(); i++) {
        std::vector<uint32_t> numbers;
        for (const StartCode& c : Find_Start_Codes(run.stream.data() + starts[i], run.picture_bytes[i]))
            numbers.push_back(c.gn);
        const int32_t spacing = i < 2 ? 0 : i < 5 ? 3 : i < 7 ? 0 : 7;
        std::vector<uint32_t> expected = {0};
        for (uint32_t g = 1; spacing && g < 18; g++)
            if (g % spacing == 0) expected.push_back(g);
        EXPECT_EQ(numbers, expected) << i;
        EXPECT_EQ(run.info[i].gob_headers, spacing);
    }
    Expect_Decodes_As_Reconstructed(run, "GOB spacing 3, 0, 7 (CIF)");
}

// Bytes overwritten in the middle of one GOB of an inter picture: FFmpeg
// conceals what it cannot read and takes up the picture again at the next
// GOB header, so every GOB from there on decodes as without the damage.
TEST(GobHeaders, DecodingResumesAfterADamagedGob) {
    ASSERT_TRUE(Have_Ffmpeg());
    EncoderParams p = Default_Params(1);
    p.initial_q = 6;  // GOBs of many bytes
    const EncodedRun run = Encode_Run(p, Clip_For_Format(1, 5), true, At_Start(H263_OPTION_GOB_HEADERS, 1));
    const size_t damaged_picture = 3;
    const uint32_t damaged_gob = 4;
    const std::vector<size_t> starts = Picture_Starts(run);
    const std::vector<StartCode> codes =
        Find_Start_Codes(run.stream.data() + starts[damaged_picture], run.picture_bytes[damaged_picture]);
    ASSERT_EQ(codes.size(), 9u);
    const size_t from = starts[damaged_picture] + codes[damaged_gob].byte;
    const size_t to = starts[damaged_picture] + codes[damaged_gob + 1].byte;
    ASSERT_GT(to - from, 24u);
    std::vector<uint8_t> damaged = run.stream;
    const size_t middle = (from + to) / 2;
    for (size_t i = middle - 4; i < middle + 4; i++) damaged[i] = static_cast<uint8_t>(0x5A ^ (i * 37));

    std::vector<std::vector<uint8_t>> clean, concealed;
    std::string log;
    ASSERT_TRUE(Decode_With_Ffmpeg(run.stream, 176, 144, &clean, &log)) << log;
    ASSERT_TRUE(Decode_With_Ffmpeg(damaged, 176, 144, &concealed, &log)) << log;
    ASSERT_EQ(concealed.size(), clean.size());
    const uint8_t* a = clean[damaged_picture].data();
    const uint8_t* b = concealed[damaged_picture].data();
    // Rows of the GOBs after the damaged one, in each plane.
    const size_t luma = 176 * 144, chroma = 88 * 72;
    const size_t first_row = 16 * (damaged_gob + 1);
    EXPECT_EQ(std::memcmp(a + 176 * first_row, b + 176 * first_row, luma - 176 * first_row), 0);
    for (size_t plane = 0; plane < 2; plane++) {
        const size_t base = luma + plane * chroma + 88 * first_row / 2;
        EXPECT_EQ(std::memcmp(a + base, b + base, chroma - 88 * first_row / 2), 0) << plane;
    }
    // The GOBs before the damaged one are untouched as well.
    EXPECT_EQ(std::memcmp(a, b, 176 * 16 * damaged_gob), 0);
    EXPECT_NE(std::memcmp(a, b, luma), 0);  // and the damage did show
}

TEST(PlusHeader, Input176x120DecodesAs176x128) {
    ASSERT_TRUE(Have_Ffmpeg());
    for (int32_t gobs : {0, 2}) {
        EncoderParams p = Default_Params(3);
        p.key_frame_interval = 6;
        p.refresh_period = 4;
        const EncodedRun run = Encode_Run(p, Clip_For_Format(3, 14), true, [&](H263Handle h, size_t picture, size_t) {
            if (picture > 0) return;
            ASSERT_EQ(H263SetOption(h, H263_OPTION_PLUS_HEADER, 1), 0);
            ASSERT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, gobs), 0);
        });
        const std::vector<size_t> starts = Picture_Starts(run);
        for (size_t i = 0; i < run.info.size(); i++) {
            BitReader r{run.stream.data() + starts[i]};
            EXPECT_EQ(r.Get(22), 0x20u);
            EXPECT_EQ(r.Get(8), i);          // TR
            EXPECT_EQ(r.Get(8), 0x87u);      // PTYPE: extended
            EXPECT_EQ(r.Get(3), 1u);         // UFEP
            EXPECT_EQ(r.Get(18), 0x6u << 15 | 1u << 3);  // OPPTYPE: custom format, no options
            EXPECT_EQ(r.Get(9), (i % 6 ? 1u : 0u) << 6 | 1u) << i;  // MPPTYPE: I or P
            EXPECT_EQ(r.Get(1), 0u);         // CPM
            EXPECT_EQ(r.Get(4), 2u);         // 12:11
            EXPECT_EQ(r.Get(9), 176u / 4 - 1);
            EXPECT_EQ(r.Get(1), 1u);
            EXPECT_EQ(r.Get(9), 128u / 4);
            EXPECT_EQ(r.Get(5), static_cast<uint32_t>(run.info[i].quant));
            EXPECT_EQ(r.Get(1), 0u);  // PEI
            EXPECT_EQ(run.info[i].plus_header, 1);
        }
        Expect_Decodes_As_Reconstructed(run, "version 2 header, GOB spacing " + std::to_string(gobs));
    }
}

TEST(TrClock, TemporalReferenceFollowsTheFrameTime) {
    struct Case {
        int32_t frame_rate, frame_skip;
        std::vector<int32_t> tr;  // of the first pictures
    } cases[] = {
        {15, 0, {0, 2, 4, 6, 8, 10, 12, 14}},
        {30, 1, {0, 2, 4, 6, 8, 10, 12, 14}},
        {30, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {10, 0, {0, 3, 6, 9, 12, 15, 18, 21}},
        {25, 0, {0, 1, 2, 4, 5, 6, 7, 8}},  // 30000 / 1001 / 25 = 1.1988 units a frame, rounded
        {60, 0, {0, 0, 1, 1, 2, 2, 3, 3}},
    };
    const auto clip = Clip_For_Format(0, 16);
    for (const Case& c : cases) {
        EncoderParams p = Default_Params(0);
        p.frame_rate = c.frame_rate;
        p.frame_skip = c.frame_skip;
        const EncodedRun run = Encode_Run(p, clip, true, At_Start(H263_OPTION_TR_CLOCK, 1));
        std::vector<int32_t> tr;
        for (size_t i = 0; i < c.tr.size(); i++) tr.push_back(run.info[i].tr);
        EXPECT_EQ(tr, c.tr) << c.frame_rate << " fps, skip " << c.frame_skip;
    }
    // 15 fps steps by 2 up to frame 249; the clock is exact, so that frame
    // 251 lands on 501 (251 x 2000 / 1001 = 501.5 - 0.0015).
    EncoderParams p = Default_Params(0);
    p.frame_rate = 15;
    std::vector<std::vector<uint8_t>> frames(252, clip[0]);
    const EncodedRun run = Encode_Run(p, frames, true, At_Start(H263_OPTION_TR_CLOCK, 1));
    for (size_t i = 1; i < 250; i++) EXPECT_EQ((run.info[i].tr - run.info[i - 1].tr) & 0xFF, 2) << i;
    EXPECT_EQ(run.info[251].tr, 501 & 0xFF);
}
