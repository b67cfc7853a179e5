// Inter picture coding: per macroblock refresh and budget tests, motion
// search, mode decision, then the macroblock coder.
#include "encoder/InterCoder.h"

#include <cstring>

#include "bitstream/HeaderSyntax.h"
#include "encoder/EncoderContext.h"
#include "encoder/MacroblockCoding.h"
#include "encoder/QualityCoder.h"
#include "motion/ModeDecision.h"
#include "motion/MotionSearch.h"
#include "motion/Prediction.h"
#include "ratecontrol/RateControl.h"

namespace {

// Below this 16x16 SAD the mode decision keeps INTER without looking at the
// four block vectors.
constexpr int32_t kFourVectorSearchSad = 500;
// The picture-by-picture choice of advanced prediction: it is reckoned to
// save a twentieth of a picture's bits, and to cost 8 bits more for each
// macroblock left uncoded (5 for its INTER header, the rest for the vector
// differences and four-vector headers around it; measured on natural clips,
// the figures that saved most).
constexpr int32_t kOverlapSavingShare = 20;
constexpr int32_t kUncodedOverlapExtraBits = 8;

// True once the rest of the picture might not fit the output bound: one
// worst-case macroblock more, and a COD bit for each one after it.
// Each of them costs a COD bit, or with advanced prediction an INTER header
// with no blocks: COD, MCBPC, CBPY and two MVDs of 13 bits at most; the one
// starting each row, and one after an intra macroblock, has four vectors:
// six more MVDs and a longer MCBPC.
constexpr int32_t kUncodedOverlappedBytes = 4;
constexpr int32_t kFourVectorExtraBytes = (6 * 13 + 9 + 7) / 8;
// With advanced prediction the worst macroblock has four vectors: six vector
// differences more.
constexpr int32_t kMaxFourVectorMacroblockBytes = (kMaxMacroblockBits + 6 * 13 + 7) / 8 + 1;
static_assert(kMaxFourVectorMacroblockBytes + kMaxGobHeaderBytes < kBitBufferSlack - 8,
              "a macroblock started within the bound, and a GOB header after it, must fit the slack");
// With `ahead` macroblocks still to be coded first, whether the test can be
// true by then.
bool Near_Output_Bound(const EncoderContext* ctx, int32_t remaining_mbs, int32_t ahead = 0) {
    const BitWriter& w = ctx->writer;
    const int32_t rows = ctx->geometry.mb_rows - ctx->mb_y + 1;
    const int32_t rest = ctx->overlap_picture ? remaining_mbs * kUncodedOverlappedBytes + rows * kFourVectorExtraBytes
                                              : remaining_mbs / 8;
    const int32_t largest = ctx->overlap_picture ? kMaxFourVectorMacroblockBytes : kMaxMacroblockBytes;
    return Picture_Bytes_So_Far(w) + (1 + ahead) * largest + rest + 2 + Gob_Header_Bytes_Left(ctx) > w.capacity;
}

// An inter macroblock whose blocks hold no coded level.
void Count_Uncoded(EncoderContext* ctx, const MotionRecord& rec) {
    ctx->search.sad_sum += rec.sad;
    ctx->search.sad_count++;
    if (rec.mv_x == 0 && rec.mv_y == 0 && rec.half_x == 0 && rec.half_y == 0) ctx->stats.zero_mv_uncoded_mbs++;
}

// The levels of a predicted macroblock's blocks, with the raster masks of
// the non-zero ones: all six blocks in one pass (the four luma blocks, then
// U and V), or the luma alone without chroma. The blocks of each plane share
// a stride, and their predictions and levels lie one after the other.
void Quantise_Predicted(const EncoderContext* ctx, const MacroblockBlocks& src, const MacroblockPrediction& prediction,
                        MacroblockCode* mb, uint64_t raster[6]) {
    const TransformKernels& kernels = ctx->setup->transform_kernels;
    const int32_t recip = kQuantRecip[ctx->block_quant];
    if (ctx->chroma_coding)
        kernels.fdct_quantise_macroblock(src.block[0], src.stride[0], src.block[4], src.block[5], src.stride[4],
                                         prediction.block[0], recip, mb->coef[0], raster);
    else
        kernels.fdct_quantise_quad(src.block[0], prediction.block[0], src.stride[0], recip, mb->coef[0], raster);
}

// The inter blocks of a macroblock: which blocks are coded is known from
// their levels before any is coded, so the header goes first and the levels
// straight after it, each block reconstructed as it is coded.
// With `kept`, the luma blocks' reconstruction input is kept as well, so that
// they can be rebuilt on another prediction.
struct KeptLuma {
    int32_t coef[4][64];
    int32_t pattern[4];  // -1: nothing coded, the prediction alone
};

void Code_Inter_Blocks(EncoderContext* ctx, MacroblockCode* mb, const uint64_t raster[6], int32_t coded_blocks,
                       const MacroblockPrediction* prediction, const MacroblockBlocks& dst, KeptLuma* kept = nullptr) {
    const TransformKernels& kernels = ctx->setup->transform_kernels;
    const uint64_t range = Scan_Range(0, ctx->setup->coefficient_limit);
    // The raster masks of the coded levels, for the blocks' patterns.
    uint64_t coded[6];
    // The coded levels of each block in scan order.
    int16_t scan_levels[6][64];
    for (int32_t k = 0; k < 6; k++) mb->scan[k] = 0;
    for (int32_t k = 0; k < coded_blocks; k++) {
        if (raster[k] != 0)
            mb->scan[k] = Coded_Scan_Levels(kernels, mb->coef[k], raster[k], range, scan_levels[k], &coded[k]);
    }
    const int32_t cbpy = Cbpy_Of(mb->scan);
    const int32_t cbpc = Cbpc_Of(mb->scan);
    const MotionRecord& rec = ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record[0];
    if (cbpy == 0 && cbpc == 0 && rec.Mtype != MB_INTER4V) Count_Uncoded(ctx, rec);
    BitWriter* writer = &ctx->writer;
    CodeSink sink = Open_Sink(writer);
    Put_Inter_Header(ctx, &sink, cbpc, cbpy);
    ctx->dquant_change = 0;

    const Dequantiser d = Dequantiser_Of(ctx->block_quant, ctx->accurate_idct);
    // Without the luma kept, a block goes to the inverse DCT as levels,
    // reconstructed in the kernel, unless it has a DC alone: with the
    // shift-and-add transform the blocks go two at a time through its full
    // form, which gives what its reduced forms for a row or a column would
    // (a branch on the shape costs more than the transform it saves).
    const bool as_levels = kept == nullptr;
    const int32_t accurate = ctx->accurate_idct;
    const Dequantisation levels_d{d.step, d.offset, kReconScaleRaster};
    // The blocks for the full transform, two at a time after the loop.
    int32_t full[6];
    int32_t full_count = 0;
    for (int32_t k = 0; k < coded_blocks; k++) {
        if (mb->scan[k] == 0) {
            if (kept && k < 4) kept->pattern[k] = -1;
            Copy_Prediction(prediction->block[k], dst.block[k], dst.stride[k]);
            continue;
        }
        if (as_levels) {
            Code_Scan_Levels(SinkPut{&sink}, scan_levels[k], mb->scan[k]);
            if (coded[k] == 1) {
                Dequantise_Scan(mb->coef[k], mb->scan[k], d);
                Idct_Add(kernels, mb->coef[k], prediction->block[k], dst.block[k], dst.stride[k], kDcOnlyPattern,
                         accurate);
            } else if (accurate) {
                kernels.accurate_idct_add_levels(mb->coef[k], levels_d, prediction->block[k], dst.block[k],
                                                 dst.stride[k]);
            } else {
                full[full_count++] = k;
            }
            continue;
        }
        const int32_t pattern = Code_Block_Levels(SinkPut{&sink}, mb->coef[k], mb->scan[k], 0, d, 0);
        if (kept && k < 4) {
            kept->pattern[k] = pattern;
            std::memcpy(kept->coef[k], mb->coef[k], sizeof kept->coef[k]);
        }
        Idct_Add(kernels, mb->coef[k], prediction->block[k], dst.block[k], dst.stride[k], pattern, accurate);
    }
    Close_Sink(writer, &sink);
    int32_t i = 0;
    for (; i + 1 < full_count; i += 2) {
        const int32_t a = full[i], b = full[i + 1];
        kernels.idct_add_levels_pair(mb->coef[a], mb->coef[b], levels_d, prediction->block[a], prediction->block[b],
                                     dst.block[a], dst.stride[a], dst.block[b], dst.stride[b]);
    }
    if (i < full_count) {
        const int32_t a = full[i];
        kernels.idct_add_levels(mb->coef[a], levels_d, prediction->block[a], dst.block[a], dst.stride[a]);
    }
}

// An intra macroblock of an inter picture: without chroma, its four luma
// blocks and the two mid-grey INTRADC bytes.
void Code_Intra_Blocks_Of_Inter(EncoderContext* ctx, MacroblockCode* mb, int32_t coded_blocks,
                                const MacroblockBlocks& dst) {
    const TransformKernels& kernels = ctx->setup->transform_kernels;
    const int32_t qp = ctx->block_quant;
    Quantise_Intra_Blocks(kernels, mb, coded_blocks, qp);
    if (coded_blocks == 4) mb->scan[4] = mb->scan[5] = 0;
    Write_Inter_Header(ctx, Cbpc_Of(mb->scan), Cbpy_Of(mb->scan));
    ctx->dquant_change = 0;
    BitWriter* writer = &ctx->writer;
    CodeSink sink = Open_Sink(writer);
    Code_Intra_Blocks(kernels, &sink, mb, coded_blocks, qp, ctx->accurate_idct, dst);
    Close_Sink(writer, &sink);
    if (coded_blocks == 4) {
        Put_Bits(writer, 255, 8);
        Put_Bits(writer, 255, 8);
        writer->picture_bits += 16;
    }
}

// The end of an inter picture: count it and choose the next quantiser.
void Finish_Inter_Picture(EncoderContext* ctx) {
    ctx->picture_count++;
    ctx->pquant = Next_Quantiser(&ctx->rc, ctx->writer.picture_bits, ctx->pquant, true, ctx->key_frame_interval,
                                 ctx->geometry.mb_rows * ctx->geometry.mb_cols);
}

// Advanced prediction. The luma prediction of an INTER, INTER4V or not-coded
// macroblock overlaps those of its neighbours: it needs the final mode and
// vectors of the macroblock on its right. So each macroblock is searched and
// decided one ahead of its coding, and the one before it is rebuilt when the
// output bound turns the next into a not-coded one after all.
struct Lookahead {
    int32_t decision;               // kMbNotCoded or kMbCode
    int32_t refresh;                // the refresh count before a forced refresh reset it
    MacroblockPrediction searched;  // the luma at a half-pixel vector the search found
};

// Decoders form the overlapped prediction of a macroblock before they have
// decoded the next one, from a look at its header. FFmpeg's look (as of its
// 6.x and 7.x releases) is taken only from a coded inter macroblock, and it
// predicts the next one's vector from the block vectors it has stored so
// far: those of a macroblock with four vectors, or those its own look from
// the macroblock before stored. So, with advanced prediction, no macroblock
// is sent as not coded (COD 1): a zero vector without blocks is sent as an
// INTER macroblock. And an INTER macroblock that no coded inter macroblock
// precedes in its row is sent with its vector as four equal block vectors,
// which code the same prediction (the chroma rounding of four equal vectors
// is that of one).
bool Needs_Own_Block_Vectors(const EncoderContext* ctx) {
    return ctx->mb_x == 0 || ctx->motion.mb_info[ctx->mb_y][ctx->mb_x - 1].record[0].Mtype == MB_INTRA;
}

void Send_As_Four_Vectors(MotionRecord* records) {
    for (int32_t k = 1; k <= 4; k++) {
        records[k].mv_x = records[0].mv_x;
        records[k].mv_y = records[0].mv_y;
        records[k].half_x = records[0].half_x;
        records[k].half_y = records[0].half_y;
    }
    records[0].Mtype = MB_INTER4V;
}

// The macroblock at (mb_x, mb_y) of the context, searched and decided.
// With `ahead.decision` kMbCode and a half-pixel vector in record 0,
// `ahead.searched` holds its luma prediction.
void Decide_Ahead(EncoderContext* ctx, bool over_budget, Lookahead* ahead_out) {
    Lookahead& ahead = *ahead_out;
    EncoderSetup* setup = ctx->setup;
    int32_t& refresh = ctx->refresh_count[ctx->mb_y][ctx->mb_x];
    MotionRecord* records = ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record;
    refresh++;
    ahead.decision = kMbCode;
    ahead.refresh = refresh;
    if (over_budget) {
        ahead.decision = kMbNotCoded;
    } else if (refresh >= ctx->refresh_period) {
        refresh = 0;
    } else {
        Search_Macroblock(ctx, &ahead.decision, &ahead.searched);
    }
    if (ahead.decision == kMbNotCoded) {
        records[0].mv_x = records[0].mv_y = records[0].half_x = records[0].half_y = 0;
        records[0].Mtype = MB_INTER;
        return;
    }
    if (refresh == 0) {
        records[0].Mtype = MB_INTRA;
    } else {
        // The four block vectors matter only where the mode decision looks
        // at them.
        if (records[0].sad >= kFourVectorSearchSad)
            Search_Block_Vectors(setup->motion_kernels, ctx->search, &ctx->motion, Search_Place_Of(ctx));
        const MacroblockBlocks src = Locate_Blocks(ctx, ctx->currentSource);
        records[0].Mtype = Decide_MB_Mode(&records[0], src.block[0], src.stride[0],
                                          setup->motion_kernels.activity_16x16, 1, &ctx->stats.nomode_savings);
    }
    if (records[0].Mtype == MB_INTRA) records[0].mv_x = records[0].mv_y = records[0].half_x = records[0].half_y = 0;
}

// The overlapped luma prediction of macroblock (mb_x, mb_y) from the field.
// `own`, when not null: the luma prediction at the macroblock's one vector.
void Predict_Overlapped(const EncoderContext* ctx, MacroblockPrediction* prediction,
                        const MacroblockPrediction* own = nullptr) {
    Predict_Overlapped_Luma(ctx->setup->motion_kernels, &ctx->motion, Field_Position_Of(ctx),
                            ctx->reference->yPlane + ctx->lumaMbOffset[ctx->mb_y][ctx->mb_x], ctx->geometry.luma_stride,
                            prediction, own);
}

// The luma of macroblock (mb_x, mb_y) rebuilt on its prediction now.
void Rebuild_Overlapped_Luma(EncoderContext* ctx, const KeptLuma& kept) {
    MacroblockPrediction prediction;
    Predict_Overlapped(ctx, &prediction);
    const MacroblockBlocks dst = Locate_Blocks(ctx, ctx->currentRecon);
    for (int32_t k = 0; k < 4; k++) {
        if (kept.pattern[k] < 0) {
            Copy_Prediction(prediction.block[k], dst.block[k], dst.stride[k]);
            continue;
        }
        int32_t coef[64];
        std::memcpy(coef, kept.coef[k], sizeof coef);
        Idct_Add(ctx->setup->transform_kernels, coef, prediction.block[k], dst.block[k], dst.stride[k], kept.pattern[k],
                 ctx->accurate_idct);
    }
}

// Codes macroblock (mb_x, mb_y) as decided; its predicted luma's
// reconstruction input goes into kept unless that is null. Returns false for
// an intra one.
bool Code_Overlapped_Macroblock(EncoderContext* ctx, const Lookahead& ahead, KeptLuma* kept) {
    const int32_t decision = ahead.decision;
    BitWriter* writer = &ctx->writer;
    MotionRecord* records = ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record;
    Mark_Macroblock(&ctx->picture_layout, *writer, Macroblock_Index(ctx), ctx->block_quant);
    // A coded macroblock of one vector with a half-pixel part has its luma
    // prediction from the search.
    const MotionRecord& r = records[0];
    const MacroblockPrediction* searched =
        decision == kMbCode && r.Mtype == MB_INTER && (r.half_x != 0 || r.half_y != 0) ? &ahead.searched : nullptr;
    if (records[0].Mtype == MB_INTER && Needs_Own_Block_Vectors(ctx)) Send_As_Four_Vectors(records);
    MacroblockPrediction prediction;
    const MacroblockBlocks dst = Locate_Blocks(ctx, ctx->currentRecon);
    if (decision == kMbNotCoded) {
        // Zero vector: the reference's chroma, and the luma overlapped with
        // the neighbours' vectors.
        Copy_Macroblock_From_Reference(ctx, false);
        Predict_Macroblock_Vector(&ctx->motion, Field_Position_Of(ctx));
        Write_Inter_Header(ctx, 0, 0);
        ctx->stats.skipped_mbs++;
        KeptLuma alone;
        KeptLuma& prediction_alone = kept ? *kept : alone;
        for (int32_t k = 0; k < 4; k++) prediction_alone.pattern[k] = -1;
        Rebuild_Overlapped_Luma(ctx, prediction_alone);
        return true;
    }
    const MacroblockBlocks src = Locate_Blocks(ctx, ctx->currentSource);
    const int32_t coded_blocks = ctx->chroma_coding ? 6 : 4;
    const TransformKernels& kernels = ctx->setup->transform_kernels;
    MacroblockCode mb;
    const bool predicted = records[0].Mtype != MB_INTRA;
    if (predicted) {
        uint64_t raster[6];
        Predict_Overlapped(ctx, &prediction, searched);
        if (ctx->chroma_coding) {
            const int32_t offset = ctx->chromaMbOffset[ctx->mb_y][ctx->mb_x];
            if (records[0].Mtype == MB_INTER4V)
                Predict_Chroma_Four(ctx->setup->motion_kernels, records, ctx->reference->uPlane + offset,
                                    ctx->reference->vPlane + offset, ctx->geometry.chroma_stride, &prediction);
            else
                Predict_Macroblock_Chroma(ctx, &prediction);
        }
        Quantise_Predicted(ctx, src, prediction, &mb, raster);
        Code_Inter_Blocks(ctx, &mb, raster, coded_blocks, &prediction, dst, kept);
    } else {
        ctx->refresh_count[ctx->mb_y][ctx->mb_x] = 0;
        ctx->stats.intra_mbs++;
        for (int32_t k = 0; k < coded_blocks; k++) kernels.fdct(src.block[k], mb.coef[k], src.stride[k]);
        Code_Intra_Blocks_Of_Inter(ctx, &mb, coded_blocks, dst);
    }
    if (!ctx->chroma_coding) Copy_Macroblock_From_Reference(ctx, false);
    return predicted;
}

// The macroblocks of an inter picture with advanced prediction, row by row,
// with the bit limit tested after each row and the output bound before each
// macroblock.
void Code_Overlapped_Rows(EncoderContext* ctx) {
    BitWriter* writer = &ctx->writer;
    const int32_t cols = ctx->geometry.mb_cols;
    bool over_budget = false;
    KeptLuma kept[2];
    for (ctx->mb_y = 0; ctx->mb_y < ctx->geometry.mb_rows; ctx->mb_y++) {
        Begin_Macroblock_Row(ctx);
        Lookahead ahead[2];
        ctx->mb_x = 0;
        Decide_Ahead(ctx, over_budget, &ahead[0]);
        bool previous_predicted = false;
        for (int32_t x = 0; x < cols; x++) {
            if (x + 1 < cols) {
                ctx->mb_x = x + 1;
                Decide_Ahead(ctx, over_budget, &ahead[(x + 1) & 1]);
            }
            ctx->mb_x = x;
            Lookahead& now = ahead[x & 1];
            const int32_t remaining = (ctx->geometry.mb_rows - ctx->mb_y) * cols - x - 1;
            if (!over_budget && Near_Output_Bound(ctx, remaining)) over_budget = true;
            if (over_budget && now.decision != kMbNotCoded) {
                // Not coded after all: the macroblock before it was predicted
                // with its vectors, and is rebuilt with the zero vector.
                MotionRecord& rec = ctx->motion.mb_info[ctx->mb_y][x].record[0];
                rec.mv_x = rec.mv_y = rec.half_x = rec.half_y = 0;
                rec.Mtype = MB_INTER;
                ctx->refresh_count[ctx->mb_y][x] = now.refresh;
                now.decision = kMbNotCoded;
                if (previous_predicted) {
                    ctx->mb_x = x - 1;
                    Rebuild_Overlapped_Luma(ctx, kept[(x - 1) & 1]);
                    ctx->mb_x = x;
                }
            }
            // Only a macroblock that the bound may reach right after it can be
            // rebuilt (the next one was decided before this one's test):
            // its reconstruction input is kept only then.
            const bool may_rebuild = x + 1 < cols && (over_budget || Near_Output_Bound(ctx, remaining - 1, 1));
            previous_predicted = Code_Overlapped_Macroblock(ctx, now, may_rebuild ? &kept[x & 1] : nullptr);
        }
        const int32_t rows_left = ctx->geometry.mb_rows - ctx->mb_y - 1;
        if (rows_left == 0) Flush_Bits(writer, 0);
        if (rows_left == 8) Flush_Bits(writer, 8);
        if (Picture_Over_Budget(&ctx->rc, writer->picture_bits)) over_budget = true;
    }
}

// 6-7. The macroblocks of an inter picture without advanced prediction.
void Code_Plain_Rows(EncoderContext* ctx);

}  // namespace

