// Working storage, block addressing and the block coders shared by the two
// picture coders: quantised levels go into the stream through the
// coefficient coder and come back as reconstruction input in one pass.
#pragma once
#include <cstdint>
#include <cstring>

#include "bitstream/BitWriter.h"
#include "bitstream/CoefficientCoder.h"
#include "bitstream/HeaderSyntax.h"
#include "encoder/EncoderContext.h"
#include "motion/MotionSearch.h"
#include "motion/MotionVectorField.h"
#include "motion/Prediction.h"
#include "transform/Idct.h"
#include "transform/Quantise.h"
#include "transform/TransformKernels.h"

// The most a macroblock can cost: COD, the longest MCBPC and CBPY, two
// 13-bit MVDs, and six inter blocks of 64 escaped coefficients (coefficient
// limit 64). Intra macroblocks cost less: at most 63 escapes after each
// INTRADC, or four blocks and the two mid-grey bytes when chroma is off.
constexpr int32_t kMaxMacroblockBits = 1 + 9 + 6 + 2 * 13 + 6 * 64 * 22;
constexpr int32_t kMaxMacroblockBytes = (kMaxMacroblockBits + 7) / 8 + 1;
constexpr int32_t kMaxGobHeaderBytes = (kMaxGobHeaderBits + 7) / 8;
static_assert(kMaxMacroblockBytes + kMaxGobHeaderBytes < kBitBufferSlack - 8,
              "a macroblock started within the bound, and a GOB header after it, must fit the slack");

// One macroblock being coded, blocks in block order (Y0 Y1 Y2 Y3 Cb Cr):
// coefficients, then levels, then reconstruction input; the scan positions
// of each block's coded levels; an intra block's transform DC.
struct MacroblockCode {
    int32_t coef[6][64];
    uint64_t scan[6];
    int32_t dc[6];
};

// The six blocks of macroblock (mb_x, mb_y) of a picture, with their strides.
struct MacroblockBlocks {
    uint8_t* block[6];
    int32_t stride[6];
};

inline MacroblockBlocks Locate_Blocks(const EncoderContext* ctx, const FrameStore* picture) {
    const int32_t luma = ctx->lumaMbOffset[ctx->mb_y][ctx->mb_x];
    const int32_t chroma = ctx->chromaMbOffset[ctx->mb_y][ctx->mb_x];
    const int32_t s = ctx->geometry.luma_stride;
    uint8_t* y = picture->yPlane + luma;
    return MacroblockBlocks{{y, y + 8, y + 8 * s, y + 8 * s + 8, picture->uPlane + chroma, picture->vPlane + chroma},
                            {s, s, s, s, ctx->geometry.chroma_stride, ctx->geometry.chroma_stride}};
}

// Coded block patterns from the scan masks.
inline int32_t Cbpy_Of(const uint64_t scan[6]) {
    return 8 * (scan[0] != 0) + 4 * (scan[1] != 0) + 2 * (scan[2] != 0) + (scan[3] != 0);
}
inline int32_t Cbpc_Of(const uint64_t scan[6]) { return 2 * (scan[4] != 0) + (scan[5] != 0); }

// The macroblock (mb_x, mb_y) in the motion field, and its number.
inline FieldPosition Field_Position_Of(const EncoderContext* ctx) {
    return FieldPosition{ctx->mb_x, ctx->mb_y, ctx->geometry.mb_cols, ctx->gob_header_row != 0};
}
inline int32_t Macroblock_Index(const EncoderContext* ctx) { return ctx->mb_y * ctx->geometry.mb_cols + ctx->mb_x; }

inline PictureHeader Picture_Header_Of(const EncoderContext* ctx) {
    return PictureHeader{ctx->tr, ctx->ptype, ctx->pquant, ctx->plus_header, ctx->geometry.width, ctx->geometry.height};
}

