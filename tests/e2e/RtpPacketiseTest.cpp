// The exported RTP packetiser on real pictures: every payload within the
// size, starting where its format says (checked against an independent
// parse of the picture), greedy over GOBs, and the picture rebuilt
// bit-exactly from the payloads; what is not the encoder's picture is
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "include/vxh263enc.h"
#include "support/EndToEnd.h"
#include "support/RtpCheck.h"
#include "support/TestSupport.h"

namespace {

constexpr int32_t kMbCols[4] = {8, 11, 22, 11};
constexpr int32_t kMbRows[4] = {6, 9, 18, 8};

struct Packets {
    int32_t count = -1;
    std::vector<uint8_t> data;
    std::vector<int32_t> sizes;
};

Packets Packetise(H263Handle h, int32_t format, const std::vector<uint8_t>& picture, int32_t max_payload) {
    Packets p;
    int32_t max_bytes = 0;
    const int32_t bound = H263RtpPacketBound(h, format, max_payload, &max_bytes);
    if (bound <= 0) return p;
    p.data.resize(max_bytes);
    p.sizes.resize(bound);
    p.count = H263RtpPacketise(h, format, picture.data(), static_cast<int32_t>(picture.size()), max_payload,
                               p.data.data(), max_bytes, p.sizes.data(), bound);
    return p;
}

// Packetises the encoder's last picture and checks the payloads against an
// independent parse of it; returns the number of payloads.
int32_t Check_Packetisation(H263Handle h, int32_t source_format, const std::vector<uint8_t>& picture, int32_t format,
                            int32_t max_payload) {
    SCOPED_TRACE("format " + std::to_string(format) + ", payload " + std::to_string(max_payload));
    const Packets packets = Packetise(h, format, picture, max_payload);
    EXPECT_GT(packets.count, 0);
    if (packets.count <= 0) return 0;
    const ParsedPicture parsed = Parse_Picture(picture, kMbCols[source_format], kMbRows[source_format]);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    Expect_Valid_Payloads(format, max_payload, picture, parsed,
                          Split_Payloads(packets.data.data(), packets.sizes.data(), packets.count));
    return packets.count;
}

struct OpenEncoder {
    H263Handle handle = 0;
    int32_t format = 1;
    ~OpenEncoder() { H263CloseEncoder(nullptr, handle); }
};

// Every picture of a short natural clip, intra and inter, in each format and
// payload format, with and without GOB headers, unrestricted vectors and
// advanced prediction, at payload sizes from the least to one holding a
// picture. With four vectors, mode B repeats the predictors of blocks 1 and
// 3, checked against those the parse derives from the coded vectors.
TEST(RtpPacketise, NaturalClipsRebuildAndStartWhereTheFormatSays) {
    const struct {
        int32_t source_format, gob_spacing;
        bool plus_header, umv, ap;
    } runs[] = {{0, 0, false, false, false}, {1, 0, false, false, false}, {2, 0, false, false, false},
                {3, 0, false, false, false}, {0, 1, false, false, false}, {1, 1, false, false, false},
                {1, 3, false, false, false}, {2, 2, false, false, false}, {3, 1, true, false, false},
                {1, 0, false, false, true},  {2, 3, false, true, true},   {0, 0, false, true, false},
                {3, 0, true, false, true}};
    for (const auto& r : runs) {
        SCOPED_TRACE("source format " + std::to_string(r.source_format) + ", GOB headers every " +
                     std::to_string(r.gob_spacing) + (r.plus_header ? ", version 2 header" : "") +
                     (r.umv ? ", unrestricted vectors" : "") + (r.ap ? ", advanced prediction" : ""));
        EncoderParams params = Default_Params(r.source_format);
        params.initial_q = 6;
        params.stats_text = 0;
        params.unrestricted_mv = r.umv;
        params.advanced_prediction = r.ap;
        OpenEncoder run{H263InitEncoder(&params), r.source_format};
        ASSERT_NE(run.handle, 0u);
        if (r.gob_spacing) {
            ASSERT_EQ(H263SetOption(run.handle, H263_OPTION_GOB_HEADERS, r.gob_spacing), 0);
        }
        if (r.plus_header) {
            ASSERT_EQ(H263SetOption(run.handle, H263_OPTION_PLUS_HEADER, 1), 0);
        }
        const auto frames = Clip_For_Format(r.source_format, 4);
        std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(run.handle));
        int32_t block3_predicted = 0;  // four-vector macroblocks whose block 3 has a predictor other than 0
        for (const auto& frame : frames) {
            int32_t count = 0;
            H263EncodeFrame(frame.data(), out.data(), &count, nullptr, run.handle);
            const std::vector<uint8_t> picture(out.begin(), out.begin() + count);
            for (const ParsedMacroblock& mb :
                 Parse_Picture(picture, kMbCols[r.source_format], kMbRows[r.source_format]).mbs)
                block3_predicted += mb.type == 2 && (mb.pred3_x != 0 || mb.pred3_y != 0);
            for (int32_t payload : {3, 40, 300, 1400})
                Check_Packetisation(run.handle, r.source_format, picture, H263_RTP_RFC4629, payload);
            if (r.plus_header) {
                EXPECT_EQ(Packetise(run.handle, H263_RTP_RFC2190, picture, 1400).count, -1)
                    << "RFC 2190 cannot carry the version 2 header";
                continue;
            }
            for (int32_t payload : {11, 40, 300, 1400})
                Check_Packetisation(run.handle, r.source_format, picture, H263_RTP_RFC2190, payload);
        }
        // At the least payload nearly every macroblock starts a mode B packet.
        if (r.ap) {
            EXPECT_GT(block3_predicted, 10);
        }
    }
}