void Search_Macroblock(EncoderContext* ctx, int32_t* decision, MacroblockPrediction* prediction) {
    Estimate_Motion(ctx->setup->motion_kernels, &ctx->search, &ctx->motion, Search_Place_Of(ctx), decision, prediction);
}

void h263Enc_Encode_Inter_MB(EncoderContext* ctx, int32_t decision, MacroblockPrediction* prediction) {
    EncoderSetup* setup = ctx->setup;
    BitWriter* writer = &ctx->writer;
    MotionRecord* rec = &ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record[0];
    Mark_Macroblock(&ctx->picture_layout, *writer, Macroblock_Index(ctx), ctx->block_quant);

    if (decision == kMbNotCoded) {
        Copy_Macroblock_From_Reference(ctx, true);
        Put_Bits(writer, 1, 1);
        writer->picture_bits += 1;
        rec->Mtype = MB_INTER;
        ctx->stats.skipped_mbs++;
        return;
    }

    const MacroblockBlocks src = Locate_Blocks(ctx, ctx->currentSource);
    int32_t& refresh = ctx->refresh_count[ctx->mb_y][ctx->mb_x];
    if (refresh != 0)
        rec->Mtype = Decide_MB_Mode(rec, src.block[0], src.stride[0], setup->motion_kernels.activity_16x16,
                                    ctx->overlap_picture, &ctx->stats.nomode_savings);
    else
        rec->Mtype = MB_INTRA;

    const TransformKernels& kernels = setup->transform_kernels;
    const MacroblockBlocks dst = Locate_Blocks(ctx, ctx->currentRecon);
    const int32_t coded_blocks = ctx->chroma_coding ? 6 : 4;
    MacroblockCode mb;
    if (rec->Mtype == MB_INTER || rec->Mtype == MB_INTER4V) {
        uint64_t raster[6];
        Predict_Macroblock_Luma(ctx, prediction);
        if (ctx->chroma_coding) Predict_Macroblock_Chroma(ctx, prediction);
        Quantise_Predicted(ctx, src, *prediction, &mb, raster);
        Code_Inter_Blocks(ctx, &mb, raster, coded_blocks, prediction, dst);
    } else {
        rec->mv_x = rec->mv_y = rec->half_x = rec->half_y = 0;
        refresh = 0;
        ctx->stats.intra_mbs++;
        for (int32_t k = 0; k < coded_blocks; k++) kernels.fdct(src.block[k], mb.coef[k], src.stride[k]);
        Code_Intra_Blocks_Of_Inter(ctx, &mb, coded_blocks, dst);
    }
    if (!ctx->chroma_coding) Copy_Macroblock_From_Reference(ctx, false);
}

