// RTP packetiser: cut points at start codes, then macroblocks (RFC 2190)
// or bytes (RFC 4629), and the payload headers of both formats.
#include "bitstream/RtpPacketiser.h"

#include <cstring>

namespace {

// Picture layer fields that the RFC 2190 headers repeat.
struct PictureFields {
    uint32_t tr;
    uint32_t src;    // source format code
    uint32_t inter;  // I: 0 intra, 1 inter
    uint32_t umv;    // U
    uint32_t sac;    // S
    uint32_t ap;     // A
};

uint32_t Read_Bits(const uint8_t* p, uint32_t bit, uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; i++, bit++) v = (v << 1) | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
}

// The picture header as this encoder writes it: PSC, TR, PTYPE with the
// fixed bits it always sets, and the format of the layout (the extended
// code 7 for the 176x128 format with the version 2 header).
bool Read_Picture_Fields(const PictureLayout& layout, const uint8_t* p, PictureFields* f) {
    if (p[0] != 0 || p[1] != 0 || (p[2] & 0xFC) != 0x80) return false;
    f->tr = Read_Bits(p, 22, 8);
    if (Read_Bits(p, 30, 5) != 0x10) return false;  // marker 1, 0, split screen, camera, freeze
    f->src = Read_Bits(p, 35, 3);
    const bool extended = f->src == 7 && layout.source_code == 6;
    if (f->src != static_cast<uint32_t>(layout.source_code) && !extended) return false;
    if (extended) {
        f->inter = f->umv = f->sac = f->ap = 0;
        return true;
    }
    f->inter = Read_Bits(p, 38, 1);
    f->umv = Read_Bits(p, 39, 1);
    f->sac = Read_Bits(p, 40, 1);
    f->ap = Read_Bits(p, 41, 1);
    return f->sac == 0 && Read_Bits(p, 42, 1) == 0;  // no arithmetic coding, no PB-frames
}

bool Geometry_Valid(const PictureLayout& layout) {
    const int32_t cols = layout.mb_cols, rows = layout.mb_rows;
    return cols >= 1 && rows >= 1 && cols <= kLayoutMaxMbs && rows <= kLayoutMaxGobs && cols * rows <= kLayoutMaxMbs;
}

// Marks rising through the picture, every GOB header where it says, with
// its start code and number, before its first macroblock.
bool Layout_Matches(const PictureLayout& layout, const uint8_t* p, int32_t size) {
    const int32_t cols = layout.mb_cols, rows = layout.mb_rows;
    if (!Geometry_Valid(layout)) return false;
    if (layout.gob_bit[0] != kNoGobHeader) return false;
    const uint32_t end = 8u * static_cast<uint32_t>(size);
    uint32_t last = 49;  // the picture header has 50 bits at least
    for (int32_t row = 0; row < rows; row++) {
        const uint32_t gob = layout.gob_bit[row];
        if (gob != kNoGobHeader) {
            if (gob <= last || (gob & 7) != 0 || gob + 29 > end) return false;
            const uint8_t* q = p + (gob >> 3);
            if (q[0] != 0 || q[1] != 0 || (q[2] >> 7) != 1 || ((q[2] >> 2) & 0x1F) != static_cast<uint32_t>(row))
                return false;
            last = gob + 28;
        }
        for (int32_t col = 0; col < cols; col++) {
            const uint32_t bit = layout.mb[row * cols + col].bit;
            if (bit <= last || bit >= end) return false;
            last = bit;
        }
    }
    return true;
}

// One packet: bits [begin, end) of the picture.
struct Cut {
    uint32_t begin;
    uint32_t end;
    bool at_start_code;
};

class Packer {
public:
    Packer(const PictureLayout& layout, int32_t format, const uint8_t* picture, int32_t size, int32_t max_payload,
           const PictureFields& fields, const RtpPayloads& out)
        : layout_(layout),
          format_(format),
          picture_(picture),
          end_(8u * static_cast<uint32_t>(size)),
          max_payload_(static_cast<uint32_t>(max_payload)),
          fields_(fields),
          out_(out) {}