// A CIF intra picture at quantiser 2 is many times the MTU; one picture
// near the output bound (noise at quantiser 1) at the least payload sizes
// stays within what H263RtpPacketBound promises.
TEST(RtpPacketise, LargePicturesSplitWithinTheBound) {
    EncoderParams params = Default_Params(2);
    params.initial_q = 2;
    params.stats_text = 0;
    OpenEncoder run{H263InitEncoder(&params), 2};
    ASSERT_NE(run.handle, 0u);
    const auto frames = Clip_For_Format(2, 1);
    std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(run.handle));
    int32_t count = 0;
    H263EncodeFrame(frames[0].data(), out.data(), &count, nullptr, run.handle);
    ASSERT_GT(count, 15 * 1400);
    const std::vector<uint8_t> picture(out.begin(), out.begin() + count);
    for (int32_t format : {H263_RTP_RFC4629, H263_RTP_RFC2190})
        EXPECT_GT(Check_Packetisation(run.handle, 2, picture, format, 1400), count / 1400);

    EncoderParams noisy = Default_Params(1);
    noisy.initial_q = 1;
    noisy.stats_text = 0;
    OpenEncoder near{H263InitEncoder(&noisy), 1};
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(H263GetFrameSize(near.handle));
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> big(H263GetMaxSizeOutputPerFrame(near.handle));
    H263EncodeFrame(noise.data(), big.data(), &count, nullptr, near.handle);
    EXPECT_GT(count, H263GetMaxSizeOutputPerFrame(near.handle) * 3 / 4);
    const std::vector<uint8_t> bound_picture(big.begin(), big.begin() + count);
    for (const auto& [format, payload] :
         {std::pair{H263_RTP_RFC4629, 3}, {H263_RTP_RFC2190, 11}, {H263_RTP_RFC2190, 200}})
        Check_Packetisation(near.handle, 1, bound_picture, format, payload);
}