int32_t h263Enc_Encode_Inter(EncoderContext* ctx) {
    BitWriter* writer = &ctx->writer;
    // 1-2. Chroma switch; what the macroblocks do not code they copy from
    // the reference.
    ctx->chroma_coding = ctx->setup->chroma_switch != 0;
    // 3. Picture type.
    ctx->ptype = kFormats[ctx->setup->source_format].ptype_intra | kPtypeInter;
    if (ctx->unrestricted_mv) ctx->ptype |= kPtypeUnrestrictedMv;
    ctx->overlap_picture = ctx->advanced_prediction && ctx->overlap_cost_hint >= 0;
    ctx->search.beyond_edges = ctx->overlap_picture;
    if (ctx->overlap_picture) ctx->ptype |= kPtypeAdvancedPrediction;
    Choose_Gfid(ctx);
    // 4. Early-exit threshold; the quality decisions code the rest their way.
    Update_Sad_Threshold(&ctx->search);
    ctx->dquant_change = 0;
    // The quality decisions do not weigh overlapped predictions; with advanced
    // prediction the pictures are coded with the plain decisions.
    if (ctx->quality_mode && !ctx->overlap_picture) {
        Code_Inter_Picture_Quality(ctx);
        Finish_Inter_Picture(ctx);
        return 0;
    }
    // 5. Header.
    writer->picture_bits = 0;
    Write_Picture_Header(&ctx->writer, Picture_Header_Of(ctx));
    // 6. Macroblocks, row by row, with the bit limit tested after each row.
    ctx->block_quant = ctx->pquant;
    if (ctx->advanced_prediction) {
        // Advanced prediction is chosen picture by picture: overlapped
        // prediction saves bits on the coded macroblocks, but every uncoded
        // one costs an INTER header of about 6 bits instead of one (see
        // Needs_Own_Block_Vectors); a picture mostly left as it was codes
        // cheaper without it.
        const int32_t uncoded_before = ctx->stats.skipped_mbs + ctx->stats.zero_mv_uncoded_mbs;
        if (ctx->overlap_picture)
            Code_Overlapped_Rows(ctx);
        else
            Code_Plain_Rows(ctx);
        const int32_t uncoded = ctx->stats.skipped_mbs + ctx->stats.zero_mv_uncoded_mbs - uncoded_before;
        ctx->overlap_cost_hint = writer->picture_bits / kOverlapSavingShare - kUncodedOverlapExtraBits * uncoded;
    } else {
        Code_Plain_Rows(ctx);
    }
    Finish_Inter_Picture(ctx);
    return 0;
}

