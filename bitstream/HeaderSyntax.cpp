// Picture layer and macroblock layer headers of intra and inter pictures.
#include "bitstream/HeaderSyntax.h"

#include "base/MacroblockTypes.h"
#include "bitstream/BitWriter.h"
#include "bitstream/CodeTables.h"

namespace {

constexpr uint32_t kPictureStartCode = 0x20;  // 22 bits: 0000 0000 0000 0000 1000 00
constexpr uint32_t kGobStartCode = 1;         // 17 bits: 0000 0000 0000 0000 1

bool Is_Known_Type(int32_t type) { return type >= MB_INTER && type <= MB_INTRA_Q; }

// Codes gathered into one value and put in as few writes as they fit:
// a macroblock header without INTER4V is at most 44 bits.
struct HeaderBits {
    uint64_t value;
    int32_t count;
};

constexpr int32_t kLongestPut = 57;

// Taken by value, so that the gathered codes can stay in registers.
void Put_Header_Bits(BitWriter* writer, uint64_t value, int32_t count) {
    Put_Long_Bits(writer, value, count);
    writer->picture_bits += count;
}

inline void Flush_Header(BitWriter* writer, HeaderBits* h) {
    if (h->count == 0) return;
    Put_Header_Bits(writer, h->value, h->count);
    h->value = 0;
    h->count = 0;
}

inline void Add_Code(BitWriter* writer, HeaderBits* h, uint32_t code, int32_t length) {
    if (h->count + length > kLongestPut) Flush_Header(writer, h);
    h->value = (h->value << length) | (code & ((1u << length) - 1));
    h->count += length;
}

void Add_Vlc(BitWriter* writer, HeaderBits* h, const VlcEntry& e) { Add_Code(writer, h, e.code, e.length); }

// DQUANT follows CBPY for the +Q types only. A change outside -2..2 has no
// 2-bit code and is not written.
void Put_Dquant(BitWriter* writer, HeaderBits* h, int32_t type, int32_t change) {
    if (!Is_Known_Type(type) || !kHasDquant[type]) return;
    if (change < -2 || change > 2) return;
    Add_Code(writer, h, static_cast<uint32_t>(kDquantCode[change + 2]), 2);
}

// The version 2 header of the 176 x 128 pictures: PTYPE announcing
// PLUSPTYPE, then OPPTYPE (sent with every picture) with a custom picture
// format, MPPTYPE, CPM and CPFMT.
void Write_Plus_Picture_Header(BitWriter* writer, const PictureHeader& header) {
    const bool inter = (header.ptype & kPtypeInter) != 0;
    const bool advanced = (header.ptype & kPtypeAdvancedPrediction) != 0;
    Put_Bits(writer, kPictureStartCode, 22);
    Put_Bits(writer, static_cast<uint32_t>(header.tr), 8);
    Put_Bits(writer, 0x87, 8);  // 1 0, three zero flags, source format 111: PLUSPTYPE follows
    Put_Bits(writer, 1, 3);     // UFEP 001: OPPTYPE follows
    // OPPTYPE: source format 110 (custom), standard clock, optional modes
    // off but advanced prediction (bit 7; bit 6 is arithmetic coding),
    // marker bit 15.
    Put_Bits(writer, 6u << 15 | (advanced ? 1u : 0u) << 11 | 1u << 3, 18);
    // MPPTYPE: picture type 000 (I) or 001 (P), no RPR, RRU or rounding, marker bit 9.
    Put_Bits(writer, (inter ? 1u : 0u) << 6 | 1u, 9);
    Put_Bits(writer, 0, 1);  // CPM
    // CPFMT: pixel aspect 0010 (12:11), width / 4 - 1, marker bit, height / 4.
    const uint32_t width = static_cast<uint32_t>(header.width);
    const uint32_t height = static_cast<uint32_t>(header.height);
    Put_Bits(writer, 2u << 19 | (width / 4 - 1) << 10 | 1u << 9 | height / 4, 23);
    Put_Bits(writer, static_cast<uint32_t>(header.pquant), 5);
    Put_Bits(writer, 0, 1);  // PEI
    writer->picture_bits += 22 + 8 + 8 + 3 + 18 + 9 + 1 + 23 + 5 + 1;
}

}  // namespace

void Write_Picture_Header(BitWriter* writer, const PictureHeader& header) {
    if (header.plus_header) {
        Write_Plus_Picture_Header(writer, header);
        return;
    }
    Put_Bits(writer, kPictureStartCode, 22);
    writer->picture_bits += 22;
    Put_Bits(writer, static_cast<uint32_t>(header.tr), 8);
    Put_Bits(writer, static_cast<uint32_t>(header.ptype), 13);
    Put_Bits(writer, static_cast<uint32_t>(header.pquant), 5);
    Put_Bits(writer, 0, 1);  // CPM
    writer->picture_bits += 27;
    Put_Bits(writer, 0, 1);  // PEI
    writer->picture_bits += 1;
}

int32_t Write_Intra_MB_Header(BitWriter* writer, const MacroblockHeader& header) {
    const int32_t type = header.type;
    HeaderBits h{0, 0};
    // A type the intra coder never sets gets no MCBPC. Nothing is printed:
    // the host's standard output may carry the stream.
    if (type == MB_INTRA || type == MB_INTRA_Q) Add_Vlc(writer, &h, kMcbpcIntra[(type - MB_INTRA) * 4 + header.cbpc]);
    Add_Vlc(writer, &h, kCbpy[header.cbpy]);
    Put_Dquant(writer, &h, type, header.dquant);
    Flush_Header(writer, &h);
    return 0;
}

int32_t Write_Inter_MB_Header(BitWriter* writer, PictureLayout* layout, int32_t index, const MacroblockHeader& header) {
    HeaderBits h{0, 0};
    Put_Inter_MB_Header([&](uint32_t code, int32_t length) { Add_Code(writer, &h, code, length); }, layout, index,
                        header);
    Flush_Header(writer, &h);
    return 0;
}

void Write_Gob_Header(BitWriter* writer, PictureLayout* layout, int32_t gob_number, int32_t gfid, int32_t gquant) {
    // GBSC starts on a byte boundary: zero bits fill the byte being written.
    if (writer->bits_free < 8) {
        writer->picture_bits += writer->bits_free;
        Put_Bits(writer, 0, writer->bits_free);
    }
    Mark_Gob_Header(layout, *writer, gob_number);
    Put_Bits(writer, kGobStartCode, 17);
    Put_Bits(writer, static_cast<uint32_t>(gob_number), 5);
    Put_Bits(writer, static_cast<uint32_t>(gfid), 2);
    Put_Bits(writer, static_cast<uint32_t>(gquant), 5);
    writer->picture_bits += 17 + 5 + 2 + 5;
}
