// The packetiser on synthetic pictures with GOB headers: a valid picture
// header, GOB start codes where the layout says, macroblock marks at random
// bit positions between them, filler elsewhere (the packetiser reads only
// the headers and the marks).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bitstream/RtpPacketiser.h"
#include "support/RtpCheck.h"

namespace {

// Builds pictures from a seed, cuts them into payloads and checks the result against what was
// built. Make_Picture produces the bytes, the layout handed to the packetiser and the parsed form
// the checker compares with, all from the same positions, so the three agree. Packetise sizes the
// buffers from the packetiser's own bound and splits the result into payloads. One test runs this
// over several GOB spacings, formats and payload limits; the other damages one layout or picture
// at a time and expects -1.
struct Synthetic {
    PictureLayout layout{};
    std::vector<uint8_t> picture;
    ParsedPicture truth;
};

// Writes the low `count` bits, most significant first, at an absolute bit position. Zeros are
// cleared as well as ones set, so fields can be laid over filler. The vector must already be long
// enough. Bit 22, for example, is mask 0x02 of byte 2.
void Put(std::vector<uint8_t>* bytes, uint32_t bit, uint32_t value, int32_t count) {
    for (int32_t i = count - 1; i >= 0; i--, bit++) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
        if ((value >> i) & 1)
            (*bytes)[bit >> 3] |= mask;
        else
            (*bytes)[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

// A QCIF inter picture; GOB headers on every GOB numbered a multiple of
// spacing (0: none), macroblocks of 1 to max_mb_bits bits.
Synthetic Make_Picture(uint32_t seed, int32_t spacing, uint32_t max_mb_bits) {
    std::mt19937 rng(seed);
    Synthetic s;
    PictureLayout& l = s.layout;
    l.mb_cols = 11;
    l.mb_rows = 9;
    l.source_code = 2;
    l.max_bytes = 40960;
    // Rows without a header keep this mark, and the loop that writes the start codes skips them.
    std::fill(std::begin(l.gob_bit), std::end(l.gob_bit), kNoGobHeader);
    // Macroblock data starts behind the picture header: 22 + 8 + 13 bits are written below, and
    // the other 7 stay filler.
    uint32_t bit = 50;
    for (int32_t row = 0; row < l.mb_rows; row++) {
        if (row > 0 && spacing > 0 && row % spacing == 0) {
            // A GOB header must start on a byte, so bit 1001 moves up to 1008.
            bit = (bit + 7) & ~7u;
            l.gob_bit[row] = bit;
            s.truth.gob_bits.push_back(bit);
            // 17 bits of start code, 5 of GOB number and 7 that stay filler.
            bit += 29;
        }
        for (int32_t col = 0; col < l.mb_cols; col++) {
            const int32_t index = row * l.mb_cols + col;
            const int32_t quant = 1 + static_cast<int32_t>(rng() % 31);
            // Predictors of the first vector and of block 3's, over the whole
            // 7-bit range of unrestricted vectors.
            int32_t pred[4];
            // Gives -63 to 63.
            for (int32_t& v : pred) v = static_cast<int32_t>(rng() % 127) - 63;
            l.mb[index] = MacroblockMark{bit,
                                         static_cast<uint8_t>(quant),
                                         static_cast<int8_t>(pred[0]),
                                         static_cast<int8_t>(pred[1]),
                                         static_cast<int8_t>(pred[2]),
                                         static_cast<int8_t>(pred[3])};
            s.truth.mbs.push_back(ParsedMacroblock{bit, row, col, quant, pred[0], pred[1], pred[2], pred[3], 0, 0, {}});
            // At least one bit each, so the marks rise strictly, as the packetiser demands.
            bit += 1 + rng() % max_mb_bits;
        }
    }
    const uint32_t bytes = (bit + 7) / 8;
    // `bit` now stands at the end of the last macroblock, so the size is known. The filler has to
    // go in before the headers, which overwrite parts of it.
    s.picture.resize(bytes);
    for (auto& b : s.picture) b = static_cast<uint8_t>(rng() | 1);  // no zero bytes to mistake for start codes
    Put(&s.picture, 0, 0x20, 22);       // PSC
    Put(&s.picture, 22, 77, 8);         // TR
    Put(&s.picture, 30, 0x1050, 13);    // PTYPE: QCIF inter
    // GOB 0 starts with the picture header and has no start code of its own.
    for (int32_t row = 1; row < l.mb_rows; row++) {
        if (l.gob_bit[row] == kNoGobHeader) continue;
        const uint32_t gob = l.gob_bit[row];
        // Sixteen zeros and a one: two zero bytes, then a third byte that opens with the one and
        // the five bits of the GOB number.
        Put(&s.picture, gob, 1, 17);
        Put(&s.picture, gob + 17, static_cast<uint32_t>(row), 5);
        // What precedes the stuffing bits is macroblock data; stuffing is zero.
        const uint32_t before = l.mb[row * l.mb_cols - 1].bit + 1;
        if (before < gob) Put(&s.picture, before, 0, static_cast<int32_t>(std::min(gob - before, 7u)));
    }
    // Clears the 0 to 7 bits left in the last byte.
    Put(&s.picture, bit, 0, static_cast<int32_t>(8 * bytes - bit));
    l.picture_bytes = static_cast<int32_t>(bytes);
    s.truth.ok = true;
    s.truth.inter = true;
    s.truth.tr = 77;
    s.truth.source_code = 2;
    return s;
}

// Asks for the bound first, which gives both the number of packets and the bytes to allocate. The
// packetiser's return value goes to `result`; unless it is positive, the list comes back empty.
std::vector<std::vector<uint8_t>> Packetise(const Synthetic& s, int32_t format, int32_t max_payload, int32_t* result) {
    int32_t max_bytes = 0;
    const int32_t bound = Rtp_Packet_Bound(s.layout, format, max_payload, &max_bytes);
    std::vector<uint8_t> data(max_bytes);
    std::vector<int32_t> sizes(bound);
    *result = Packetise_Rtp(s.layout, format, s.picture.data(), static_cast<int32_t>(s.picture.size()), max_payload,
                            RtpPayloads{data.data(), max_bytes, sizes.data(), bound});
    return *result > 0 ? Split_Payloads(data.data(), sizes.data(), *result) : std::vector<std::vector<uint8_t>>{};
}

TEST(RtpPacketiser, GobHeadersStartPacketsAndShareThemWhileTheyFit) {
    // A new seed each run; the trace shows it on a failure, so that the picture can be built
    // again.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // GOB spacing, largest macroblock in bits (up to larger than a payload).
    const struct {
        int32_t spacing;
        uint32_t max_mb_bits;
    } pictures[] = {{1, 200}, {2, 600}, {3, 40}, {1, 2500}, {0, 3000}};
    for (const auto& p : pictures) {
        const Synthetic s = Make_Picture(seed + p.spacing, p.spacing, p.max_mb_bits);
        for (int32_t format : {kRtpFormat4629, kRtpFormat2190}) {
            // The limits run from 11 bytes, or 88 bits, which many macroblocks exceed, up to 1400,
            // where even one of 3000 bits (375 bytes) fits.
            for (int32_t payload : {11, 64, 500, 1400}) {
                SCOPED_TRACE("spacing " + std::to_string(p.spacing) + ", format " + std::to_string(format) +
                             ", payload " + std::to_string(payload));
                int32_t result = 0;
                const auto payloads = Packetise(s, format, payload, &result);
                ASSERT_GT(result, 0);
                Expect_Valid_Payloads(format, payload, s.picture, s.truth, payloads);
            }
        }
    }
}

TEST(RtpPacketiser, RefusesLayoutsThePictureDoesNotMatch) {
    // Spacing 2 puts headers on GOBs 2, 4, 6 and 8; the cases below damage those of 2 and 4.
    const Synthetic good = Make_Picture(3, 2, 300);
    // Each case breaks one rule. Flipping 0x04 in the third header byte changes the lowest bit of
    // the GOB number, so 4 becomes 5. Mark 98 is the last of 11 * 9, and mark 22 is the first of
    // GOB 2, moved to bit 8 of its 29-bit header.
    struct Case {
        const char* what;
        void (*damage)(Synthetic*);
    } cases[] = {
        {"GOB start code damaged", [](Synthetic* s) { s->picture[s->layout.gob_bit[2] / 8 + 1] = 1; }},
        {"GOB number differs", [](Synthetic* s) { s->picture[s->layout.gob_bit[4] / 8 + 2] ^= 0x04; }},
        {"GOB header not byte aligned", [](Synthetic* s) { s->layout.gob_bit[2] += 1; }},
        {"GOB header marked on GOB 0", [](Synthetic* s) { s->layout.gob_bit[0] = 0; }},
        {"marks not rising", [](Synthetic* s) { std::swap(s->layout.mb[5].bit, s->layout.mb[6].bit); }},
        {"mark past the end", [](Synthetic* s) { s->layout.mb[98].bit = 8 * s->layout.picture_bytes; }},
        {"mark inside the header", [](Synthetic* s) { s->layout.mb[0].bit = 20; }},
        {"mark inside a GOB header", [](Synthetic* s) { s->layout.mb[22].bit = s->layout.gob_bit[2] + 8; }},
        {"too many macroblocks", [](Synthetic* s) { s->layout.mb_rows = 40; }},
        {"no macroblocks", [](Synthetic* s) { s->layout.mb_cols = 0; }},
    };
    int32_t result = 0;
    // The undamaged picture has to pass first, or a refusal below would prove nothing.
    Packetise(good, kRtpFormat2190, 100, &result);
    ASSERT_GT(result, 0);
    for (const Case& c : cases) {
        // A fresh copy, so that damage does not add up from case to case.
        Synthetic s = good;
        c.damage(&s);
        // Far more room than a picture of under 4000 bytes needs, so that a refusal is not down to
        // lack of space.
        std::vector<uint8_t> data(200000);
        std::vector<int32_t> sizes(5000);
        for (int32_t format : {kRtpFormat4629, kRtpFormat2190})
            EXPECT_EQ(Packetise_Rtp(s.layout, format, s.picture.data(), static_cast<int32_t>(s.picture.size()), 100,
                                    RtpPayloads{data.data(), 200000, sizes.data(), 5000}),
                      -1)
                << c.what;
    }
}

}  // namespace
