// Inter picture coding: per macroblock refresh and budget tests, motion
// search, mode decision, then the macroblock coder.
#include "encoder/InterCoder.h"

#include <cstring>

#include "api/EncoderContext.h"
#include "bitstream/HeaderSyntax.h"
#include "encoder/MacroblockCoding.h"
#include "encoder/QualityCoder.h"
#include "motion/ModeDecision.h"
#include "motion/MotionSearch.h"
#include "motion/Prediction.h"
#include "ratecontrol/RateControl.h"
#include "transform/Fdct.h"
#include "transform/Idct.h"
#include "transform/Quantise.h"

namespace {

constexpr int32_t kPtypeUnrestrictedMv = 0x0008;
constexpr int32_t kPtypeAdvancedPrediction = 0x0002;
constexpr int32_t kPtypeInter = 0x0010;

// True once the rest of the picture might not fit the output bound: one
// worst-case macroblock more, and a COD bit for each one after it.
bool Near_Output_Bound(const EncoderContext* ctx, int32_t remaining_mbs) {
    const BitWriter& w = ctx->writer;
    return Picture_Bytes_So_Far(w) + kMaxMacroblockBytes + remaining_mbs / 8 + 2 + Gob_Header_Bytes_Left(ctx) >
           w.capacity;
}

// An inter macroblock whose blocks hold no coded level.
void Count_Uncoded(EncoderContext* ctx, const MotionRecord& rec) {
    ctx->sad_sum += rec.sad;
    ctx->setup->sad_count++;
    if (rec.mv_x == 0 && rec.mv_y == 0 && rec.half_x == 0 && rec.half_y == 0) ctx->setup->zero_mv_uncoded_mbs++;
}

// The inter blocks of a macroblock with room for its worst case in the
// staging buffer: which blocks are coded is known from their levels before
// any is coded, so the header goes first and the levels straight after it,
// each block reconstructed as it is coded.
void Code_Inter_Blocks(EncoderContext* ctx, MacroblockCode* mb, const uint64_t raster[6], int32_t coded_blocks,
                       const MacroblockPrediction* prediction, const MacroblockBlocks& dst) {
    uint64_t scan[6] = {0, 0, 0, 0, 0, 0};
    for (int32_t k = 0; k < coded_blocks; k++) {
        if (raster[k] != 0) scan[k] = Inter_Scan_Mask(mb->coef[k], raster[k], ctx);
    }
    const int32_t cbpy = 8 * (scan[0] != 0) + 4 * (scan[1] != 0) + 2 * (scan[2] != 0) + (scan[3] != 0);
    const int32_t cbpc = 2 * (scan[4] != 0) + (scan[5] != 0);
    const MotionRecord& rec = ctx->mb_info[ctx->mb_y][ctx->mb_x].record[0];
    if (cbpy == 0 && cbpc == 0) Count_Uncoded(ctx, rec);
    Write_Inter_MB_Header(ctx, cbpc, cbpy);
    ctx->dquant_change = 0;

    const int32_t qp = ctx->block_quant;
    BitWriter* writer = &ctx->writer;
    CodeSink sink = Open_Sink(writer);
    for (int32_t k = 0; k < coded_blocks; k++) {
        if (scan[k] == 0) {
            Copy_Prediction(prediction->block[k], dst.block[k], dst.stride[k]);
            continue;
        }
        const int32_t pattern = Code_Inter_Levels(mb->coef[k], scan[k], qp, ctx, &sink);
        Idct_Add(mb->coef[k], prediction->block[k], dst.block[k], dst.stride[k], pattern, ctx);
    }
    Close_Sink(writer, &sink);
}

// 8-9. Count the picture and choose the next quantiser.
void Finish_Inter_Picture(EncoderContext* ctx) {
    ctx->picture_count++;
    if (ctx->rc_mode == 2) {
        ctx->pquant = Update_Quantiser_Mode2(ctx);
        Update_Virtual_Buffer(ctx);
    } else if (ctx->rc_mode == 1) {
        ctx->pquant = Update_Quantiser_Mode1(ctx);
    } else {
        ctx->pquant = ctx->initial_q;
    }
}

}  // namespace