namespace {

void Code_Plain_Rows(EncoderContext* ctx) {
    BitWriter* writer = &ctx->writer;
    bool over_budget = false;
    MacroblockPrediction prediction;
    for (ctx->mb_y = 0; ctx->mb_y < ctx->geometry.mb_rows; ctx->mb_y++) {
        Begin_Macroblock_Row(ctx);
        for (ctx->mb_x = 0; ctx->mb_x < ctx->geometry.mb_cols; ctx->mb_x++) {
            int32_t& refresh = ctx->refresh_count[ctx->mb_y][ctx->mb_x];
            refresh++;
            const int32_t remaining = (ctx->geometry.mb_rows - ctx->mb_y) * ctx->geometry.mb_cols - ctx->mb_x - 1;
            if (!over_budget && Near_Output_Bound(ctx, remaining)) over_budget = true;
            int32_t decision;
            if (over_budget) {
                decision = kMbNotCoded;
            } else if (refresh >= ctx->refresh_period) {
                refresh = 0;
                decision = kMbCode;
            } else {
                Search_Macroblock(ctx, &decision, &prediction);
            }
            h263Enc_Encode_Inter_MB(ctx, decision, &prediction);
        }
        const int32_t rows_left = ctx->geometry.mb_rows - ctx->mb_y - 1;
        if (rows_left == 0) Flush_Bits(writer, 0);
        if (rows_left == 8) Flush_Bits(writer, 8);
        if (Picture_Over_Budget(&ctx->rc, writer->picture_bits)) over_budget = true;
    }
}

}  // namespace
