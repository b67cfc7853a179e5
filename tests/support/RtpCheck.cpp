// Picture parser and depacketisers of the RTP tests.
#include "support/RtpCheck.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bitstream/CodeTables.h"
#include "bitstream/CoefficientCoder.h"

namespace {

// Reads H.263 pictures and their RTP payloads back and checks one against the other. Parse_Picture
// walks the bits through Reader and notes where GOB headers and macroblocks start, with their
// quantisers and vector predictors. Depacketise rebuilds the picture from payloads and keeps the
// header fields of each, and Expect_Valid_Payloads compares the two results. The parser and the
// depacketiser stop at the first broken rule, leaving ok false and a text in error. Reader takes
// bits from the most significant end.
struct Reader {
    const std::vector<uint8_t>* data;
    uint32_t pos = 0;
    bool overrun = false;

    // Bits past the end read as 0 and raise no flag, so looking ahead near the end of the data is
    // allowed.
    uint32_t Peek(int32_t n) const {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; i++) {
            const uint32_t b = pos + i;
            v = (v << 1) | (b / 8 < data->size() ? ((*data)[b / 8] >> (7 - b % 8)) & 1u : 0u);
        }
        return v;
    }
    uint32_t Get(int32_t n) {
        const uint32_t v = Peek(n);
        pos += n;
        // The flag stays set once raised. Read_Vlc and Skip_Tcoef move pos without this test, so
        // an overrun of theirs shows at the next Get or in the final check of Parse_Picture.
        if (pos > 8 * data->size()) overrun = true;
        return v;
    }
};

