// The quality option end to end: streams FFmpeg decodes to the encoder's
// reconstruction in every format and mode and after a cut, fewer bits than
// the plain decisions for the same decoded quality, H.263's picture bit
// limit held without a quality cliff at fine quantisers, and mode 2
// dropping frames only when its buffer overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

const BeforeFrame kQualityOn = [](H263Handle h, size_t picture, size_t) {
    if (picture == 0) {
        ASSERT_EQ(H263SetOption(h, H263_OPTION_QUALITY, 1), 0);
    }
};

EncodedRun Encode(EncoderParams p, const std::vector<std::vector<uint8_t>>& frames, bool quality,
                  int32_t gob_spacing = 0) {
    return Encode_Run(p, frames, true, [=](H263Handle h, size_t picture, size_t frame) {
        if (quality) kQualityOn(h, picture, frame);
        if (picture == 0 && gob_spacing > 0) {
            ASSERT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, gob_spacing), 0);
        }
    });
}

// Mean PSNR-Y of FFmpeg's decode against the source.
double Decoded_Psnr_Y(const EncodedRun& run) {
    const DecodeCheck check = Check_Decode(run);
    EXPECT_TRUE(check.decoded) << check.log;
    EXPECT_EQ(check.frames, run.recon.size());
    return check.mean_source_psnr[0];
}

std::vector<std::vector<uint8_t>> Flower(int32_t format) {
    return format == 2 ? Read_Yuv_Frames(Test_Data_Path("flower_cif.yuv"), 352, 288, 2)
                       : Read_Yuv_Frames(Test_Data_Path("flower_qcif.yuv"), 176, 144, 6);
}

}  // namespace

TEST(QualityOption, StreamsDecodeToTheReconstruction) {
    ASSERT_TRUE(Have_Ffmpeg());
    struct Case {
        int32_t format, rate_control, quant, refresh, key, chroma, gob;
    };
    const Case cases[] = {
        {1, 0, 10, 9999, 10000, 1, 0}, {1, 0, 2, 5, 7, 1, 0},   {1, 1, 10, 9999, 10, 1, 0}, {1, 2, 10, 9999, 10000, 1, 1},
        {2, 0, 6, 9999, 10000, 1, 0},  {2, 2, 10, 5, 10000, 1, 3}, {0, 0, 4, 9999, 10000, 1, 0}, {0, 1, 10, 3, 5, 0, 1},
        {3, 0, 8, 9999, 10000, 1, 0},  {3, 2, 12, 9999, 6, 0, 2},
    };
    for (const Case& c : cases) {
        EncoderParams p = Default_Params(c.format);
        p.rate_control = c.rate_control;
        p.initial_q = c.quant;
        p.refresh_period = c.refresh;
        p.key_frame_interval = c.key;
        p.chroma_coding = c.chroma;
        p.bit_rate_kbps = c.format == 2 ? 256 : 64;
        const EncodedRun run = Encode(p, Clip_For_Format(c.format, 20), true, c.gob);
        const DecodeCheck check = Check_Decode(run);
        const std::string name = "format " + std::to_string(c.format) + " mode " + std::to_string(c.rate_control) +
                                 " q " + std::to_string(c.quant) + " chroma " + std::to_string(c.chroma) + " gob " +
                                 std::to_string(c.gob);
        ASSERT_TRUE(check.decoded) << name << "\n" << check.log;
        EXPECT_EQ(check.frames, run.recon.size()) << name;
        EXPECT_GE(check.min_recon_psnr, 40.0) << name;
        std::printf("%-40s pictures %3zu bytes %7zu min recon PSNR %6.2f source PSNR-Y %5.2f\n", name.c_str(),
                    run.recon.size(), run.stream.size(), check.min_recon_psnr, check.mean_source_psnr[0]);
    }
}

// At the decoded PSNR of the quality option, the plain decisions' rate
// (log-interpolated between the two quantisers that bracket it) is higher.
TEST(QualityOption, FewerBitsThanThePlainDecisionsForTheSameQuality) {
    ASSERT_TRUE(Have_Ffmpeg());
    for (int32_t format : {1, 2}) {
        const auto frames = Clip_For_Format(format, format == 2 ? 10 : 30);
        std::vector<std::pair<double, double>> plain;  // (PSNR, bytes) by falling quantiser
        for (int32_t q = 24; q >= 3; q -= (q > 12 ? 4 : 2)) {
            EncoderParams p = Default_Params(format);
            p.initial_q = q;
            const EncodedRun run = Encode(p, frames, false);
            plain.emplace_back(Decoded_Psnr_Y(run), static_cast<double>(run.stream.size()));
        }
        for (int32_t q : {6, 12}) {
            EncoderParams p = Default_Params(format);
            p.initial_q = q;
            const EncodedRun run = Encode(p, frames, true);
            const double psnr = Decoded_Psnr_Y(run);
            double plain_bytes = 0;
            for (size_t i = 0; i + 1 < plain.size(); i++) {
                const auto& [p0, b0] = plain[i];
                const auto& [p1, b1] = plain[i + 1];
                if (psnr < p0 || psnr > p1) continue;
                const double t = (psnr - p0) / (p1 - p0);
                plain_bytes = std::exp(std::log(b0) + t * (std::log(b1) - std::log(b0)));
            }
            ASSERT_GT(plain_bytes, 0) << "format " << format << " q " << q << " PSNR " << psnr;
            std::printf("format %d q %2d: %.2f dB in %zu bytes; the plain decisions need %.0f\n", format, q, psnr,
                        run.stream.size(), plain_bytes);
            EXPECT_LT(static_cast<double>(run.stream.size()), 0.95 * plain_bytes) << "format " << format << " q " << q;
        }
    }
}

