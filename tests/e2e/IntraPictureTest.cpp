// Intra pictures, decoded by FFmpeg and compared with our reconstruction.
#include <gtest/gtest.h>

#include <random>

#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {
// An interval of 1 makes every picture a key frame, so no picture is predicted from another.
EncoderParams Intra_Params(int32_t format, int32_t q) {
    EncoderParams p = Default_Params(format);
    p.key_frame_interval = 1;
    p.initial_q = q;
    return p;
}
}  // namespace

// The size can be worked out by hand. The header takes 50 bits: PSC 22, TR 8, PTYPE 13, PQUANT 5,
// CPM 1, PEI 1. Each of the 99 macroblocks takes 53: MCBPC 1, CBPY 4 and six 8-bit INTRADC codes,
// with no AC coefficients. 50 + 99 x 53 = 5297 bits, which rounds up to 663 bytes.
TEST(IntraPicture, FlatGreyQcifIs663Bytes) {
    EncoderParams p = Default_Params(1);
    const EncodedRun run = Encode_Run(p, {std::vector<uint8_t>(38016, 128)});
    ASSERT_EQ(run.picture_bytes.size(), 1u);
    EXPECT_EQ(run.picture_bytes[0], 663);
    // PSC, TR 0, PTYPE 0x1040, PQUANT 15.
    const uint8_t expected[] = {0x00, 0x00, 0x80, 0x02, 0x08, 0x0F};
    for (int i = 0; i < 6; i++) EXPECT_EQ(run.stream[i], expected[i]) << i;
    // ASSERT stops at the first wrong sample instead of reporting thousands.
    for (uint8_t v : run.recon[0]) ASSERT_EQ(v, 128);
}

TEST(IntraPicture, HeaderWithQuantiser10) {
    EncoderParams p = Intra_Params(1, 10);
    const EncodedRun run = Encode_Run(p, {std::vector<uint8_t>(38016, 128)});
    // PSC, TR, PTYPE and PQUANT fill exactly 48 bits, so PQUANT is the low five bits of the sixth
    // byte: 0x0A is 10.
    const uint8_t expected[] = {0x00, 0x00, 0x80, 0x02, 0x08, 0x0A};
    for (int i = 0; i < 6; i++) EXPECT_EQ(run.stream[i], expected[i]) << i;
}

TEST(IntraPicture, NaturalFramesDecodeInEveryStandardFormat) {
    ASSERT_TRUE(Have_Ffmpeg());
    for (int32_t format : {0, 1, 2, 3}) {
        const auto frames = Clip_For_Format(format, 3);
        for (int32_t q : {1, 4, 15, 31}) {
            const EncodedRun run = Encode_Run(Intra_Params(format, q), frames);
            const DecodeCheck check = Check_Decode(run);
            ASSERT_TRUE(check.decoded) << check.log;
            EXPECT_EQ(check.frames, frames.size()) << "format " << format << " q " << q;
            EXPECT_GE(check.min_recon_psnr, 45.0) << "format " << format << " q " << q;
            EXPECT_GT(check.mean_source_psnr[0], q <= 4 ? 33.0 : 24.0) << "format " << format << " q " << q;
        }
    }
}

// Uniform noise at quantiser 1 would need far more than the output bound:
// the picture is coded coarser until it fits, and still decodes.
TEST(IntraPicture, NoiseAtQuantiser1StaysWithinTheBound) {
    ASSERT_TRUE(Have_Ffmpeg());
    // The fixed seed repeats the same noise on every run. The generator carries on from format to
    // format, so reordering the formats changes their noise.
    std::mt19937 rng(1234);
    for (int32_t format : {0, 1, 2, 3}) {
        EncoderParams p = Intra_Params(format, 1);
        const int32_t bytes = format == 0 ? 18432 : format == 1 ? 38016 : format == 2 ? 152064 : 31680;
        std::vector<std::vector<uint8_t>> frames(2, std::vector<uint8_t>(bytes));
        for (auto& f : frames)
            for (auto& v : f) v = static_cast<uint8_t>(rng());
        const EncodedRun run = Encode_Run(p, frames);
        // The bound holds for each picture, not for the stream of two.
        for (int32_t n : run.picture_bytes) EXPECT_LE(n, format == 2 ? 160000 : 40960) << "format " << format;
        const DecodeCheck check = Check_Decode(run);
        ASSERT_TRUE(check.decoded) << check.log;
        EXPECT_EQ(check.frames, 2u);
        // Noise keeps many coefficients, where the two inverse DCTs differ most.
        EXPECT_GE(check.min_recon_psnr, 35.0) << "format " << format;
    }
}