void h263Enc_Encode_Inter_MB(EncoderContext* ctx, int32_t decision, MacroblockPrediction* prediction) {
    EncoderSetup* setup = ctx->setup;
    BitWriter* writer = &ctx->writer;
    MotionRecord* rec = &ctx->mb_info[ctx->mb_y][ctx->mb_x].record[0];
    Mark_Macroblock(&ctx->picture_layout, *writer, ctx->mb_y * ctx->mb_cols + ctx->mb_x, ctx->block_quant);

    if (decision == kMbNotCoded) {
        Copy_Macroblock_From_Reference(ctx, true);
        Put_Bits(writer, 1, 1);
        writer->picture_bits += 1;
        rec->Mtype = MB_INTER;
        setup->skipped_mbs++;
        return;
    }

    const MacroblockBlocks src = Locate_Blocks(ctx, ctx->currentSource);
    int32_t& refresh = ctx->refresh_count[ctx->mb_y][ctx->mb_x];
    if (refresh != 0)
        Decide_MB_Mode(ctx, src.block[0]);
    else
        rec->Mtype = MB_INTRA;

    const TransformKernels& kernels = setup->transform_kernels;
    const int32_t qp = ctx->block_quant;
    MacroblockCode mb;
    // Inter blocks: the raster masks of their non-zero levels.
    uint64_t raster[6];
    int32_t intra;
    if (rec->Mtype == MB_INTER || rec->Mtype == MB_INTER4V) {
        intra = 0;
        // Transformed and quantised in pairs of neighbouring blocks (Y0 Y1,
        // Y2 Y3, U V): the blocks of a pair share a stride, and their
        // predictions and levels lie one after the other.
        const int32_t recip = setup->quant_recip[qp];
        Predict_Luma(ctx, prediction);
        kernels.fdct_quantise_pair(src.block[0], src.block[1], prediction->block[0], src.stride[0], recip, mb.coef[0],
                                   &raster[0]);
        kernels.fdct_quantise_pair(src.block[2], src.block[3], prediction->block[2], src.stride[2], recip, mb.coef[2],
                                   &raster[2]);
        if (ctx->chroma_coding) {
            Predict_Chroma(ctx, prediction);
            kernels.fdct_quantise_pair(src.block[4], src.block[5], prediction->block[4], src.stride[4], recip,
                                       mb.coef[4], &raster[4]);
        }
    } else {
        intra = 1;
        rec->mv_x = rec->mv_y = rec->half_x = rec->half_y = 0;
        refresh = 0;
        setup->intra_mbs++;
        for (int32_t k = 0; k < 4; k++) kernels.fdct(src.block[k], mb.coef[k], src.stride[k]);
        if (ctx->chroma_coding) {
            kernels.fdct(src.block[4], mb.coef[4], src.stride[4]);
            kernels.fdct(src.block[5], mb.coef[5], src.stride[5]);
        }
    }

    const MacroblockBlocks dst = Locate_Blocks(ctx, ctx->currentRecon);
    const int32_t coded_blocks = ctx->chroma_coding ? 6 : 4;
    if (!intra && Has_Staging_Room(writer, kMaxMacroblockBytes)) {
        Code_Inter_Blocks(ctx, &mb, raster, coded_blocks, prediction, dst);
        if (!ctx->chroma_coding) Copy_Macroblock_From_Reference(ctx, false);
        return;
    }
    mb.count = 0;
    for (int32_t k = 0; k < coded_blocks; k++) {
        if (intra) {
            kernels.quantise(mb.coef[k], mb.list, &mb.count, intra, qp, &mb.pattern[k], &mb.coded[k], ctx);
        } else if (raster[k] != 0) {
            Code_Levels(mb.coef[k], raster[k], 0, mb.list, &mb.count, intra, qp, &mb.pattern[k], &mb.coded[k], ctx);
        } else {
            // No levels: the block is its prediction.
            mb.pattern[k] = mb.coded[k] = 0;
            Copy_Prediction(prediction->block[k], dst.block[k], dst.stride[k]);
            continue;
        }
        Reconstruct_Block(intra, mb.coef[k], prediction->block[k], dst.block[k], dst.stride[k], mb.pattern[k],
                          mb.coded[k], ctx);
    }
    if (!ctx->chroma_coding) {
        mb.coded[4] = mb.coded[5] = 0;
        Copy_Macroblock_From_Reference(ctx, false);
    }

    const int32_t cbpy = Cbpy_Of(mb);
    const int32_t cbpc = Cbpc_Of(mb);
    if (!intra && cbpy == 0 && cbpc == 0) Count_Uncoded(ctx, *rec);
    Write_Inter_MB_Header(ctx, cbpc, cbpy);
    ctx->dquant_change = 0;
    Put_Code_List(writer, mb.list, mb.count);
    if (!ctx->chroma_coding && intra) {
        Put_Bits(writer, 255, 8);
        Put_Bits(writer, 255, 8);
        writer->picture_bits += 16;
    }
}