// Whatever is not the encoder's last picture, or cannot be packetised as
// asked, is refused, without touching memory past the given sizes.
TEST(RtpPacketise, RefusesWhatIsNotTheEncodersPicture) {
    EncoderParams params = Default_Params(1);
    params.stats_text = 0;
    OpenEncoder run{H263InitEncoder(&params), 1};
    const auto frames = Clip_For_Format(1, 1);
    std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(run.handle));
    int32_t count = 0;
    std::vector<uint8_t> data(65536);
    std::vector<int32_t> sizes(4096);
    const auto packetise = [&](const std::vector<uint8_t>& pic, int32_t size, int32_t format, int32_t payload,
                               int32_t capacity, int32_t max_packets, H263Handle h) {
        return H263RtpPacketise(h, format, pic.data(), size, payload, data.data(), capacity, sizes.data(), max_packets);
    };
    EXPECT_EQ(packetise(out, 100, H263_RTP_RFC4629, 1400, 65536, 4096, run.handle), -1) << "before the first picture";
    H263EncodeFrame(frames[0].data(), out.data(), &count, nullptr, run.handle);
    std::vector<uint8_t> pic(out.begin(), out.begin() + count);
    ASSERT_GT(packetise(pic, count, H263_RTP_RFC4629, 1400, 65536, 4096, run.handle), 0);

    std::vector<uint8_t> bad_psc = pic, bad_format = pic, bad_pb = pic;
    bad_psc[1] = 0x10;
    bad_format[4] ^= 0x1C;  // source format bits of PTYPE: QCIF becomes CIF-like
    bad_pb[5] |= 0x20;      // PB-frames bit
    struct Case {
        const char* what;
        const std::vector<uint8_t>* picture;
        int32_t size, format, payload, capacity, max_packets;
        H263Handle handle;
    } cases[] = {
        {"dead handle", &pic, count, H263_RTP_RFC4629, 1400, 65536, 4096, run.handle + 1},
        {"unknown format", &pic, count, 2429, 1400, 65536, 4096, run.handle},
        {"4629 payload below 3", &pic, count, H263_RTP_RFC4629, 2, 65536, 4096, run.handle},
        {"2190 payload below 11", &pic, count, H263_RTP_RFC2190, 10, 65536, 4096, run.handle},
        {"payload above 65535", &pic, count, H263_RTP_RFC4629, 65536, 65536, 4096, run.handle},
        {"truncated", &pic, count - 1, H263_RTP_RFC4629, 1400, 65536, 4096, run.handle},
        {"longer than the picture", &pic, count + 1, H263_RTP_RFC2190, 1400, 65536, 4096, run.handle},
        {"beyond the bound", &pic, 40961, H263_RTP_RFC4629, 1400, 65536, 4096, run.handle},
        {"negative size", &pic, -5, H263_RTP_RFC4629, 1400, 65536, 4096, run.handle},
        {"start code damaged", &bad_psc, count, H263_RTP_RFC4629, 1400, 65536, 4096, run.handle},
        {"other source format", &bad_format, count, H263_RTP_RFC2190, 1400, 65536, 4096, run.handle},
        {"PB-frames", &bad_pb, count, H263_RTP_RFC2190, 1400, 65536, 4096, run.handle},
        {"payload buffer too small", &pic, count, H263_RTP_RFC4629, 1400, count / 2, 4096, run.handle},
        {"too few sizes", &pic, count, H263_RTP_RFC2190, 100, 65536, 2, run.handle},
    };
    for (const Case& c : cases) {
        std::fill(data.begin(), data.end(), 0xA5);
        EXPECT_EQ(packetise(*c.picture, c.size, c.format, c.payload, c.capacity, c.max_packets, c.handle), -1)
            << c.what;
        for (size_t i = std::max(c.capacity, 0); i < data.size(); i++)
            if (data[i] != 0xA5) {
                ADD_FAILURE() << c.what << ": written past the payload buffer";
                break;
            }
    }
    EXPECT_EQ(
        H263RtpPacketise(run.handle, H263_RTP_RFC4629, nullptr, count, 1400, data.data(), 65536, sizes.data(), 4096),
        -1);
    EXPECT_EQ(
        H263RtpPacketise(run.handle, H263_RTP_RFC4629, pic.data(), count, 1400, nullptr, 65536, sizes.data(), 4096),
        -1);
    EXPECT_EQ(
        H263RtpPacketise(run.handle, H263_RTP_RFC4629, pic.data(), count, 1400, data.data(), 65536, nullptr, 4096), -1);
    EXPECT_EQ(H263RtpPacketBound(run.handle, H263_RTP_RFC2190, 10, nullptr), -1);
    EXPECT_EQ(H263RtpPacketBound(0, H263_RTP_RFC4629, 1400, nullptr), -1);
}

}  // namespace
