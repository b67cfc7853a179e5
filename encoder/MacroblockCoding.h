// Working storage and block addressing shared by the two picture coders.
#pragma once
#include <cstdint>
#include <cstring>

#include "api/EncoderContext.h"
#include "bitstream/BitWriter.h"
#include "bitstream/HeaderSyntax.h"

// The most a macroblock can cost: COD, the longest MCBPC and CBPY, two
// 13-bit MVDs, and six inter blocks of 64 escaped coefficients (coefficient
// limit 64). Intra macroblocks cost less: at most 63 escapes after each
// INTRADC, or four blocks and the two mid-grey bytes when chroma is off.
constexpr int32_t kMaxMacroblockBits = 1 + 9 + 6 + 2 * 13 + 6 * 64 * 22;
constexpr int32_t kMaxMacroblockBytes = (kMaxMacroblockBits + 7) / 8 + 1;
constexpr int32_t kMaxGobHeaderBytes = (kMaxGobHeaderBits + 7) / 8;
static_assert(kMaxMacroblockBytes + kMaxGobHeaderBytes < kBitBufferSlack,
              "a macroblock started within the bound, and a GOB header after it, must fit the slack");

// One macroblock being coded: coefficient blocks in block order (Y0 Y1 Y2
// Y3 Cb Cr), the code list of all six blocks, and each block's pattern and
// coded flag.
struct MacroblockCode {
    int32_t coef[6][64];
    CodePair list[384];
    int32_t count;
    int32_t pattern[6];
    int32_t coded[6];
};

// The six blocks of macroblock (mb_x, mb_y) of a picture, with their strides.
struct MacroblockBlocks {
    uint8_t* block[6];
    int32_t stride[6];
};

inline MacroblockBlocks Locate_Blocks(const EncoderContext* ctx, const FrameStore* picture) {
    const int32_t luma = ctx->lumaMbOffset[ctx->mb_y][ctx->mb_x];
    const int32_t chroma = ctx->chromaMbOffset[ctx->mb_y][ctx->mb_x];
    const int32_t s = ctx->luma_stride;
    uint8_t* y = picture->yPlane + luma;
    return MacroblockBlocks{{y, y + 8, y + 8 * s, y + 8 * s + 8, picture->uPlane + chroma, picture->vPlane + chroma},
                            {s, s, s, s, ctx->chroma_stride, ctx->chroma_stride}};
}

// Coded block patterns from the coded flags.
inline int32_t Cbpy_Of(const MacroblockCode& mb) {
    return 8 * mb.coded[0] + 4 * mb.coded[1] + 2 * mb.coded[2] + mb.coded[3];
}
inline int32_t Cbpc_Of(const MacroblockCode& mb) { return 2 * mb.coded[4] + mb.coded[5]; }

// Bytes of the picture so far, delivered and staged.
inline int32_t Picture_Bytes_So_Far(const BitWriter& writer) { return writer.output_bytes + writer.byte_pos; }

// GOB headers. GFID stays while PTYPE stays, as H.263 requires, and changes
// whenever PTYPE changes, so that a decoder can tell a lost picture header.
inline void Choose_Gfid(EncoderContext* ctx) {
    if (ctx->ptype == ctx->gfid_ptype) return;
    ctx->gfid = (ctx->gfid + 1) & 3;
    ctx->gfid_ptype = ctx->ptype;
}

// At the start of macroblock row mb_y (GOB mb_y): its GOB header when the
// spacing in force asks for one (never GOB 0, which the picture header
// starts).
inline void Begin_Macroblock_Row(EncoderContext* ctx) {
    const int32_t spacing = ctx->gob_spacing;
    ctx->gob_header_row = spacing > 0 && ctx->mb_y > 0 && ctx->mb_y % spacing == 0;
    if (ctx->gob_header_row) Write_Gob_Header(ctx, ctx->mb_y, ctx->gfid, ctx->block_quant);
}

// Bytes of the GOB headers still to come after row mb_y, at most.
inline int32_t Gob_Header_Bytes_Left(const EncoderContext* ctx) {
    const int32_t spacing = ctx->gob_spacing;
    if (spacing <= 0) return 0;
    return ((ctx->mb_rows - ctx->mb_y) / spacing + 1) * kMaxGobHeaderBytes;
}

// A macroblock left as it was in the reference: its luma when asked, and
// its chroma. The rest of the picture is written by the macroblock coder,
// and the border is rebuilt from the picture before it is read.
inline void Copy_Macroblock_From_Reference(EncoderContext* ctx, bool luma) {
    const MacroblockBlocks from = Locate_Blocks(ctx, ctx->reference);
    const MacroblockBlocks to = Locate_Blocks(ctx, ctx->currentRecon);
    if (luma) {
        for (int32_t r = 0; r < 16; r++) std::memcpy(to.block[0] + r * to.stride[0], from.block[0] + r * from.stride[0], 16);
    }
    for (int32_t k = 4; k < 6; k++)
        for (int32_t r = 0; r < 8; r++) std::memcpy(to.block[k] + r * to.stride[k], from.block[k] + r * from.stride[k], 8);
}