    int32_t Run() {
        Cut cut{0, 0, true};
        while (cut.begin < end_) {
            Pass_Macroblocks(cut.begin);
            cut.end = Next_Cut(cut);
            if (!Emit(cut)) return -1;
            cut.at_start_code = Is_Gob_Start(cut.end);
            cut.begin = cut.end;
        }
        return count_;
    }

private:
    uint32_t Header_Bytes(const Cut& cut) const {
        if (format_ == kRtpFormat4629) return 2;
        return cut.at_start_code ? 4 : 8;
    }

    // The first byte that the packet carries: RFC 4629 leaves out the two
    // zero bytes of the start code it begins with.
    uint32_t First_Byte(const Cut& cut) const {
        return (cut.begin >> 3) + (format_ == kRtpFormat4629 && cut.at_start_code ? 2u : 0u);
    }

    bool Is_Gob_Start(uint32_t bit) const {
        for (int32_t row = 1; row < layout_.mb_rows; row++)
            if (layout_.gob_bit[row] == bit) return true;
        return false;
    }

    // The furthest cut that fits: the whole rest, else the last start code
    // within reach, else (RFC 2190) the last macroblock start, else the last
    // byte boundary within reach (a GOB, or a macroblock, split in two).
    uint32_t Next_Cut(const Cut& cut) const {
        const uint32_t room = max_payload_ - Header_Bytes(cut);
        const uint64_t reach = 8u * (uint64_t{First_Byte(cut)} + room);
        if (reach >= end_) return end_;
        uint32_t best = 0;
        for (int32_t row = 1; row < layout_.mb_rows; row++) {
            const uint32_t gob = layout_.gob_bit[row];
            if (gob != kNoGobHeader && gob > cut.begin && gob <= reach) best = gob;
        }
        if (best != 0) return best;
        if (format_ == kRtpFormat2190) {
            const int32_t mbs = layout_.mb_cols * layout_.mb_rows;
            for (int32_t i = next_mb_; i < mbs && layout_.mb[i].bit <= reach; i++) {
                // A GOB header's first macroblock is reached through its header.
                const bool after_header =
                    i % layout_.mb_cols == 0 && layout_.gob_bit[i / layout_.mb_cols] != kNoGobHeader;
                if (!after_header) best = layout_.mb[i].bit;
            }
            if (best != 0) return best;
        }
        return static_cast<uint32_t>(reach);
    }

    // Moves next_mb_ to the first macroblock that starts after bit.
    void Pass_Macroblocks(uint32_t bit) {
        const int32_t mbs = layout_.mb_cols * layout_.mb_rows;
        while (next_mb_ < mbs && layout_.mb[next_mb_].bit <= bit) next_mb_++;
    }

    void Put_Header(const Cut& cut, uint8_t* dst) const {
        if (format_ == kRtpFormat4629) {
            dst[0] = cut.at_start_code ? 0x04 : 0x00;  // RR 0, P, V 0, PLEN 0, PEBIT 0
            dst[1] = 0;
            return;
        }
        const uint32_t sbit = cut.begin & 7;
        const uint32_t ebit = (8 - (cut.end & 7)) & 7;
        const PictureFields& f = fields_;
        if (cut.at_start_code) {  // mode A
            const uint32_t h =
                sbit << 27 | ebit << 24 | f.src << 21 | f.inter << 20 | f.umv << 19 | f.sac << 18 | f.ap << 17 | f.tr;
            for (int32_t k = 0; k < 4; k++) dst[k] = static_cast<uint8_t>(h >> (24 - 8 * k));
            return;
        }
        // The macroblock the packet starts with, or the one it continues.
        const int32_t index = next_mb_ > 0 ? next_mb_ - 1 : 0;
        const MacroblockMark& mark = layout_.mb[index];
        const uint64_t gobn = static_cast<uint32_t>(index / layout_.mb_cols);
        const uint64_t mba = static_cast<uint32_t>(index % layout_.mb_cols);
        const uint64_t hmv = static_cast<uint32_t>(mark.pred_x) & 0x7Fu;
        const uint64_t vmv = static_cast<uint32_t>(mark.pred_y) & 0x7Fu;
        // HMV2 and VMV2: the lower-left block's predictor of a four-vector
        // macroblock, which differs from the first block's.
        const uint64_t hmv2 = static_cast<uint32_t>(mark.pred3_x) & 0x7Fu;
        const uint64_t vmv2 = static_cast<uint32_t>(mark.pred3_y) & 0x7Fu;
        const uint64_t h = uint64_t{1} << 63 | uint64_t{sbit} << 59 | uint64_t{ebit} << 56 | uint64_t{f.src} << 53 |
                           uint64_t{mark.quant & 0x1Fu} << 48 | gobn << 43 | mba << 34 | uint64_t{f.inter} << 31 |
                           uint64_t{f.umv} << 30 | uint64_t{f.sac} << 29 | uint64_t{f.ap} << 28 | hmv << 21 |
                           vmv << 14 | hmv2 << 7 | vmv2;
        for (int32_t k = 0; k < 8; k++) dst[k] = static_cast<uint8_t>(h >> (56 - 8 * k));
    }

