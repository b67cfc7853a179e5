// Sequences of natural frames in every format and rate-control mode,
// decoded by FFmpeg and compared with our reconstruction.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

// Run_Sequence's caller fills these by position, and all four are int32_t, so reordering them
// would still compile and silently swap settings.
struct SequenceCase {
    int32_t format;
    int32_t rate_control;
    int32_t refresh_period;
    int32_t key_frame_interval;
};

void Run_Sequence(const SequenceCase& c, const std::vector<std::vector<uint8_t>>& frames) {
    EncoderParams p = Default_Params(c.format);
    p.rate_control = c.rate_control;
    p.refresh_period = c.refresh_period;
    p.key_frame_interval = c.key_frame_interval;
    // Format 2 is CIF, with four times QCIF's samples, hence four times the rate.
    p.bit_rate_kbps = c.format == 2 ? 256 : 64;
    const EncodedRun run = Encode_Run(p, frames);
    const DecodeCheck check = Check_Decode(run);
    const std::string name = "format " + std::to_string(c.format) + " mode " + std::to_string(c.rate_control) +
                             " refresh " + std::to_string(c.refresh_period) + " key " +
                             std::to_string(c.key_frame_interval);
    // A failed ASSERT returns from this void function only, so the caller's loops still run the
    // remaining combinations.
    ASSERT_TRUE(check.decoded) << name << "\n" << check.log;
    // The count is taken from the reconstructions, not the input frames, because mode 2 may drop
    // frames.
    EXPECT_EQ(check.frames, run.recon.size()) << name;
    EXPECT_GE(check.min_recon_psnr, 40.0) << name;
    std::printf("%-36s pictures %3zu bytes %7zu min recon PSNR %6.2f source PSNR %5.2f %5.2f %5.2f\n",
                name.c_str(), run.recon.size(), run.stream.size(), check.min_recon_psnr,
                check.mean_source_psnr[0], check.mean_source_psnr[1], check.mean_source_psnr[2]);
}

}  // namespace

TEST(InterPicture, SequencesDecodeAndMatchTheReconstruction) {
    ASSERT_TRUE(Have_Ffmpeg());
    // 4 formats x 3 modes x 2 refresh periods x 2 key intervals give 48 runs. The values 9999 and
    // 10000 lie beyond the 30-frame clip, so neither period comes round within it.
    for (int32_t format : {1, 2, 0, 3}) {
        const auto frames = Clip_For_Format(format, 30);
        for (int32_t mode : {0, 1, 2})
            for (int32_t refresh : {9999, 5})
                for (int32_t key : {10000, 7}) Run_Sequence({format, mode, refresh, key}, frames);
    }
}