int32_t h263Enc_Encode_Inter(EncoderContext* ctx) {
    BitWriter* writer = &ctx->writer;
    // 1-2. Chroma switch; what the macroblocks do not code they copy from
    // the reference.
    ctx->chroma_coding = ctx->setup->chroma_switch != 0;
    // 3. Picture type.
    ctx->ptype = kFormats[ctx->setup->source_format].ptype_intra | kPtypeInter;
    if (ctx->unrestricted_mv) ctx->ptype |= kPtypeUnrestrictedMv;
    if (ctx->advanced_prediction) ctx->ptype |= kPtypeAdvancedPrediction;
    Choose_Gfid(ctx);
    // 4-5. Early-exit threshold, header.
    Update_Sad_Threshold(ctx);
    ctx->dquant_change = 0;
    if (ctx->quality_mode) {
        Code_Inter_Picture_Quality(ctx);
        Finish_Inter_Picture(ctx);
        return 0;
    }
    writer->picture_bits = 0;
    Write_Picture_Header(ctx);
    // 6-7. Macroblocks, row by row, with the bit limit tested after each row.
    ctx->block_quant = ctx->pquant;
    ctx->picture_quant = ctx->pquant;
    bool over_budget = false;
    MacroblockPrediction prediction;
    for (ctx->mb_y = 0; ctx->mb_y < ctx->mb_rows; ctx->mb_y++) {
        Begin_Macroblock_Row(ctx);
        for (ctx->mb_x = 0; ctx->mb_x < ctx->mb_cols; ctx->mb_x++) {
            int32_t& refresh = ctx->refresh_count[ctx->mb_y][ctx->mb_x];
            refresh++;
            const int32_t remaining = (ctx->mb_rows - ctx->mb_y) * ctx->mb_cols - ctx->mb_x - 1;
            if (!over_budget && Near_Output_Bound(ctx, remaining)) over_budget = true;
            int32_t decision;
            if (over_budget) {
                decision = kMbNotCoded;
            } else if (refresh >= ctx->refresh_period) {
                refresh = 0;
                decision = kMbCode;
            } else {
                Estimate_Motion(ctx, &decision, &prediction);
            }
            h263Enc_Encode_Inter_MB(ctx, decision, &prediction);
        }
        const int32_t rows_left = ctx->mb_rows - ctx->mb_y - 1;
        if (rows_left == 0) Flush_Bits(writer, 0);
        if (rows_left == 8) Flush_Bits(writer, 8);
        if (Picture_Over_Budget(ctx)) over_budget = true;
    }
    Finish_Inter_Picture(ctx);
    return 0;
}