// The header fields of macroblock (mb_x, mb_y) from its motion records. The
// macroblock vector's predictor is the one its search stored in record 0
// (its neighbours are final by then); the block vectors of INTER4V get
// theirs here, stored in their records.
inline MacroblockHeader Macroblock_Header_Of(EncoderContext* ctx, int32_t cbpc, int32_t cbpy) {
    MotionRecord* rec = ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record;
    MacroblockHeader h{};
    h.type = rec[0].Mtype;
    h.cbpc = cbpc;
    h.cbpy = cbpy;
    h.dquant = ctx->dquant_change;
    // Not coded means the zero vector for the whole macroblock: never so for
    // four vectors. With advanced prediction only the last macroblock of a
    // row is sent so, whose overlap needs no look at a next one (see
    // Needs_Own_Block_Vectors).
    const bool may_skip = !ctx->overlap_picture || ctx->mb_x + 1 == ctx->geometry.mb_cols;
    h.zero_vector = may_skip && h.type != MB_INTER4V && rec[0].mv_x == 0 && rec[0].mv_y == 0 && rec[0].half_x == 0 &&
                    rec[0].half_y == 0;
    const int32_t first = h.type == MB_INTER4V ? 1 : 0;
    h.vector_count = h.type == MB_INTER4V ? 4 : (h.type == MB_INTER || h.type == MB_INTER_Q ? 1 : 0);
    for (int32_t k = 0; k < h.vector_count; k++) {
        MotionRecord& r = rec[first + k];
        if (first != 0) Predict_Motion_Vector(&ctx->motion, Field_Position_Of(ctx), first + k, &r.pred_x, &r.pred_y);
        h.vector[k][0] = 2 * r.mv_x + r.half_x;
        h.vector[k][1] = 2 * r.mv_y + r.half_y;
        h.predictor[k][0] = r.pred_x;
        h.predictor[k][1] = r.pred_y;
    }
    return h;
}

inline void Write_Intra_Header(EncoderContext* ctx, int32_t cbpc, int32_t cbpy) {
    Write_Intra_MB_Header(&ctx->writer, Macroblock_Header_Of(ctx, cbpc, cbpy));
}
inline void Write_Inter_Header(EncoderContext* ctx, int32_t cbpc, int32_t cbpy) {
    Write_Inter_MB_Header(&ctx->writer, &ctx->picture_layout, Macroblock_Index(ctx),
                          Macroblock_Header_Of(ctx, cbpc, cbpy));
}
// The same into a sink opened on the writer, ahead of the blocks.
inline void Put_Inter_Header(EncoderContext* ctx, CodeSink* sink, int32_t cbpc, int32_t cbpy) {
    Put_Inter_MB_Header(SinkPut{sink}, &ctx->picture_layout, Macroblock_Index(ctx),
                        Macroblock_Header_Of(ctx, cbpc, cbpy));
}

// The motion search's view of macroblock (mb_x, mb_y).
inline SearchPlace Search_Place_Of(const EncoderContext* ctx) {
    const int32_t offset = ctx->lumaMbOffset[ctx->mb_y][ctx->mb_x];
    return SearchPlace{ctx->currentSource->yPlane + offset,
                       ctx->reference->yPlane + offset,
                       ctx->geometry.luma_stride,
                       ctx->geometry.width,
                       ctx->geometry.height,
                       Field_Position_Of(ctx)};
}

// The prediction of macroblock (mb_x, mb_y) at the vector of its record 0.
inline void Predict_Macroblock_Luma(const EncoderContext* ctx, MacroblockPrediction* prediction) {
    const MotionRecord& rec = ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record[0];
    Predict_Luma(ctx->setup->motion_kernels, rec, ctx->reference->yPlane + ctx->lumaMbOffset[ctx->mb_y][ctx->mb_x],
                 ctx->geometry.luma_stride, prediction);
}
inline void Predict_Macroblock_Chroma(const EncoderContext* ctx, MacroblockPrediction* prediction) {
    const MotionRecord& rec = ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record[0];
    const int32_t offset = ctx->chromaMbOffset[ctx->mb_y][ctx->mb_x];
    Predict_Chroma(ctx->setup->motion_kernels, rec, ctx->reference->uPlane + offset, ctx->reference->vPlane + offset,
                   ctx->geometry.chroma_stride, prediction);
}

// Bytes of the picture so far, delivered and staged.
inline int32_t Picture_Bytes_So_Far(const BitWriter& writer) { return writer.output_bytes + writer.byte_pos; }

static_assert(kMaxLevel == kMaxCodedLevel, "one largest level for the coders and the kernels");

// The TCOEF events of a block's coded levels (scan not 0) handed to put,
// each level rewritten as its reconstruction input; returns `flags` with
// the pattern bits of the levels added.
template <typename Put>
inline int32_t Code_Block_Levels(Put put, int32_t* block, uint64_t scan, int32_t first, Dequantiser d, int32_t flags) {
    Put_Tcoefs(put, scan, first, [&](int32_t k) {
        flags |= kScanTables.coef_flags[k];
        return Dequantise_At(block, k, d);
    });
    return flags;
}

// The TCOEF events of a block's coded levels (scan not 0) handed to put,
// from its levels in scan order as the scan kernel left them.
template <typename Put>
inline void Code_Scan_Levels(Put put, const int16_t* scan_levels, uint64_t scan) {
    Put_Tcoefs(put, scan, 0, [&](int32_t k) { return int32_t{scan_levels[k]}; });
}