    bool Emit(const Cut& cut) {
        const uint32_t first = First_Byte(cut);
        const uint32_t last = (cut.end + 7) >> 3;  // one past
        const uint32_t header = Header_Bytes(cut);
        const uint32_t bytes = header + (last - first);
        if (count_ >= out_.max_packets || bytes > max_payload_ ||
            uint64_t{used_} + bytes > static_cast<uint64_t>(out_.capacity))
            return false;
        uint8_t* dst = out_.data + used_;
        Put_Header(cut, dst);
        std::memcpy(dst + header, picture_ + first, last - first);
        out_.sizes[count_++] = static_cast<int32_t>(bytes);
        used_ += bytes;
        return true;
    }

    const PictureLayout& layout_;
    int32_t format_;
    const uint8_t* picture_;
    uint32_t end_;
    uint32_t max_payload_;
    PictureFields fields_;
    RtpPayloads out_;
    int32_t next_mb_ = 0;
    int32_t count_ = 0;
    uint32_t used_ = 0;
};

int32_t Min_Payload(int32_t format) {
    if (format == kRtpFormat4629) return kRtpMinPayload4629;
    if (format == kRtpFormat2190) return kRtpMinPayload2190;
    return -1;
}

}  // namespace

int32_t Packetise_Rtp(const PictureLayout& layout, int32_t format, const uint8_t* picture, int32_t size,
                      int32_t max_payload, const RtpPayloads& out) {
    const int32_t least = Min_Payload(format);
    if (least < 0 || max_payload < least || max_payload > kRtpMaxPayload) return -1;
    if (!picture || !out.data || !out.sizes || out.capacity < 0 || out.max_packets < 0) return -1;
    if (size < 7 || size > layout.max_bytes || size != layout.picture_bytes) return -1;
    PictureFields fields;
    if (!Read_Picture_Fields(layout, picture, &fields)) return -1;
    // RFC 2190 cannot carry the version 2 header.
    if (format == kRtpFormat2190 && fields.src == 7) return -1;
    if (!Layout_Matches(layout, picture, size)) return -1;
    return Packer(layout, format, picture, size, max_payload, fields, out).Run();
}

int32_t Rtp_Packet_Bound(const PictureLayout& layout, int32_t format, int32_t max_payload, int32_t* max_bytes) {
    const int32_t least = Min_Payload(format);
    if (least < 0 || max_payload < least || max_payload > kRtpMaxPayload) return -1;
    if (!Geometry_Valid(layout) || layout.max_bytes < 1 || layout.max_bytes > kLayoutMaxBytes) return -1;
    // Every payload but the last ends at a start code, at a macroblock, or
    // full. No cut point serves twice; a full payload carries room new bytes,
    // or starts within a byte after a macroblock cut.
    const int32_t header = format == kRtpFormat4629 ? 2 : 8;
    const int32_t room = max_payload - header;
    const int32_t cuts = layout.mb_rows + (format == kRtpFormat2190 ? layout.mb_cols * layout.mb_rows : 0);
    const int32_t packets = 2 * cuts + (layout.max_bytes + room - 1) / room + 1;
    // Each payload adds its header and at most one byte shared with the one before.
    if (max_bytes) *max_bytes = layout.max_bytes + packets * (header + 1);
    return packets;
}
