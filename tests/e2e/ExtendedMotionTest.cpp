// Unrestricted vectors and advanced prediction, alone and together: FFmpeg decodes every picture without a warning
// under its strictest checks, in every format and rate-control mode, on natural motion without intra refresh (so that
// any drift would build up) and on noise at the finest quantiser; the decoded pictures are as close to the
// reconstruction as the default coding's are, and equal to it with the
// accurate inverse DCT.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "api/HandleTable.h"
#include "encoder/EncoderContext.h"
#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

constexpr int32_t kPictures = 120;

struct Switches {
    const char* name;
    int32_t unrestricted_mv;
    int32_t advanced_prediction;
};
const Switches kSwitches[] = {
    {"umv", 1, 0},
    {"ap", 0, 1},
    {"umv+ap", 1, 1},
};

std::vector<std::vector<uint8_t>> Looped(const std::vector<std::vector<uint8_t>>& clip, int32_t n) {
    std::vector<std::vector<uint8_t>> frames;
    const size_t period = 2 * clip.size() - 2;
    for (int32_t i = 0; i < n; i++) {
        const size_t k = static_cast<size_t>(i) % period;
        frames.push_back(clip[k < clip.size() ? k : period - k]);
    }
    return frames;
}

EncoderParams Params(int32_t format, int32_t rate_control, const Switches* s) {
    EncoderParams p = Default_Params(format);
    p.rate_control = rate_control;
    p.initial_q = 4;
    p.bit_rate_kbps = format == 2 ? 384 : 96;
    if (s) {
        p.unrestricted_mv = s->unrestricted_mv;
        p.advanced_prediction = s->advanced_prediction;
    }
    return p;
}

void Use_Accurate_Idct(H263Handle h, size_t picture, size_t) {
    if (picture == 0) {
        ASSERT_EQ(H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1), 0);
    }
}

// Decoded strictly, every picture, not a line logged.
void Expect_Clean_Decode(const EncodedRun& run, const DecodeCheck& check, const std::string& name) {
    EXPECT_TRUE(check.decoded) << name << "\n" << check.log;
    EXPECT_EQ(check.log, "") << name;
    EXPECT_EQ(check.frames, run.recon.size()) << name;
}

}  // namespace

class ExtendedMotionFormat : public ::testing::TestWithParam<int32_t> {};

