// The 176 x 128 format signals its size with a source-format code that
// H.263 reserves, so no standard decoder reads it as it stands. Its pictures
// are checked in two ways: their headers field by field, and their
// macroblock data by re-wrapping each picture in an H.263 version 2 header
// with a custom 176 x 128 picture format, which FFmpeg decodes.
#include <gtest/gtest.h>

#include "support/EndToEnd.h"
#include "support/Rewrap.h"
#include "support/TestSupport.h"


TEST(Format3, HeadersAndMacroblockDataDecode) {
    ASSERT_TRUE(Have_Ffmpeg());
    EncoderParams p = Default_Params(3);
    p.key_frame_interval = 7;
    p.refresh_period = 5;
    const EncodedRun run = Encode_Run(p, Clip_For_Format(3, 20));
    ASSERT_EQ(run.height, 128);

    size_t start = 0;
    for (size_t i = 0; i < run.picture_bytes.size(); i++) {
        BitReader r{run.stream.data() + start};
        const Header h = Read_Header(&r);
        EXPECT_EQ(h.psc, 0x20u);
        EXPECT_EQ(h.tr, i);
        EXPECT_EQ(h.ptype, i % 7 == 0 ? 0x10C0u : 0x10D0u) << i;
        EXPECT_EQ(h.cpm, 0u);
        EXPECT_EQ(h.pei, 0u);
        start += run.picture_bytes[i];
    }
    // Check_Decode re-wraps the pictures of this format.
    const DecodeCheck check = Check_Decode(run);
    ASSERT_TRUE(check.decoded) << check.log;
    EXPECT_EQ(check.frames, run.recon.size());
    EXPECT_GE(check.min_recon_psnr, 40.0);
    EXPECT_GT(check.mean_source_psnr[0], 28.0);
}

// As it stands the stream is refused by FFmpeg, which reads the reserved
// code as the start of an extended header.
TEST(Format3, ReservedCodeIsNotReadByFFmpeg) {
    ASSERT_TRUE(Have_Ffmpeg());
    EncoderParams p = Default_Params(3);
    const EncodedRun run = Encode_Run(p, Clip_For_Format(3, 2));
    std::vector<std::vector<uint8_t>> frames;
    Decode_With_Ffmpeg(run.stream, 176, 128, &frames);
    EXPECT_TRUE(frames.empty());
}
