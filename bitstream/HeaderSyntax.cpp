// Picture layer and macroblock layer headers of intra and inter pictures.
#include "bitstream/HeaderSyntax.h"

#include "api/EncoderContext.h"
#include "bitstream/BitWriter.h"
#include "bitstream/CodeTables.h"
#include "motion/MotionVectorField.h"

namespace {

constexpr uint32_t kPictureStartCode = 0x20;  // 22 bits: 0000 0000 0000 0000 1000 00
constexpr uint32_t kGobStartCode = 1;         // 17 bits: 0000 0000 0000 0000 1
constexpr int32_t kPtypeInterBit = 0x0010;
constexpr int32_t kPtypeAdvancedPrediction = 0x0002;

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
void Put_Dquant(EncoderContext* ctx, HeaderBits* h, int32_t type) {
    if (!Is_Known_Type(type) || !kHasDquant[type]) return;
    const int32_t change = ctx->dquant_change;
    if (change < -2 || change > 2) return;
    Add_Code(&ctx->writer, h, static_cast<uint32_t>(kDquantCode[change + 2]), 2);
}

// One vector component's difference in half pixels, folded into the 64
// MVD codes (d and d +- 64 share a code; decoders wrap the sum back).
void Put_Mvd(EncoderContext* ctx, HeaderBits* h, int32_t difference) {
    const uint32_t index = static_cast<uint32_t>(difference + 32) & 63u;
    Add_Vlc(&ctx->writer, h, kMvd[index]);
}

// The macroblock vector's predictor is the one the search of this
// macroblock stored in record 0 (its neighbours are final by then); the
// block vectors of INTER4V get theirs here.
inline void Put_Motion_Vector(EncoderContext* ctx, HeaderBits* h, int32_t block) {
    MotionRecord& r = ctx->mb_info[ctx->mb_y][ctx->mb_x].record[block];
    if (block != 0) Predict_Motion_Vector(ctx, block, &r.pred_x, &r.pred_y);
    if (block <= 1) Mark_Vector_Predictor(&ctx->picture_layout, ctx->mb_y * ctx->mb_cols + ctx->mb_x, r.pred_x, r.pred_y);
    Put_Mvd(ctx, h, 2 * r.mv_x + r.half_x - r.pred_x);
    Put_Mvd(ctx, h, 2 * r.mv_y + r.half_y - r.pred_y);
}

// The version 2 header of the 176 x 128 pictures: PTYPE announcing
// PLUSPTYPE, then OPPTYPE (sent with every picture) with a custom picture
// format, MPPTYPE, CPM and CPFMT.
void Write_Plus_Picture_Header(EncoderContext* ctx) {
    BitWriter* writer = &ctx->writer;
    const bool inter = (ctx->ptype & kPtypeInterBit) != 0;
    const bool advanced = (ctx->ptype & kPtypeAdvancedPrediction) != 0;
    Put_Bits(writer, kPictureStartCode, 22);
    Put_Bits(writer, static_cast<uint32_t>(ctx->tr), 8);
    Put_Bits(writer, 0x87, 8);  // 1 0, three zero flags, source format 111: PLUSPTYPE follows
    Put_Bits(writer, 1, 3);     // UFEP 001: OPPTYPE follows
    // OPPTYPE: source format 110 (custom), standard clock, optional modes
    // off but advanced prediction (bit 6), marker bit 15.
    Put_Bits(writer, 6u << 15 | (advanced ? 1u : 0u) << 12 | 1u << 3, 18);
    // MPPTYPE: picture type 000 (I) or 001 (P), no RPR, RRU or rounding, marker bit 9.
    Put_Bits(writer, (inter ? 1u : 0u) << 6 | 1u, 9);
    Put_Bits(writer, 0, 1);  // CPM
    // CPFMT: pixel aspect 0010 (12:11), width / 4 - 1, marker bit, height / 4.
    const uint32_t width = static_cast<uint32_t>(ctx->width);
    const uint32_t height = static_cast<uint32_t>(ctx->height);
    Put_Bits(writer, 2u << 19 | (width / 4 - 1) << 10 | 1u << 9 | height / 4, 23);
    Put_Bits(writer, static_cast<uint32_t>(ctx->pquant), 5);
    Put_Bits(writer, 0, 1);  // PEI
    writer->picture_bits += 22 + 8 + 8 + 3 + 18 + 9 + 1 + 23 + 5 + 1;
}

}  // namespace