TEST_P(ExtendedMotionFormat, DecodesStrictlyWithoutDrift) {
    ASSERT_TRUE(Have_Ffmpeg());
    const int32_t format = GetParam();
    const auto frames = Looped(Clip_For_Format(format, 30), kPictures);
    for (int32_t rc : {0, 1, 2}) {
        const EncodedRun base = Encode_Run(Params(format, rc, nullptr), frames);
        const DecodeCheck base_check = Check_Decode(base, true);
        for (const Switches& s : kSwitches) {
            // The 176 x 128 format reaches FFmpeg behind a version 2 header,
            // where unrestricted vectors are coded another way.
            if (format == 3 && s.unrestricted_mv) continue;
            const std::string name =
                std::string(s.name) + " format " + std::to_string(format) + " rc " + std::to_string(rc);
            const EncodedRun run = Encode_Run(Params(format, rc, &s), frames);
            const DecodeCheck check = Check_Decode(run, true);
            Expect_Clean_Decode(run, check, name);
            // The specified inverse DCT differs from FFmpeg's by itself; the
            // difference may not grow beyond the default coding's.
            EXPECT_GE(check.min_recon_psnr, base_check.min_recon_psnr - 1.0) << name;

            const EncodedRun exact = Encode_Run(Params(format, rc, &s), frames, true, Use_Accurate_Idct);
            const DecodeCheck exact_check = Check_Decode(exact, true);
            Expect_Clean_Decode(exact, exact_check, name + " accurate");
            EXPECT_EQ(exact_check.recon_mismatches, 0u) << name << ": peak " << exact_check.recon_peak;
            std::printf(
                "%-24s %8zu bytes (default coding %8zu), worst plane against the reconstruction %.2f dB "
                "(default coding %.2f dB)\n",
                name.c_str(), run.stream.size(), base.stream.size(), check.min_recon_psnr, base_check.min_recon_psnr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ExtendedMotion, ExtendedMotionFormat, ::testing::Values(0, 1, 2, 3));

// Noise at quantiser 1: vectors of every length and the output bound that
// turns the rest of a picture into not-coded macroblocks.
TEST(ExtendedMotion, NoiseAtQuantiser1) {
    ASSERT_TRUE(Have_Ffmpeg());
    std::mt19937 rng(1717);
    for (int32_t format : {0, 1, 2, 3}) {
        const int32_t bytes = format == 0 ? 18432 : format == 1 ? 38016 : format == 2 ? 152064 : 31680;
        std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(bytes));
        for (auto& f : frames)
            for (auto& v : f) v = static_cast<uint8_t>(rng());
        for (const Switches& s : kSwitches) {
            if (format == 3 && s.unrestricted_mv) continue;
            EncoderParams p = Params(format, 0, &s);
            p.initial_q = 1;
            const std::string name = std::string(s.name) + " noise format " + std::to_string(format);
            const EncodedRun run = Encode_Run(p, frames, true, Use_Accurate_Idct);
            for (int32_t n : run.picture_bytes) EXPECT_LE(n, format == 2 ? 160000 : 40960) << name;
            const DecodeCheck check = Check_Decode(run, true);
            Expect_Clean_Decode(run, check, name);
            EXPECT_EQ(check.recon_mismatches, 0u) << name << ": peak " << check.recon_peak;
        }
    }
}

// The version 2 header carries advanced prediction in OPPTYPE; FFmpeg reads
// the pictures without re-wrapping.
TEST(ExtendedMotion, AdvancedPredictionBehindTheVersion2Header) {
    ASSERT_TRUE(Have_Ffmpeg());
    const auto frames = Looped(Clip_For_Format(3, 30), kPictures);
    const Switches ap{"ap", 0, 1};
    const EncodedRun run = Encode_Run(Params(3, 0, &ap), frames, true, [](H263Handle h, size_t picture, size_t f) {
        Use_Accurate_Idct(h, picture, f);
        if (picture == 0) {
            ASSERT_EQ(H263SetOption(h, H263_OPTION_PLUS_HEADER, 1), 0);
        }
    });
    ASSERT_TRUE(run.info.size() && run.info[0].plus_header);
    const DecodeCheck check = Check_Decode(run, true);
    Expect_Clean_Decode(run, check, "ap version 2 header");
    EXPECT_EQ(check.recon_mismatches, 0u) << "peak " << check.recon_peak;
}

// GOB headers (vector prediction starts afresh below them, the overlap
// reaches across) and a forced intra picture in the middle of the run.
TEST(ExtendedMotion, GobHeadersAndForcedIntraPicture) {
    ASSERT_TRUE(Have_Ffmpeg());
    const auto frames = Looped(Clip_For_Format(1, 30), kPictures);
    for (const Switches& s : kSwitches) {
        for (int32_t spacing : {1, 3}) {
            const std::string name = std::string(s.name) + " gob spacing " + std::to_string(spacing);
            const EncodedRun run =
                Encode_Run(Params(1, 0, &s), frames, true, [spacing](H263Handle h, size_t picture, size_t f) {
                    Use_Accurate_Idct(h, picture, f);
                    if (picture == 0) {
                        ASSERT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, spacing), 0);
                    }
                    if (picture == 40) {
                        ASSERT_EQ(H263SetOption(h, H263_OPTION_FORCE_INTRA, 1), 0);
                    }
                });
            const DecodeCheck check = Check_Decode(run, true);
            Expect_Clean_Decode(run, check, name);
            EXPECT_EQ(check.recon_mismatches, 0u) << name << ": peak " << check.recon_peak;
        }
    }
}

// The output bound on natural motion: lowered after the intra picture to
// less than most inter pictures take, it ends them in macroblocks sent as
// not coded. With advanced prediction the macroblock before the first of
// them was built on its right neighbour's vectors, and is rebuilt on the
// zero vector it gets instead; FFmpeg decodes every picture as the encoder
// reconstructed it.
TEST(ExtendedMotion, OutputBoundRebuildsTheMacroblockBeforeIt) {
    ASSERT_TRUE(Have_Ffmpeg());
    constexpr int32_t kLowBound = 2000;
    const auto frames = Looped(Clip_For_Format(1, 30), 40);
    for (const Switches& s : kSwitches) {
        if (!s.advanced_prediction) continue;
        const std::string name = std::string(s.name) + " bound";
        const EncodedRun free_run = Encode_Run(Params(1, 0, &s), frames, true, Use_Accurate_Idct);
        const EncodedRun run = Encode_Run(Params(1, 0, &s), frames, true, [&](H263Handle h, size_t picture, size_t f) {
            Use_Accurate_Idct(h, picture, f);
            if (picture == 1) Handle_Lookup(h)->writer.capacity = kLowBound;
        });
        ASSERT_EQ(run.picture_bytes.size(), free_run.picture_bytes.size());
        size_t cut = 0;
        for (size_t i = 1; i < run.picture_bytes.size(); i++) {
            EXPECT_LE(run.picture_bytes[i], kLowBound) << name << " picture " << i;
            cut += run.picture_bytes[i] < free_run.picture_bytes[i];
        }
        EXPECT_GE(2 * cut, run.picture_bytes.size()) << name << ": most pictures meet the bound";
        const DecodeCheck check = Check_Decode(run, true);
        Expect_Clean_Decode(run, check, name);
        EXPECT_EQ(check.recon_mismatches, 0u) << name << ": peak " << check.recon_peak;
    }
}