// The scan positions of the coded levels of a predicted block whose raster
// mask of non-zero levels is raster (not 0), those levels in scan order into
// scan_levels, and their raster mask into coded_raster; the levels outside
// in_range are not coded, and their entries of block become 0.
inline uint64_t Coded_Scan_Levels(const TransformKernels& kernels, int32_t* block, uint64_t raster, uint64_t in_range,
                                  int16_t* scan_levels, uint64_t* coded_raster) {
    return Keep_In_Range(block, kernels.scan_levels(block, raster, scan_levels), raster, in_range, coded_raster);
}

// The coded levels of a block (at the scan positions set in scan) replaced
// by their reconstruction input.
inline void Dequantise_Scan(int32_t* block, uint64_t scan, Dequantiser d) {
    for (; scan != 0; scan &= scan - 1) Dequantise_At(block, __builtin_ctzll(scan), d);
}

// The levels of an intra block in place, after its transform DC is kept in
// *dc; returns the scan positions of the coded ones (1 to 62).
inline uint64_t Quantise_Intra_Block(const TransformKernels& kernels, int32_t* block, int32_t qp, int32_t* dc) {
    *dc = block[0];
    const uint64_t raster = kernels.quantise_levels(block, kQuantRecip[qp], block);
    return Coded_Scan(block, raster, Scan_Range(kIntraFirstScan, kIntraEndScan));
}

// INTRADC and the coded levels of an intra block handed to put, the block
// rewritten as reconstruction input; returns its pattern.
template <typename Put>
inline int32_t Code_Intra_Block(Put put, int32_t* block, uint64_t scan, int32_t dc, Dequantiser d) {
    const int32_t intradc = Intradc_Of(dc);
    put(static_cast<uint32_t>(intradc), kIntradcLength);
    block[0] = Intradc_Reconstruction(intradc, d.scale);
    if (scan == 0) return kDcOnlyPattern;
    return Code_Block_Levels(put, block, scan, kIntraFirstScan, d, kDcOnlyPattern);
}

// The first `blocks` intra blocks of mb quantised in place.
inline void Quantise_Intra_Blocks(const TransformKernels& kernels, MacroblockCode* mb, int32_t blocks, int32_t qp) {
    for (int32_t k = 0; k < blocks; k++) mb->scan[k] = Quantise_Intra_Block(kernels, mb->coef[k], qp, &mb->dc[k]);
}

// The first `blocks` intra blocks into the sink, each reconstructed into
// dst as it is coded.
inline void Code_Intra_Blocks(const TransformKernels& kernels, CodeSink* sink, MacroblockCode* mb, int32_t blocks,
                              int32_t qp, int32_t accurate, const MacroblockBlocks& dst) {
    const Dequantiser d = Dequantiser_Of(qp, accurate);
    for (int32_t k = 0; k < blocks; k++) {
        const int32_t pattern = Code_Intra_Block(SinkPut{sink}, mb->coef[k], mb->scan[k], mb->dc[k], d);
        Idct_Intra(kernels, mb->coef[k], dst.block[k], dst.stride[k], pattern, accurate);
    }
}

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
    if (ctx->gob_header_row)
        Write_Gob_Header(&ctx->writer, &ctx->picture_layout, ctx->mb_y, ctx->gfid, ctx->block_quant);
}

// Bytes of the GOB headers still to come after row mb_y, at most.
inline int32_t Gob_Header_Bytes_Left(const EncoderContext* ctx) {
    const int32_t spacing = ctx->gob_spacing;
    if (spacing <= 0) return 0;
    return ((ctx->geometry.mb_rows - ctx->mb_y) / spacing + 1) * kMaxGobHeaderBytes;
}

// A macroblock left as it was in the reference: its luma when asked, and
// its chroma. The rest of the picture is written by the macroblock coder,
// and the border is rebuilt from the picture before it is read.
inline void Copy_Macroblock_From_Reference(EncoderContext* ctx, bool luma) {
    const MacroblockBlocks from = Locate_Blocks(ctx, ctx->reference);
    const MacroblockBlocks to = Locate_Blocks(ctx, ctx->currentRecon);
    if (luma) {
        for (int32_t r = 0; r < 16; r++)
            std::memcpy(to.block[0] + r * to.stride[0], from.block[0] + r * from.stride[0], 16);
    }
    for (int32_t k = 4; k < 6; k++)
        for (int32_t r = 0; r < 8; r++)
            std::memcpy(to.block[k] + r * to.stride[k], from.block[k] + r * from.stride[k], 8);
}