void Write_Picture_Header(EncoderContext* ctx) {
    BitWriter* writer = &ctx->writer;
    if (ctx->plus_header) {
        Write_Plus_Picture_Header(ctx);
        return;
    }
    Put_Bits(writer, kPictureStartCode, 22);
    writer->picture_bits += 22;
    Put_Bits(writer, static_cast<uint32_t>(ctx->tr), 8);
    Put_Bits(writer, static_cast<uint32_t>(ctx->ptype), 13);
    Put_Bits(writer, static_cast<uint32_t>(ctx->pquant), 5);
    Put_Bits(writer, 0, 1);  // CPM
    writer->picture_bits += 27;
    Put_Bits(writer, 0, 1);  // PEI
    writer->picture_bits += 1;
}

int32_t Write_Intra_MB_Header(EncoderContext* ctx, int32_t cbpc, int32_t cbpy) {
    BitWriter* writer = &ctx->writer;
    const int32_t type = ctx->mb_info[ctx->mb_y][ctx->mb_x].record[0].Mtype;
    HeaderBits h{0, 0};
    // A type the intra coder never sets gets no MCBPC. Nothing is printed:
    // the host's standard output may carry the stream.
    if (type == MB_INTRA || type == MB_INTRA_Q) Add_Vlc(writer, &h, kMcbpcIntra[(type - MB_INTRA) * 4 + cbpc]);
    Add_Vlc(writer, &h, kCbpy[cbpy]);
    Put_Dquant(ctx, &h, type);
    Flush_Header(writer, &h);
    return 0;
}

int32_t Write_Inter_MB_Header(EncoderContext* ctx, int32_t cbpc, int32_t cbpy) {
    BitWriter* writer = &ctx->writer;
    const MotionRecord& mb = ctx->mb_info[ctx->mb_y][ctx->mb_x].record[0];
    const int32_t type = mb.Mtype;
    const bool predicted = type == MB_INTER || type == MB_INTER_Q || type == MB_INTER4V;

    const bool not_coded = predicted && cbpc == 0 && cbpy == 0 && mb.mv_x == 0 && mb.mv_y == 0 &&
                           mb.half_x == 0 && mb.half_y == 0;
    HeaderBits h{not_coded ? 1u : 0u, 1};  // COD
    if (not_coded) {
        Flush_Header(writer, &h);
        return 0;
    }

    if (Is_Known_Type(type)) Add_Vlc(writer, &h, kMcbpcInter[type * 4 + cbpc]);
    // Inter macroblocks code the flags inverted.
    Add_Vlc(writer, &h, kCbpy[predicted ? 15 - cbpy : cbpy]);
    Put_Dquant(ctx, &h, type);

    if (type == MB_INTER4V) {
        for (int32_t block = 1; block <= 4; block++) Put_Motion_Vector(ctx, &h, block);
    } else if (predicted) {
        Put_Motion_Vector(ctx, &h, 0);
    }
    Flush_Header(writer, &h);
    return 0;
}

void Write_Gob_Header(EncoderContext* ctx, int32_t gob_number, int32_t gfid, int32_t gquant) {
    BitWriter* writer = &ctx->writer;
    // GBSC starts on a byte boundary: zero bits fill the byte being written.
    if (writer->bits_free < 8) {
        writer->picture_bits += writer->bits_free;
        Put_Bits(writer, 0, writer->bits_free);
    }
    Mark_Gob_Header(&ctx->picture_layout, *writer, gob_number);
    Put_Bits(writer, kGobStartCode, 17);
    Put_Bits(writer, static_cast<uint32_t>(gob_number), 5);
    Put_Bits(writer, static_cast<uint32_t>(gfid), 2);
    Put_Bits(writer, static_cast<uint32_t>(gquant), 5);
    writer->picture_bits += 17 + 5 + 2 + 5;
}
