// Pictures that would overrun the output bound: uniform noise at the finest
// quantiser, intra and inter, in every format. Each picture must stay within
// the bound, decode, and be the picture rate control and statistics account.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "encoder/EncoderContext.h"
#include "api/HandleTable.h"
#include "encoder/MacroblockCoding.h"
#include "support/EndToEnd.h"
#include "support/ReferenceCoding.h"
#include "support/RtpCheck.h"
#include "support/TestSupport.h"
#include "transform/Quantise.h"

namespace {

constexpr int32_t kInputBytes[4] = {18432, 38016, 152064, 31680};
constexpr int32_t kBound[4] = {40960, 40960, 160000, 40960};

// Uniform noise; with `extremes`, every sample 0 or 255, which leaves an
// inter picture the largest differences to code.
std::vector<std::vector<uint8_t>> Noise_Frames(int32_t format, int32_t n, uint32_t seed, bool extremes = false) {
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> frames(n, std::vector<uint8_t>(kInputBytes[format]));
    for (auto& f : frames)
        for (auto& v : f) v = extremes ? ((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
    return frames;
}

// Bits of the picture a statistics line reports, or -1.
int32_t Reported_Bits(const std::string& text) {
    const size_t at = text.find("bits = ");
    if (at == std::string::npos) return -1;
    return std::stoi(text.substr(at + 7));
}

// PQUANT of a picture: the 5 bits after PSC (22), TR (8) and PTYPE (13).
int32_t Header_Pquant(const uint8_t* picture) { return picture[5] & 31; }

void Expect_Bounded_And_Accounted(const EncodedRun& run, int32_t format) {
    // Pictures lie back to back in the stream, each with its start code.
    ASSERT_EQ(run.text.size(), run.picture_bytes.size() + 1);
    size_t offset = 0;
    for (size_t i = 0; i < run.picture_bytes.size(); i++) {
        const int32_t bytes = run.picture_bytes[i];
        EXPECT_LE(bytes, kBound[format]) << "picture " << i;
        // The statistics of a picture are printed by the next call.
        EXPECT_EQ(Reported_Bits(run.text[i + 1]), 8 * bytes) << "picture " << i;
        EXPECT_EQ(run.stream[offset + 2] & 0xFC, 0x80) << "start code of picture " << i;
        offset += static_cast<size_t>(bytes);
    }
}

// An encoder at quantiser 1, driven frame by frame, with its context in view.
struct NoiseEncoder {
    EncoderParams params;
    H263Handle handle;
    const EncoderContext* ctx;
    std::vector<uint8_t> out;
    int32_t count = 0;

    NoiseEncoder(int32_t format, int32_t rate_control) : params(Default_Params(format)) {
        params.initial_q = 1;
        params.rate_control = rate_control;
        params.key_frame_interval = 30;
        handle = H263InitEncoder(&params);
        ctx = Handle_Lookup(handle);
        out.resize(kBound[format]);
    }
    ~NoiseEncoder() { H263CloseEncoder(nullptr, handle); }
    void Encode(const std::vector<uint8_t>& frame) {
        H263EncodeFrame(frame.data(), out.data(), &count, nullptr, handle);
    }
};

}  // namespace

// Intra pictures are re-coded coarser; inter pictures stop coding
// macroblocks near the bound. Format 3 allows 260000 bits before its budget
// test, more than its 40960 bytes, so only the output bound stops it there.
TEST(OutputBound, NoiseAtQuantiser1IntraAndInterInEveryFormat) {
    ASSERT_TRUE(Have_Ffmpeg());
    for (int32_t format : {0, 1, 2, 3}) {
        for (int32_t variant = 0; variant < 3; variant++) {
            // Uniform noise, then samples 0 or 255 without and with a GOB
            // header on every GOB, whose bits the bound must leave room for.
            const bool extremes = variant > 0;
            const int32_t gobs = variant == 2 ? 1 : 0;
            SCOPED_TRACE(testing::Message() << "format " << format << (extremes ? ", samples 0 or 255" : "")
                                            << (gobs ? ", GOB headers" : ""));
            EncoderParams p = Default_Params(format);
            p.initial_q = 1;
            p.key_frame_interval = 1000;
            p.refresh_period = 9999;
            // Every coefficient examined, the costliest inter blocks.
            if (extremes) p.coefficient_limit = 64;
            const EncodedRun run = Encode_Run(p, Noise_Frames(format, 4, 77 + format, extremes), true,
                                              [&](H263Handle h, size_t, size_t) {
                                                  H263SetOption(h, H263_OPTION_GOB_HEADERS, gobs);
                                              });
            ASSERT_EQ(run.picture_bytes.size(), 4u);
            Expect_Bounded_And_Accounted(run, format);
            // The intra picture needed a coarser quantiser than the one asked for.
            EXPECT_GT(Header_Pquant(run.stream.data()), 1);
            const DecodeCheck check = Check_Decode(run);
            ASSERT_TRUE(check.decoded) << check.log;
            EXPECT_EQ(check.frames, 4u);
            EXPECT_GE(check.min_recon_psnr, 35.0);
        }
    }
}

// The inter picture of format 3 really runs into the bound: it ends with
// macroblocks sent as not coded, and close to the bound.
TEST(OutputBound, Format3InterPictureStopsAtTheBoundNotTheBitLimit) {
    NoiseEncoder e(3, 0);
    ASSERT_NE(e.ctx, nullptr);
    const auto frames = Noise_Frames(3, 2, 5, true);
    e.Encode(frames[0]);
    const int32_t skipped_before = e.ctx->stats.skipped_mbs;
    e.Encode(frames[1]);
    EXPECT_GT(8 * e.count, 260000);
    EXPECT_LE(e.count, kBound[3]);
    EXPECT_GT(e.count, kBound[3] - 2 * kMaxMacroblockBytes);
    EXPECT_GT(e.ctx->stats.skipped_mbs, skipped_before);
    EXPECT_EQ(e.ctx->writer.picture_bits, 8 * e.count);
}

// Rate control continues from the quantiser the re-coded picture was sent
// with, in both quantiser-steering modes.
TEST(OutputBound, RateControlSeesTheQuantiserActuallySent) {
    for (int32_t mode : {1, 2}) {
        NoiseEncoder e(1, mode);
        ASSERT_NE(e.ctx, nullptr);
        const auto frames = Noise_Frames(1, 2, 9);
        e.Encode(frames[0]);
        const int32_t sent_q = Header_Pquant(e.out.data());
        EXPECT_GT(sent_q, 1);
        EXPECT_EQ(e.ctx->writer.picture_bits, 8 * e.count);
        // Mode 1 steps from the quantiser in the header; mode 2 restarts
        // every intra picture from initial_q.
        EXPECT_EQ(e.ctx->rc.last_q, mode == 1 ? sent_q : 1) << "mode " << mode;
        e.Encode(frames[1]);
        EXPECT_LE(e.count, kBound[1]);
        EXPECT_EQ(e.ctx->writer.picture_bits, 8 * e.count);
    }
}

// The near-bound latch of inter pictures relies on no macroblock costing
// more than kMaxMacroblockBytes. The costliest one is predicted, with two
// 13-bit vector differences, and six blocks whose every coefficient is
// escaped: with a coefficient limit of 64 that is 64 escapes per block.
TEST(OutputBound, CostliestMacroblockFitsItsBound) {
    EncoderParams p = Default_Params(1);
    p.coefficient_limit = 64;
    ContextPtr ctx = Make_Context(&p);
    ASSERT_TRUE(ctx);
    int32_t block_bits[2] = {0, 0};
    for (int32_t intra : {0, 1}) {
        int32_t coef[64];
        for (int32_t i = 0; i < 64; i++) coef[i] = (i % 2 ? -1 : 1) * 60000;
        const CodedBlock coded = Code_Block_As_Encoder(ctx->setup->transform_kernels, coef, intra, 1, 64);
        for (const Code& c : coded.codes) block_bits[intra] += c.length;
    }
    EXPECT_EQ(block_bits[0], 64 * 22);
    // COD, the longest MCBPC and CBPY, two MVDs, six blocks.
    const int32_t inter_mb = 1 + 9 + 6 + 2 * 13 + 6 * block_bits[0];
    // COD, MCBPC, CBPY, six intra blocks, or four and the two mid-grey bytes.
    const int32_t intra_mb = 1 + 9 + 6 + 6 * block_bits[1] + 16;
    EXPECT_LE((inter_mb + 7) / 8, kMaxMacroblockBytes);
    EXPECT_LE((intra_mb + 7) / 8, kMaxMacroblockBytes);
}

// With advanced prediction each macroblock is decided one ahead of its
// coding, its luma overlapped with the next one's vectors; when the output
// bound turns that next one into a not-coded macroblock after all, the one
// before it is rebuilt on the zero vector. Natural motion at quantiser 1
// against a bound lowered (after the intra picture) to well below what the
// inter pictures need: the bound strikes within a row, after a predicted
// macroblock (rebuilt) or, with intra refresh, often after an intra one.
// FFmpeg's strict decode must equal the reconstruction (accurate inverse
// DCT) in every sample of every picture.
TEST(OutputBound, AdvancedPredictionRebuildsWhereTheBoundStrikesOnNaturalVideo) {
    ASSERT_TRUE(Have_Ffmpeg());
    constexpr int32_t kMbCols[4] = {8, 11, 22, 11};
    constexpr int32_t kMbRows[4] = {6, 9, 18, 8};
    const struct {
        const char* name;
        int32_t format;
        bool umv;
        int32_t gob_spacing, refresh_period, bound;
    } runs[] = {
        {"QCIF", 1, false, 0, 9999, 3500},
        {"QCIF, unrestricted vectors, GOB headers, intra refresh", 1, true, 2, 4, 4500},
        {"CIF, unrestricted vectors", 2, true, 0, 9999, 14000},
        {"176x128, intra refresh", 3, false, 0, 3, 3000},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        EncoderParams p = Default_Params(r.format);
        p.initial_q = 1;
        p.advanced_prediction = 1;
        p.unrestricted_mv = r.umv;
        p.refresh_period = r.refresh_period;
        const int32_t pictures = r.format == 2 ? 10 : 30;
        const EncodedRun run = Encode_Run(p, Clip_For_Format(r.format, pictures), true,
                                          [&](H263Handle h, size_t picture, size_t) {
                                              if (picture == 0) {
                                                  ASSERT_EQ(H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1), 0);
                                                  ASSERT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, r.gob_spacing), 0);
                                              }
                                              if (picture == 1) Handle_Lookup(h)->writer.capacity = r.bound;
                                          });
        ASSERT_EQ(run.picture_bytes.size(), static_cast<size_t>(pictures));
        // Where the bound struck: the first of the macroblocks at the end of
        // the picture sent with zero vectors and no blocks (natural video at
        // quantiser 1 codes blocks in nearly all the others).
        int32_t after_predicted = 0, after_intra = 0;  // pictures struck within a row after such a macroblock
        size_t offset = run.picture_bytes[0];
        const int32_t cols = kMbCols[r.format];
        for (size_t i = 1; i < run.picture_bytes.size(); i++) {
            const std::vector<uint8_t> picture(run.stream.begin() + offset,
                                               run.stream.begin() + offset + run.picture_bytes[i]);
            offset += run.picture_bytes[i];
            EXPECT_LE(run.picture_bytes[i], r.bound) << "picture " << i;
            const ParsedPicture parsed = Parse_Picture(picture, cols, kMbRows[r.format]);
            ASSERT_TRUE(parsed.ok) << "picture " << i << ": " << parsed.error;
            if (!parsed.advanced_prediction) continue;
            // The last macroblock of a row may be sent not coded (COD 1).
            const auto uncoded = [](const ParsedMacroblock& mb) {
                if (mb.type == -1) return true;
                if (mb.type != 0 && mb.type != 2) return false;
                if (mb.cbp != 0) return false;
                for (const auto& v : mb.mv)
                    if (v[0] != 0 || v[1] != 0) return false;
                return true;
            };
            size_t first = parsed.mbs.size();
            while (first > 0 && uncoded(parsed.mbs[first - 1])) first--;
            if (first == 0 || first == parsed.mbs.size() || first % cols == 0) continue;
            const ParsedMacroblock& before = parsed.mbs[first - 1];
            (before.type == 3 ? after_intra : after_predicted)++;
        }
        EXPECT_GE(after_predicted, 5);
        const DecodeCheck check = Check_Decode(run, true);
        EXPECT_TRUE(check.decoded) << check.log;
        EXPECT_EQ(check.log, "");
        EXPECT_EQ(check.frames, run.recon.size());
        EXPECT_EQ(check.recon_mismatches, 0u) << "peak " << check.recon_peak;
        std::printf("%-56s %2d inter pictures: the bound struck within a row after a predicted macroblock in "
                    "%2d, after an intra one in %2d\n",
                    r.name, pictures - 1, after_predicted, after_intra);
    }
}