// Index of the entry whose code comes next, or -1.
template <size_t N>
int32_t Read_Vlc(Reader* r, const VlcEntry (&table)[N]) {
    for (size_t i = 0; i < N; i++) {
        // Entries of length 0 must be skipped: Peek(0) returns 0 and would match a code of 0.
        if (table[i].length > 0 && r->Peek(table[i].length) == table[i].code) {
            r->pos += table[i].length;
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// TCOEF codes of one block until LAST; false on a code that is not there.
bool Skip_Tcoef(Reader* r) {
    // A block has at most 64 coefficients, so 64 codes without LAST mean a broken block.
    for (int32_t guard = 0; guard < 64; guard++) {
        if (r->Peek(7) == 0b0000011) {  // escape: LAST, RUN 6, LEVEL 8
            r->pos += 7;
            const uint32_t last = r->Get(1);
            r->Get(14);
            if (last) return true;
            continue;
        }
        bool found = false;
        for (const TcoefEntry& e : kTcoef) {
            // The table length counts the sign bit but the table code does not hold it, so one bit
            // less is compared.
            if (r->Peek(e.vlc.length - 1) == e.vlc.code) {
                r->pos += e.vlc.length;  // code and sign
                found = true;
                if (e.last) return true;
                break;
            }
        }
        if (!found) return false;
    }
    return false;
}

// For 3, 9 and 5 this is max(3, min(9, 5)) = 5.
int32_t Median(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The candidates of H.263's vector prediction for luma block b (0 to 3) of
// the macroblock at (row, col): its left, above and above-right blocks, as
// (row offset, column offset, block). Blocks of the current macroblock have
// column offset 0 and row offset 0.
struct Candidate {
    int32_t drow, dcol, block;
};
// Entries within the current macroblock name only blocks with a lower number, whose vectors are
// already decoded. Only blocks 0 and 1 look into the row above, hence the test b < 2 in Predict.
constexpr Candidate kCandidates[4][3] = {
    {{0, -1, 1}, {-1, 0, 2}, {-1, 1, 2}},
    {{0, 0, 0}, {-1, 0, 3}, {-1, 1, 2}},
    {{0, -1, 3}, {0, 0, 0}, {0, 0, 1}},
    {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
};

// The predictor of block b's vector, component c. Outside the picture a
// candidate is 0 (intra and not-coded macroblocks hold 0 vectors); where the
// row above is outside the picture or above a GOB header, the left one alone
// predicts.
int32_t Predict(const std::vector<ParsedMacroblock>& mbs, int32_t index, int32_t mb_cols, bool top, int32_t b,
                int32_t c) {
    const int32_t row = index / mb_cols, col = index % mb_cols;
    int32_t v[3];
    for (int32_t k = 0; k < 3; k++) {
        const Candidate& cand = kCandidates[b][k];
        const int32_t r = row + cand.drow, x = col + cand.dcol;
        // The range tests come first and keep the index inside mbs. The current macroblock must
        // already be in the list, because blocks 1 to 3 read its earlier vectors.
        v[k] = x < 0 || x >= mb_cols || r < 0 ? 0 : mbs[r * mb_cols + x].mv[cand.block][c];
    }
    if (top && b < 2) return v[0];
    return Median(v[0], v[1], v[2]);
}

// A vector component from its predictor and the MVD code's difference
// (-32 to 31 half pixels). By default the vector wraps into [-32, 31];
// unrestricted vectors reach [-31.5, 31.5]: within 15.5 of a predictor in
// [-15.5, 16], else on the predictor's side of zero.
int32_t Decode_Component(int32_t pred, int32_t difference, bool umv) {
    int32_t v = pred + difference;
    if (!umv) {
        // A predictor of 30 and a difference of 10 give 40, which wraps to -24.
        if (v < -32) v += 64;
        if (v > 31) v -= 64;
        return v;
    }
    // Only a predictor beyond the default range can wrap here: -40 with a difference of -30 gives
    // -70, which becomes -6, while -40 with 10 stays at -30.
    if (pred < -31 && v < -63) v += 64;
    if (pred > 32 && v > 63) v -= 64;
    return v;
}

}  // namespace

ParsedPicture Parse_Picture(const std::vector<uint8_t>& picture, int32_t mb_cols, int32_t mb_rows) {
    ParsedPicture out;
    Reader r{&picture};
    // The start code is 16 zeros, a one and five zeros. The comma expression used for every
    // failure here stores the text and then returns out, with ok still false and whatever was
    // parsed so far.
    if (r.Get(22) != 0x20) return out.error = "no picture start code", out;
    out.tr = static_cast<int32_t>(r.Get(8));
    r.Get(5);
    out.source_code = static_cast<int32_t>(r.Get(3));
    int32_t pquant;
    if (out.source_code == 7) {
        // PLUSPTYPE: UFEP, OPPTYPE 18 bits when UFEP is 001, MPPTYPE 9 bits
        // (type in the first 3), CPM, CPFMT 23 bits when UFEP is 001.
        const uint32_t ufep = r.Get(3);
        if (ufep > 1) return out.error = "UFEP", out;
        if (ufep == 1) {
            const uint32_t opptype = r.Get(18);
            if ((opptype >> 15) != 6) return out.error = "custom format expected", out;
            // Unrestricted vectors behind this header code their differences otherwise.
            if ((opptype >> 13) & 1) return out.error = "unrestricted vectors in OPPTYPE", out;
            out.advanced_prediction = ((opptype >> 11) & 1) != 0;
        }
        // With UFEP 0 no OPPTYPE was read, so advanced_prediction keeps its default of false.
        out.inter = r.Get(3) == 1;
        r.Get(6);
        r.Get(1);  // CPM
        if (ufep == 1 && (r.Get(23) >> 19) == 15) r.Get(16);  // CPFMT, EPAR
        // CPM comes before the quantiser in this header but after it in the short one, so each
        // branch reads both itself.
        pquant = static_cast<int32_t>(r.Get(5));
    } else {
        out.inter = r.Get(1) == 1;
        const uint32_t modes = r.Get(4);  // U, S, A, PB
        out.unrestricted_mv = (modes & 8) != 0;
        out.advanced_prediction = (modes & 2) != 0;
        // Mask 5 picks S (bit 2) and PB (bit 0). Either would change the syntax of the macroblock
        // layer read below.
        if (modes & 5) return out.error = "arithmetic coding or PB-frames", out;
        pquant = static_cast<int32_t>(r.Get(5));
        r.Get(1);  // CPM
    }
    if (r.Get(1) != 0) return out.error = "PEI", out;

    // The quantiser carries over from row to row. Only a GOB header changes it, as macroblock
    // types with DQUANT are refused.
    int32_t quant = pquant;
    for (int32_t row = 0; row < mb_rows; row++) {
        bool header = false;
        if (row > 0) {
            // A GOB header: stuffing to the byte boundary, GBSC, GN, GFID, GQUANT.
            Reader probe = r;
            // Works on a copy, so r stays where it is if no header follows. Position 83 rounds up
            // to 88; a position already on a boundary is kept.
            probe.pos = (probe.pos + 7) & ~7u;
            if (probe.Peek(17) == 1) {
                // r has not moved yet, so this looks at exactly the bits between the last
                // macroblock and the start code.
                if (r.Peek(static_cast<int32_t>(probe.pos - r.pos)) != 0) return out.error = "stuffing", out;
                out.gob_bits.push_back(probe.pos);
                probe.Get(17);
                if (static_cast<int32_t>(probe.Get(5)) != row) return out.error = "GN", out;
                probe.Get(2);
                quant = static_cast<int32_t>(probe.Get(5));
                // Only now does the real reader move past the header. The header flag then cuts
                // vector prediction off from the row above.
                r = probe;
                header = true;
            }
        }
        for (int32_t col = 0; col < mb_cols; col++) {
            const int32_t index = row * mb_cols + col;
            // The entry is added before its contents are read, since Predict looks the current
            // macroblock up in the list. Its defaults, type -1 and zero vectors, are already right
            // for a macroblock that is not coded. The reference mb holds until the next push_back.
            out.mbs.push_back(ParsedMacroblock{r.pos, row, col, quant, 0, 0, 0, 0, -1, 0, {}});
            ParsedMacroblock& mb = out.mbs.back();
            int32_t type = 3, cbpc = 0;
            bool coded = true;
            if (out.inter) {
                coded = r.Get(1) == 0;
                if (coded) {
                    const int32_t e = Read_Vlc(&r, kMcbpcInter);
                    if (e < 0) return out.error = "MCBPC", out;
                    // The table index is 4 * type + CBPC, so entry 9 is type 2 with chroma pattern
                    // 1. The intra table starts at type 3 instead.
                    type = e / 4;
                    cbpc = e % 4;
                }
            } else {
                const int32_t e = Read_Vlc(&r, kMcbpcIntra);
                if (e < 0) return out.error = "MCBPC", out;
                type = 3 + e / 4;
                cbpc = e % 4;
            }
            if (coded) {
                const int32_t e = Read_Vlc(&r, kCbpy);
                if (e < 0) return out.error = "CBPY", out;
                const bool predicted = type < 3;
                // Predicted macroblocks use the CBPY codes with the pattern inverted: entry 3
                // (0011) means 12 (1100).
                const int32_t cbpy = predicted ? 15 - e : e;
                if (type == 1 || type == 4) return out.error = "DQUANT is never sent", out;
                if (type == 2 && !out.advanced_prediction) return out.error = "INTER4V without advanced prediction", out;
                if (predicted) {
                    const bool top = row == 0 || header;
                    const int32_t vectors = type == 2 ? 4 : 1;
                    for (int32_t b = 0; b < vectors; b++) {
                        int32_t v[2];
                        for (int32_t c = 0; c < 2; c++) {
                            const int32_t pred = Predict(out.mbs, index, mb_cols, top, b, c);
                            if (b == 0) (c == 0 ? mb.pred_x : mb.pred_y) = pred;
                            if (b == 2) (c == 0 ? mb.pred3_x : mb.pred3_y) = pred;
                            const int32_t e2 = Read_Vlc(&r, kMvd);
                            if (e2 < 0) return out.error = "MVD", out;
                            // Entry 32 of the MVD table is a difference of zero.
                            v[c] = Decode_Component(pred, e2 - 32, out.unrestricted_mv);
                        }
                        // One vector is copied to all four blocks, so neighbours can read any
                        // block without knowing the type. With four, each is stored before the
                        // next block is predicted from it.
                        for (int32_t k = vectors == 4 ? b : 0; k < (vectors == 4 ? b + 1 : 4); k++) {
                            mb.mv[k][0] = v[0];
                            mb.mv[k][1] = v[1];
                        }
                    }
                }
                // CBPY 9 and CBPC 2 give 100110, so blocks 0, 3 and 4 carry TCOEF codes.
                const int32_t cbp = cbpy << 2 | cbpc;
                mb.type = type;
                mb.cbp = cbp;
                for (int32_t k = 0; k < 6; k++) {
                    // Every block of an intra macroblock has this byte, even when its pattern bit
                    // is 0.
                    if (type >= 3) r.Get(8);  // INTRADC
                    if ((cbp >> (5 - k)) & 1)
                        if (!Skip_Tcoef(&r)) return out.error = "TCOEF", out;
                }
            }
            if (r.overrun) return out.error = "past the end", out;
        }
    }
    // Stuffing to the end of the picture, nothing more.
    const uint32_t end = 8 * static_cast<uint32_t>(picture.size());
    // The first test must come first, as the unsigned difference would wrap if the reader were
    // past the end. With the reader at 93 of 96 bits, the last three must be 0.
    if (end < r.pos || end - r.pos >= 8 || r.Get(static_cast<int32_t>(end - r.pos)) != 0)
        return out.error = "picture end", out;
    out.ok = true;
    return out;
}

Depacketised Depacketise(int32_t format, const std::vector<std::vector<uint8_t>>& payloads) {
    Depacketised out;
    std::vector<uint8_t>& pic = out.picture;
    int32_t open_bits = 0;  // valid bits of the last byte still open (RFC 2190)
    for (size_t n = 0; n < payloads.size(); n++) {
        const std::vector<uint8_t>& p = payloads[n];
        RtpPayloadInfo info{};
        size_t header;
        if (format == 4629) {
            if (p.size() < 3) return out.error = "short payload", out;
            // Mask 0xFB leaves out only the P bit, so any other bit set in the first two bytes is
            // an error.
            if ((p[0] & 0xFB) != 0 || p[1] != 0) return out.error = "RR, V, PLEN or PEBIT set", out;
            info.start_code = (p[0] & 0x04) != 0;
            header = 2;
            // Taken before the two zero bytes go in, so begin_bit is the position of the start
            // code itself. The payload leaves these bytes out, and P says to put them back.
            info.begin_bit = 8 * static_cast<uint32_t>(pic.size());
            if (info.start_code) {
                pic.push_back(0);
                pic.push_back(0);
            }
            pic.insert(pic.end(), p.begin() + header, p.end());
            info.end_bit = 8 * static_cast<uint32_t>(pic.size());
        } else {
            if (p.size() < 5) return out.error = "short payload", out;
            const bool mode_b = (p[0] & 0x80) != 0;
            if (p[0] & 0x40) return out.error = "P bit", out;
            header = mode_b ? 8 : 4;
            if (p.size() <= header) return out.error = "no data", out;
            info.start_code = !mode_b;
            info.sbit = (p[0] >> 3) & 7;
            info.ebit = p[0] & 7;
            info.src = p[1] >> 5;
            if (!mode_b) {
                info.i = (p[1] >> 4) & 1;
                info.u = (p[1] >> 3) & 1;
                info.s = (p[1] >> 2) & 1;
                info.a = (p[1] >> 1) & 1;
                if ((p[1] & 1) || (p[2] & 0xE0)) return out.error = "R set", out;
                if (p[2] & 0x1F) return out.error = "DBQ or TRB set", out;
                info.tr = p[3];
            } else {
                info.quant = p[1] & 0x1F;
                info.gobn = p[2] >> 3;
                // Nine bits across two bytes: 0x28 and 0x1C give GOB 5 and macroblock 7.
                info.mba = ((p[2] & 7) << 6) | (p[3] >> 2);
                if (p[3] & 3) return out.error = "R set", out;
                info.i = p[4] >> 7;
                info.u = (p[4] >> 6) & 1;
                info.s = (p[4] >> 5) & 1;
                info.a = (p[4] >> 4) & 1;
                const uint64_t mv = (uint64_t{p[4] & 0x0Fu} << 24) | (uint64_t{p[5]} << 16) | (p[6] << 8) | p[7];
                auto field = [&](int32_t shift) {
                    const int32_t v = static_cast<int32_t>((mv >> shift) & 0x7F);
                    // Sign extension from 7 bits: 125 becomes -3.
                    return v >= 64 ? v - 128 : v;
                };
                info.hmv1 = field(21);
                info.vmv1 = field(14);
                info.hmv2 = field(7);
                info.vmv2 = field(0);
            }
            // The first byte is shared with the previous payload when it
            // starts within a byte: its bits then complete the open byte.
            size_t first = header;
            if (open_bits != 0 || info.sbit != 0) {
                // SBIT and the EBIT before it must add up to 8, or both be 0. Past this test a
                // non-zero SBIT implies an earlier payload, so pic.back() exists.
                if (open_bits != info.sbit) return out.error = "SBIT does not continue the EBIT before", out;
                // With SBIT 5 the mask is 0x07: the upper five bits stay from the earlier payload
                // and the lower three come from this one.
                const uint8_t mask = static_cast<uint8_t>(0xFF >> info.sbit);
                pic.back() = static_cast<uint8_t>((pic.back() & ~mask) | (p[first] & mask));
                info.begin_bit = 8 * static_cast<uint32_t>(pic.size() - 1) + info.sbit;
                first++;
            } else {
                info.begin_bit = 8 * static_cast<uint32_t>(pic.size());
            }
            pic.insert(pic.end(), p.begin() + first, p.end());
            if (info.ebit) pic.back() &= static_cast<uint8_t>(0xFF << info.ebit);
            open_bits = info.ebit ? 8 - info.ebit : 0;
            info.end_bit = 8 * static_cast<uint32_t>(pic.size()) - info.ebit;
            // A payload whose only byte is the shared one must still add bits. SBIT 5 with EBIT 3
            // leaves none, so begin_bit equals end_bit.
            if (first == p.size() && info.sbit != 0 && info.begin_bit >= info.end_bit)
                return out.error = "empty payload", out;
        }
        out.packets.push_back(info);
    }
    if (open_bits != 0) return out.error = "picture ends within a byte", out;
    out.ok = true;
    return out;
}

std::vector<std::vector<uint8_t>> Split_Payloads(const uint8_t* data, const int32_t* sizes, int32_t count) {
    std::vector<std::vector<uint8_t>> out;
    for (int32_t i = 0; i < count; i++) {
        // Each payload is copied, so the result does not depend on data afterwards.
        out.emplace_back(data, data + sizes[i]);
        data += sizes[i];
    }
    return out;
}

namespace {

// Bytes a payload of the format takes for picture bits [begin, end).
int32_t Payload_Bytes(int32_t format, bool start_code, uint32_t begin, uint32_t end) {
    // Begin rounds down and end rounds up, so shared bytes count in full: bits 13 to 33 touch 4
    // bytes, which makes 12 with a mode B header. For RFC 4629 a start code's two omitted zero
    // bytes cancel out the header.
    if (format == 4629) return 2 + static_cast<int32_t>((end + 7) / 8 - begin / 8) - (start_code ? 2 : 0);
    return (start_code ? 4 : 8) + static_cast<int32_t>((end + 7) / 8 - begin / 8);
}

}  // namespace

void Expect_Valid_Payloads(int32_t format, int32_t max_payload, const std::vector<uint8_t>& picture,
                           const ParsedPicture& parsed, const std::vector<std::vector<uint8_t>>& payloads) {
    for (size_t i = 0; i < payloads.size(); i++)
        EXPECT_LE(static_cast<int32_t>(payloads[i].size()), max_payload) << "payload " << i;
    const Depacketised d = Depacketise(format, payloads);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.picture == picture) << "the payloads do not rebuild the picture";
    // The layout checks need both results. A picture that failed to parse adds no failure of its
    // own here, so the caller has to check parsed.ok.
    if (!d.ok || !parsed.ok) return;

    // Bit 0 is the picture's own start code, which gob_bits does not hold.
    std::vector<uint32_t> starts = {0};
    starts.insert(starts.end(), parsed.gob_bits.begin(), parsed.gob_bits.end());
    const uint32_t end = 8 * static_cast<uint32_t>(picture.size());
    const auto is_start = [&](uint32_t bit) { return std::count(starts.begin(), starts.end(), bit) != 0; };
    for (size_t n = 0; n < d.packets.size(); n++) {
        const RtpPayloadInfo& p = d.packets[n];
        SCOPED_TRACE("payload " + std::to_string(n) + " at bit " + std::to_string(p.begin_bit));
        EXPECT_EQ(p.start_code, is_start(p.begin_bit));
        // Greedy: no later start code (or the picture end) would have fitted.
        for (uint32_t s : starts) {
            if (s > p.end_bit) {
                EXPECT_GT(Payload_Bytes(format, p.start_code, p.begin_bit, s), max_payload) << "GOB at " << s;
            }
        }
        // The picture end is not in starts, so the same test is made for it separately.
        if (p.end_bit < end) {
            EXPECT_GT(Payload_Bytes(format, p.start_code, p.begin_bit, end), max_payload);
        }
        if (format == 4629) continue;

        EXPECT_EQ(p.src, parsed.source_code);
        EXPECT_EQ(p.i, parsed.inter ? 1 : 0);
        EXPECT_EQ(p.u, parsed.unrestricted_mv ? 1 : 0);
        EXPECT_EQ(p.s, 0);
        EXPECT_EQ(p.a, parsed.advanced_prediction ? 1 : 0);
        if (p.start_code) {
            EXPECT_EQ(p.sbit, 0);
            EXPECT_EQ(p.tr, parsed.tr);
            continue;
        }
        // Mode B: the macroblock it starts with, or, for a macroblock larger
        // than a payload, the one it continues (from a byte boundary).
        auto mb = std::upper_bound(parsed.mbs.begin(), parsed.mbs.end(), p.begin_bit,
                                   [](uint32_t bit, const ParsedMacroblock& m) { return bit < m.bit; });
        // upper_bound finds the first macroblock that starts after begin_bit, so the wanted one is
        // just before it. With starts 50, 90 and 140, bit 100 finds 140 and steps back to 90. At
        // begin() there is nothing to step back to.
        if (mb == parsed.mbs.begin()) {
            ADD_FAILURE() << "mode B before the first macroblock";
            continue;
        }
        --mb;
        if (mb->bit != p.begin_bit) {
            EXPECT_EQ(p.sbit, 0) << "a cut within a macroblock is at a byte boundary";
            const auto next = mb + 1;
            // The last macroblock has no successor and runs to the end of the picture.
            const uint32_t mb_end = next == parsed.mbs.end() ? end : next->bit;
            EXPECT_GT(Payload_Bytes(format, false, mb->bit, mb_end), max_payload) << "a macroblock that fits was cut";
        }
        EXPECT_EQ(p.gobn, mb->gob);
        EXPECT_EQ(p.mba, mb->mba);
        EXPECT_EQ(p.quant, mb->quant);
        // Macroblocks without vectors hold 0 in all four predictors, so the header must carry
        // zeros for them.
        EXPECT_EQ(p.hmv1, mb->pred_x);
        EXPECT_EQ(p.vmv1, mb->pred_y);
        EXPECT_EQ(p.hmv2, mb->pred3_x);
        EXPECT_EQ(p.vmv2, mb->pred3_y);
    }
}
