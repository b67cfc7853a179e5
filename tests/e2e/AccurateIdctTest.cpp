// With the accurate inverse DCT the encoder's reconstruction is the picture
// FFmpeg decodes: every format, fine to coarse quantisers, 300 pictures of
// natural motion with the intra refresh of 132, sample for sample; and the
// PSNR the encoder reports is the PSNR of the decoded stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

constexpr int32_t kPictures = 300;

// The clip played forward and back until it gives n frames.
std::vector<std::vector<uint8_t>> Looped(const std::vector<std::vector<uint8_t>>& clip, int32_t n) {
    std::vector<std::vector<uint8_t>> frames;
    const size_t period = 2 * clip.size() - 2;
    for (int32_t i = 0; i < n; i++) {
        const size_t k = static_cast<size_t>(i) % period;
        frames.push_back(clip[k < clip.size() ? k : period - k]);
    }
    return frames;
}

EncoderParams Matrix_Params(int32_t format, int32_t q) {
    EncoderParams p = Default_Params(format);
    p.initial_q = q;
    p.refresh_period = 132;
    p.psnr_enabled = 1;
    return p;
}

void Use_Accurate_Idct(H263Handle h, size_t picture, size_t) {
    if (picture == 0) {
        ASSERT_EQ(H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1), 0);
    }
}

// The command line's defaults: the accurate transform with the quality
// decisions.
void Use_Accurate_Idct_And_Quality(H263Handle h, size_t picture, size_t frame) {
    Use_Accurate_Idct(h, picture, frame);
    if (picture == 0) {
        ASSERT_EQ(H263SetOption(h, H263_OPTION_QUALITY, 1), 0);
    }
}

// The averages of the close summary, " PSNR = [Y U V]".
bool Reported_Psnr(const EncodedRun& run, double psnr[3]) {
    const char* at = std::strstr(run.text.back().c_str(), "\n PSNR = [");
    return at && std::sscanf(at, "\n PSNR = [%lf %lf %lf]", &psnr[0], &psnr[1], &psnr[2]) == 3;
}

}  // namespace

// Every format (one test each, so that they run side by side) at every
// quantiser of the list, the quality decisions at a fine and a coarse one.
class AccurateIdctFormat : public ::testing::TestWithParam<int32_t> {};

TEST_P(AccurateIdctFormat, ReconstructionIsWhatFfmpegDecodes) {
    ASSERT_TRUE(Have_Ffmpeg());
    const int32_t format = GetParam();
    const auto frames = Looped(Clip_For_Format(format, 30), kPictures);
    for (int32_t q : {1, 2, 4, 15, 31, -2, -15}) {
        const bool quality = q < 0;
        const EncodedRun run = Encode_Run(Matrix_Params(format, quality ? -q : q), frames, true,
                                          quality ? Use_Accurate_Idct_And_Quality : Use_Accurate_Idct);
        const DecodeCheck check = Check_Decode(run);
        const std::string name =
            "format " + std::to_string(format) + " q " + std::to_string(quality ? -q : q) + (quality ? " quality" : "");
        ASSERT_TRUE(check.decoded) << name << "\n" << check.log;
        ASSERT_EQ(check.frames, static_cast<size_t>(kPictures)) << name;
        EXPECT_EQ(check.recon_mismatches, 0u) << name << ": peak difference " << check.recon_peak;
        double reported[3];
        ASSERT_TRUE(Reported_Psnr(run, reported)) << name << "\n" << run.text.back();
        for (int32_t p = 0; p < 3; p++)
            EXPECT_NEAR(reported[p], check.mean_source_psnr[p], 0.02) << name << " plane " << p;
        std::printf("%-20s %8zu bytes, samples unlike FFmpeg's %zu, PSNR reported %.2f %.2f %.2f, decoded %.3f %.3f %.3f\n",
                    name.c_str(), run.stream.size(), check.recon_mismatches, reported[0], reported[1], reported[2],
                    check.mean_source_psnr[0], check.mean_source_psnr[1], check.mean_source_psnr[2]);
    }
}

INSTANTIATE_TEST_SUITE_P(AccurateIdct, AccurateIdctFormat, ::testing::Values(0, 1, 2, 3));

// The option changes the reconstruction only: an intra picture's bytes do
// not depend on it. It is taken before the first frame, and only 0 or 1.
TEST(AccurateIdct, OptionLeavesIntraBytesAndIsTakenBeforeTheFirstFrame) {
    const auto frames = Clip_For_Format(1, 1);
    const EncodedRun plain = Encode_Run(Matrix_Params(1, 4), frames);
    const EncodedRun accurate = Encode_Run(Matrix_Params(1, 4), frames, true, Use_Accurate_Idct);
    EXPECT_EQ(plain.stream, accurate.stream);
    EXPECT_NE(plain.recon, accurate.recon);

    EncoderParams p = Matrix_Params(1, 4);
    const H263Handle h = H263InitEncoder(&p);
    ASSERT_NE(h, 0);
    EXPECT_EQ(H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 2), -1);
    std::vector<uint8_t> out(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(h)));
    std::vector<char> text(H263_TEXT_BUFFER_SIZE);
    int32_t count = 0;
    H263EncodeFrame(frames[0].data(), out.data(), &count, text.data(), h);
    EXPECT_EQ(H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1), -1);
    H263CloseEncoder(text.data(), h);
}
