// Intra picture coding: every macroblock INTRA, reconstructed as it is coded.
#include "encoder/IntraCoder.h"

#include <cstring>

#include "bitstream/HeaderSyntax.h"
#include "encoder/EncoderContext.h"
#include "encoder/MacroblockCoding.h"
#include "encoder/QualityCoder.h"
#include "ratecontrol/RateControl.h"

namespace {

// The transform of a flat block of 128, sent when chroma is off.
void Set_Flat_Grey(int32_t* coef) {
    std::memset(coef, 0, 64 * sizeof(int32_t));
    coef[0] = 8192;
}

void Code_Intra_Macroblock(EncoderContext* ctx, MacroblockCode* mb, bool drop_ac) {
    Mark_Macroblock(&ctx->picture_layout, ctx->writer, ctx->mb_y * ctx->geometry.mb_cols + ctx->mb_x, ctx->block_quant);
    ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record[0].Mtype = MB_INTRA;
    const MacroblockBlocks src = Locate_Blocks(ctx, ctx->currentSource);
    const MacroblockBlocks dst = Locate_Blocks(ctx, ctx->currentRecon);
    const TransformKernels& kernels = ctx->setup->transform_kernels;
    for (int32_t k = 0; k < 4; k++) kernels.fdct(src.block[k], mb->coef[k], src.stride[k]);
    if (ctx->chroma_coding) {
        kernels.fdct(src.block[4], mb->coef[4], src.stride[4]);
        kernels.fdct(src.block[5], mb->coef[5], src.stride[5]);
    } else {
        Set_Flat_Grey(mb->coef[4]);
        Set_Flat_Grey(mb->coef[5]);
    }
    if (drop_ac)
        for (auto& coef : mb->coef) std::memset(coef + 1, 0, 63 * sizeof(int32_t));

    const int32_t qp = ctx->block_quant;
    Quantise_Intra_Blocks(kernels, mb, 6, qp);
    Write_Intra_Header(ctx, Cbpc_Of(mb->scan), Cbpy_Of(mb->scan));
    // Started below the output bound, the macroblock fits the staging slack.
    CodeSink sink = Open_Sink(&ctx->writer);
    Code_Intra_Blocks(kernels, &sink, mb, 6, qp, ctx->accurate_idct, dst);
    Close_Sink(&ctx->writer, &sink);
}

// Codes the whole picture at PQUANT. Returns 0 when it fits the output
// bound; 1 when it was abandoned because it would not.
int32_t Code_Intra_Picture(EncoderContext* ctx, bool drop_ac) {
    BitWriter* writer = &ctx->writer;
    writer->picture_bits = 0;
    Write_Picture_Header(&ctx->writer, Picture_Header_Of(ctx));
    ctx->block_quant = ctx->pquant;
    MacroblockCode mb;
    for (ctx->mb_y = 0; ctx->mb_y < ctx->geometry.mb_rows; ctx->mb_y++) {
        Begin_Macroblock_Row(ctx);
        for (ctx->mb_x = 0; ctx->mb_x < ctx->geometry.mb_cols; ctx->mb_x++) {
            // Below the bound at the start of a macroblock, the slack of the
            // staging buffer holds whatever it costs.
            if (Picture_Bytes_So_Far(*writer) > writer->capacity) return 1;
            Code_Intra_Macroblock(ctx, &mb, drop_ac);
        }
    }
    return Picture_Bytes_So_Far(*writer) + (writer->bits_free < 8 ? 1 : 0) > writer->capacity ? 1 : 0;
}

// Forgets a picture that did not fit: nothing of it has been delivered.
void Restart_Picture(BitWriter* writer) {
    writer->byte_pos = 0;
    writer->bits_free = 8;
    writer->buffer[0] = 0;
    writer->picture_bits = 0;
}

// A picture that would overrun the output bound is coded again at a
// coarser quantiser, and at last with its AC coefficients dropped. A
// DC-only picture is a few kilobytes in every format, so the last attempt
// always fits.
void Code_Intra_Within_Bound(EncoderContext* ctx) {
    bool drop_ac = false;
    while (Code_Intra_Picture(ctx, drop_ac) && !drop_ac) {
        Restart_Picture(&ctx->writer);
        if (ctx->pquant < 31) {
            const int32_t coarser = ctx->pquant + (ctx->pquant + 3) / 4;
            ctx->pquant = coarser < 31 ? coarser : 31;
        } else {
            drop_ac = true;
        }
    }
}

}  // namespace

int32_t h263Enc_Encode_Intra(EncoderContext* ctx) {
    ctx->chroma_coding = ctx->setup->chroma_switch != 0;
    ctx->dquant_change = 0;
    ctx->ptype = kFormats[ctx->setup->source_format].ptype_intra;
    Choose_Gfid(ctx);

    if (ctx->quality_mode)
        Code_Intra_Picture_Quality(ctx);
    else
        Code_Intra_Within_Bound(ctx);

    ctx->picture_count++;
    // Before the stuffing: the quantiser follows the bits coded.
    ctx->pquant = Next_Quantiser(&ctx->rc, ctx->writer.picture_bits, ctx->pquant, false, ctx->key_frame_interval,
                                 ctx->geometry.mb_rows * ctx->geometry.mb_cols);
    Flush_Bits(&ctx->writer, 0);
    return 0;
}