// A cut to other content: the inter picture after it is coded from INTRA
// macroblocks (INTER's trellis left out where INTRA is sure to win), and
// still decodes to the reconstruction, in clearly fewer bytes than the plain
// decisions and within half a decibel of their PSNR.
TEST(QualityOption, SceneCutDecodesToTheReconstruction) {
    ASSERT_TRUE(Have_Ffmpeg());
    std::vector<std::vector<uint8_t>> frames = Clip_For_Format(1, 2);
    for (auto& f : Flower(1)) frames.push_back(f);
    EncoderParams p = Default_Params(1);
    p.initial_q = 8;
    const EncodedRun plain = Encode(p, frames, false);
    const EncodedRun quality = Encode(p, frames, true);
    const DecodeCheck check = Check_Decode(quality);
    ASSERT_TRUE(check.decoded) << check.log;
    EXPECT_EQ(check.frames, frames.size());
    EXPECT_GE(check.min_recon_psnr, 40.0);
    const double plain_psnr = Decoded_Psnr_Y(plain);
    std::printf("cut picture %d bytes (plain %d); PSNR-Y %.2f in %zu bytes, plain %.2f in %zu\n",
                quality.picture_bytes[2], plain.picture_bytes[2], check.mean_source_psnr[0], quality.stream.size(),
                plain_psnr, plain.stream.size());
    EXPECT_GE(check.mean_source_psnr[0], plain_psnr - 0.5);
    EXPECT_LT(static_cast<double>(quality.stream.size()), 0.95 * plain.stream.size());
}

TEST(QualityOption, PictureBitLimitHeldWithoutQualityCliff) {
    ASSERT_TRUE(Have_Ffmpeg());
    struct Clip {
        const char* name;
        int32_t format;
        std::vector<std::vector<uint8_t>> frames;
    };
    const Clip clips[] = {{"flower QCIF", 1, Flower(1)}, {"flower CIF", 2, Flower(2)},
                          {"foreman QCIF", 1, Clip_For_Format(1, 10)}};
    for (const Clip& clip : clips) {
        const double limit = clip.format == 2 ? 256 * 1024 : 64 * 1024;
        double coarser_psnr = 0;
        for (int32_t q = 4; q >= 1; q--) {
            EncoderParams p = Default_Params(clip.format);
            p.initial_q = q;
            const EncodedRun run = Encode(p, clip.frames, true);
            for (size_t i = 0; i < run.picture_bytes.size(); i++)
                EXPECT_LE(8.0 * run.picture_bytes[i], limit) << clip.name << " q " << q << " picture " << i;
            const double psnr = Decoded_Psnr_Y(run);
            std::printf("%-13s q %d: %7zu bytes, PSNR-Y %.2f\n", clip.name, q, run.stream.size(), psnr);
            EXPECT_GE(psnr, coarser_psnr) << clip.name << " q " << q;
            coarser_psnr = psnr;
        }
    }
}

TEST(QualityOption, Mode2DropsFramesOnlyWhenItsBufferOverflows) {
    struct Case {
        int32_t kbps;
        bool drops;
    };
    // At 64 kbit/s the clip fits its rate; at 8 kbit/s not even the coarsest
    // pictures do.
    for (const Case c : {Case{64, false}, Case{8, true}}) {
        EncoderParams p = Default_Params(1);
        p.rate_control = 2;
        p.bit_rate_kbps = c.kbps;
        p.initial_q = 10;
        const auto frames = Clip_For_Format(1, 30);
        const EncodedRun plain = Encode(p, frames, false);
        const EncodedRun quality = Encode(p, frames, true);
        std::printf("%d kbit/s: %zu pictures of 30 (plain decisions: %zu), %zu bytes\n", c.kbps, quality.recon.size(),
                    plain.recon.size(), quality.stream.size());
        if (c.drops) {
            EXPECT_LT(quality.recon.size(), frames.size());
        } else {
            EXPECT_LT(plain.recon.size(), frames.size()) << "the plain decisions drop frames here";
            EXPECT_EQ(quality.recon.size(), frames.size());
            // And the rate is still held: the inter pictures within 10% of
            // their frames' share (mode 2 leaves intra pictures out of its
            // buffer).
            const double inter_bits = 8.0 * (quality.stream.size() - quality.picture_bytes[0]);
            EXPECT_LT(inter_bits, 1.1 * c.kbps * 1024 * 29 / 30);
        }
    }
}
