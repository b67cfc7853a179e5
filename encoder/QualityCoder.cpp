// The quality decisions. Every macroblock of an inter picture is judged as
// not coded, INTER with a rate-constrained vector, and INTRA, by squared
// error plus lambda times its real bits; levels come from the trellis, and
// blocks whose levels cost more than they give are left out. A picture
// over H.263's bit limit is coded again at a coarser quantiser: the finest
// one that fits, so a finer quantiser never ends in a worse picture.
#include "encoder/QualityCoder.h"

#include <cstring>

#include "bitstream/CodeTables.h"
#include "bitstream/CoefficientCoder.h"
#include "bitstream/HeaderSyntax.h"
#include "encoder/EncoderContext.h"
#include "encoder/MacroblockCoding.h"
#include "motion/MotionSearch.h"
#include "motion/Prediction.h"
#include "motion/RdMotionSearch.h"
#include "transform/Idct.h"
#include "transform/Quantise.h"
#include "transform/Trellis.h"

namespace {

constexpr int32_t kMaxQuant = 31;
constexpr int32_t kIntraDcBits = 8;

// Lagrange multipliers of one quantiser: squared error per bit in
// coefficient units (64 times the sample scale), 0.85 qp^2 on the sample
// scale; and SAD per vector bit times 16, its square root.
struct Lambdas {
    int64_t coef;
    int32_t motion;
};

Lambdas Lambdas_For(int32_t qp) { return Lambdas{(int64_t{64} * 85 * qp * qp + 50) / 100, (16 * 92 * qp + 50) / 100}; }

TrellisTables Tables_Of(const EncoderContext* ctx) {
    const EncoderSetup* setup = ctx->setup;
    return TrellisTables{kZigzag, kTcoefBits.both, kQuantRecip, kScanTables.scan_position,
                         setup->transform_kernels.rd_scan};
}

// One macroblock's candidate coding: levels by block (raster order), the
// raster masks of their non-zero levels, and the rounded DC coefficient
// that an intra block hands to the coefficient coder.
struct Candidate {
    int32_t levels[6][64];
    uint64_t raster[6];
    int32_t dc[6];
    int64_t cost;  // distortion + lambda * bits, header included
};

// INTRADC of an intra block with DC coefficient c (64 times the block
// mean), rounded to nearest: the coefficient the coder turns into it, and
// its squared error.
inline int32_t Rounded_Dc(int32_t c) { return ((c + 32) >> 6) << 6; }
inline int64_t Dc_Error(int32_t c) {
    int32_t dc = (c + 32) >> 6;
    dc = dc < 1 ? 1 : (dc > 254 ? 254 : dc);
    const int64_t d = c - 64 * dc;
    return d * d;
}

// The intra coding of a macroblock from its transform: each block's
// INTRADC and trellis AC levels. coded_blocks 4 leaves out the chroma,
// which then costs its two mid-grey INTRADC codes only.
void Rd_Intra(const EncoderContext* ctx, int32_t coef[6][64], int32_t coded_blocks, int32_t qp, int64_t lambda,
              bool in_inter_picture, Candidate* out, bool estimate = false) {
    const TrellisTables tables = Tables_Of(ctx);
    int64_t cost = 0;
    int32_t cbp = 0;
    for (int32_t k = 0; k < coded_blocks; k++) {
        const TrellisResult r =
            (estimate ? Estimate_Quantise : Trellis_Quantise)(coef[k], 1, 63, qp, lambda, tables, out->levels[k]);
        out->raster[k] = r.raster;
        out->dc[k] = Rounded_Dc(coef[k][0]);
        cost += r.cost + Dc_Error(coef[k][0]);
        if (r.raster != 0) cbp |= 1 << (5 - k);
    }
    for (int32_t k = coded_blocks; k < 6; k++) out->raster[k] = 0;
    const int32_t cbpc = cbp & 3;
    const int32_t cbpy = cbp >> 2;
    int32_t header = in_inter_picture ? 1 + kMcbpcInter[MB_INTRA * 4 + cbpc].length : kMcbpcIntra[cbpc].length;
    header += kCbpy[cbpy].length + 6 * kIntraDcBits;
    out->cost = cost + lambda * header;
}

// The TCOEF bits of the trellis are in its cost already; what is left is
// the header, which depends on the coded blocks.
int32_t Inter_Header_Bits(int32_t cbp, int32_t vector_bits) {
    return 1 + kMcbpcInter[MB_INTER * 4 + (cbp & 3)].length + kCbpy[15 - (cbp >> 2)].length + vector_bits;
}

// Reconstructs and writes an INTER macroblock from its levels: which blocks
// are coded is known from the levels, so the header goes first and the
// levels straight after it.
void Code_Inter_Mb(EncoderContext* ctx, Candidate* c, int32_t coded_blocks, const MacroblockPrediction* prediction) {
    const MacroblockBlocks dst = Locate_Blocks(ctx, ctx->currentRecon);
    const TransformKernels& kernels = ctx->setup->transform_kernels;
    const uint64_t range = Scan_Range(0, ctx->setup->coefficient_limit);
    uint64_t scan[6] = {0, 0, 0, 0, 0, 0};
    uint32_t coded = 0;  // bit k: block k has levels
    for (int32_t k = 0; k < coded_blocks; k++) coded |= c->raster[k] != 0 ? 1u << k : 0u;
    for (uint32_t rest = coded; rest != 0; rest &= rest - 1) {
        const int32_t k = __builtin_ctz(rest);
        scan[k] = Coded_Scan(c->levels[k], c->raster[k], range);
    }
    if (coded_blocks < 6) Copy_Macroblock_From_Reference(ctx, false);
    const MotionRecord& rec = ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record[0];
    const int32_t cbpy = Cbpy_Of(scan);
    const int32_t cbpc = Cbpc_Of(scan);
    if (cbpy == 0 && cbpc == 0) {
        ctx->search.sad_sum += rec.sad;
        ctx->search.sad_count++;
    }
    Write_Inter_Header(ctx, cbpc, cbpy);
    const Dequantiser d = Dequantiser_Of(ctx->block_quant, ctx->accurate_idct);
    CodeSink sink = Open_Sink(&ctx->writer);
    // Blocks without levels take their prediction; the others are coded
    // in block order. Both loops run over masks, without a branch on each
    // block.
    for (uint32_t rest = ~coded & ((1u << coded_blocks) - 1); rest != 0; rest &= rest - 1) {
        const int32_t k = __builtin_ctz(rest);
        Copy_Prediction(prediction->block[k], dst.block[k], dst.stride[k]);
    }
    // The accurate transform's blocks of more than a DC wait for a second
    // one to be reconstructed with.
    int32_t waiting = -1;
    for (uint32_t rest = coded; rest != 0; rest &= rest - 1) {
        const int32_t k = __builtin_ctz(rest);
        const int32_t pattern = Code_Block_Levels(SinkPut{&sink}, c->levels[k], scan[k], 0, d, 0);
        if (ctx->accurate_idct && Pattern_Shape(pattern) != BlockShape::DcOnly) {
            if (waiting < 0) {
                waiting = k;
                continue;
            }
            kernels.accurate_idct_add_pair(c->levels[waiting], c->levels[k], prediction->block[waiting],
                                           prediction->block[k], dst.block[waiting], dst.stride[waiting], dst.block[k],
                                           dst.stride[k]);
            waiting = -1;
            continue;
        }
        Idct_Add(kernels, c->levels[k], prediction->block[k], dst.block[k], dst.stride[k], pattern, ctx->accurate_idct);
    }
    if (waiting >= 0)
        kernels.accurate_idct_add(c->levels[waiting], prediction->block[waiting], dst.block[waiting],
                                  dst.stride[waiting]);
    Close_Sink(&ctx->writer, &sink);
}

// Reconstructs and writes an INTRA macroblock from its levels, in an intra
// picture or an inter one.
void Code_Intra_Mb(EncoderContext* ctx, Candidate* c, int32_t coded_blocks, bool in_inter_picture) {
    const MacroblockBlocks dst = Locate_Blocks(ctx, ctx->currentRecon);
    const TransformKernels& kernels = ctx->setup->transform_kernels;
    const uint64_t range = Scan_Range(kIntraFirstScan, kIntraEndScan);
    // An intra picture without chroma sends flat grey chroma blocks.
    const int32_t blocks = in_inter_picture ? coded_blocks : 6;
    uint64_t scan[6] = {0, 0, 0, 0, 0, 0};
    for (int32_t k = 0; k < blocks; k++) {
        if (k >= coded_blocks) {
            std::memset(c->levels[k], 0, sizeof c->levels[k]);
            c->raster[k] = 0;
            c->dc[k] = 8192;
        }
        scan[k] = Coded_Scan(c->levels[k], c->raster[k], range);
    }
    BitWriter* writer = &ctx->writer;
    if (in_inter_picture) {
        if (coded_blocks < 6) Copy_Macroblock_From_Reference(ctx, false);
        Write_Inter_Header(ctx, Cbpc_Of(scan), Cbpy_Of(scan));
    } else {
        Write_Intra_Header(ctx, Cbpc_Of(scan), Cbpy_Of(scan));
    }
    const Dequantiser d = Dequantiser_Of(ctx->block_quant, ctx->accurate_idct);
    CodeSink sink = Open_Sink(writer);
    for (int32_t k = 0; k < blocks; k++) {
        const int32_t pattern = Code_Intra_Block(SinkPut{&sink}, c->levels[k], scan[k], c->dc[k], d);
        Idct_Intra(kernels, c->levels[k], dst.block[k], dst.stride[k], pattern, ctx->accurate_idct);
    }
    Close_Sink(writer, &sink);
    if (in_inter_picture && coded_blocks < 6) {
        Put_Bits(writer, 255, 8);
        Put_Bits(writer, 255, 8);
        writer->picture_bits += 16;
    }
}

// No prediction: the kernels then give the blocks' own transforms.
alignas(64) constexpr uint8_t kNoPrediction[256] = {};

void Transform_Source(const EncoderContext* ctx, const MacroblockBlocks& src, int32_t coded_blocks,
                      int32_t coef[6][64]) {
    const TransformKernels& kernels = ctx->setup->transform_kernels;
    int32_t energy[4];
    kernels.precise_fdct_quad(src.block[0], kNoPrediction, src.stride[0], -1, coef[0], energy);
    if (coded_blocks == 6)
        kernels.precise_fdct_pair(src.block[4], src.block[5], kNoPrediction, src.stride[4], -1, coef[4], energy);
}

// Forgets the picture coded so far: nothing of it has been delivered.
void Restart_Picture(BitWriter* writer) {
    writer->byte_pos = 0;
    writer->bits_free = 8;
    writer->buffer[0] = 0;
    writer->picture_bits = 0;
    writer->output_bytes = 0;
}

inline int32_t Bits_With_Stuffing(int32_t bits) { return (bits + 7) & ~7; }

// The quantiser to try after an attempt at qp was abandoned with `bits`
// after `done` of `total` macroblocks: the picture's projected size over
// the limit, assuming bits fall in proportion to the quantiser.
int32_t Coarser_Quant(int32_t qp, int32_t bits, int32_t done, int32_t total, int32_t limit) {
    const int64_t projected = int64_t{bits} * total / (done > 0 ? done : 1);
    int64_t next = (int64_t{qp} * projected + limit - 1) / limit;
    if (next <= qp) next = qp + 1;
    return next > kMaxQuant ? kMaxQuant : static_cast<int32_t>(next);
}

// Runs code(qp, last_resort) -> macroblocks coded before it stopped over the
// limit (all of them when it fitted), first at PQUANT, then at coarser
// quantisers, and settles on the finest that fits: quantisers between the
// last that failed and the first that fitted are tried from the finest up.
// PQUANT ends as the quantiser of the picture kept.
template <typename Code, typename Restore>
void Fit_Picture(EncoderContext* ctx, Code code, Restore restore) {
    const int32_t limit = Quality_Picture_Bit_Limit(ctx);
    const int32_t total = ctx->geometry.mb_rows * ctx->geometry.mb_cols;
    BitWriter* writer = &ctx->writer;
    int32_t qp = ctx->pquant;
    int32_t failed = qp - 1;  // the coarsest quantiser known not to fit
    for (;;) {
        ctx->pquant = qp;
        const int32_t done = code(qp, qp == kMaxQuant);
        const bool fits = done == total && Bits_With_Stuffing(writer->picture_bits) <= limit;
        if (fits || qp == kMaxQuant) {
            if (qp == failed + 1) return;
            // Fitted, but a finer quantiser above the last failure may too.
            const int32_t kept = qp;
            for (int32_t finer = failed + 1; finer < kept; finer++) {
                restore();
                Restart_Picture(writer);
                ctx->pquant = finer;
                if (code(finer, false) == total && Bits_With_Stuffing(writer->picture_bits) <= limit) return;
            }
            restore();
            Restart_Picture(writer);
            ctx->pquant = kept;
            code(kept, kept == kMaxQuant);
            return;
        }
        failed = qp;
        qp = Coarser_Quant(qp, writer->picture_bits, done, total, limit);
        restore();
        Restart_Picture(writer);
    }
}

// At the coarsest quantiser a picture may still not fit (noise): from the
// point where one more worst-case macroblock could cross the limit, the
// rest of the picture is sent as cheaply as the picture type allows.
inline bool Near_Limit(const EncoderContext* ctx, int32_t remaining, int32_t per_mb_bits) {
    return ctx->writer.picture_bits + kMaxMacroblockBits + remaining * per_mb_bits + 8 > Quality_Picture_Bit_Limit(ctx);
}

// ---- Intra pictures ----

int32_t Code_Intra_Attempt(EncoderContext* ctx, int32_t qp, bool last_resort) {
    BitWriter* writer = &ctx->writer;
    const int32_t limit = Quality_Picture_Bit_Limit(ctx);
    writer->picture_bits = 0;
    Write_Picture_Header(&ctx->writer, Picture_Header_Of(ctx));
    ctx->block_quant = qp;
    const int64_t lambda = Lambdas_For(qp).coef;
    const int32_t coded_blocks = ctx->chroma_coding ? 6 : 4;
    // A DC-only macroblock: MCBPC, CBPY and six INTRADC codes.
    constexpr int32_t kDcOnlyBits = 1 + 4 + 6 * kIntraDcBits;
    int32_t coef[6][64];
    Candidate c;
    int32_t done = 0;
    for (ctx->mb_y = 0; ctx->mb_y < ctx->geometry.mb_rows; ctx->mb_y++) {
        Begin_Macroblock_Row(ctx);
        for (ctx->mb_x = 0; ctx->mb_x < ctx->geometry.mb_cols; ctx->mb_x++, done++) {
            if (!last_resort && writer->picture_bits > limit) return done;
            Mark_Macroblock(&ctx->picture_layout, *writer, done, qp);
            ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record[0].Mtype = MB_INTRA;
            const MacroblockBlocks src = Locate_Blocks(ctx, ctx->currentSource);
            Transform_Source(ctx, src, coded_blocks, coef);
            Rd_Intra(ctx, coef, coded_blocks, qp, lambda, false, &c);
            const int32_t remaining = ctx->geometry.mb_rows * ctx->geometry.mb_cols - done - 1;
            if (last_resort && Near_Limit(ctx, remaining, kDcOnlyBits))
                for (auto& r : c.raster) r = 0;
            Code_Intra_Mb(ctx, &c, coded_blocks, false);
        }
    }
    return done;
}

// ---- Inter pictures ----

// Blocks of a residual left without transform, each known to keep every
// level 0, and their energy (coefficient units: 64 times the squared error).
struct ZeroBlocks {
    uint32_t blocks = 0;  // bit k: block k
    int64_t energy[6] = {};
};

// A residual block with an energy of at most this many lambdas (luma,
// chroma) is taken to keep every level 0: the trellis codes a level in
// hardly any of them (each costs 5 bits or more, and a block so small
// rarely has one coefficient worth them). On natural clips at quantisers 3
// to 31 bounds of 12 and 9 move the Bjontegaard rate by +0.02% on the PSNR
// of all three planes (+0.03% on luma's; a luma bound of 16 costs +0.05%,
// of 24 +0.4%), and save 4% (QCIF, quantiser 10) to 12% (CIF, quantiser
// 20) of the time. Luma's bound of 16, with the trellis's threshold at
// 1.75 qp, takes 2-3% more off the time at quantiser 10 for 0.22 points of
// the Bjontegaard rate against FFmpeg's better settings. Chroma's bound of
// 9 moves the rate by less than 0.01% (on all three planes as on luma)
// against 6, and saves 3% of the work at QCIF: most chroma blocks between
// the two that the trellis codes are dropped again for their header bits.
// A bound of 12 against 9 costs 0.06% on the three planes (+0.13% on the
// worst clip, -0.02% on luma) and takes 1-4% off the time of whole runs at
// quantiser 10; at luma's bound chroma would lose 0.25% on the three
// planes, unseen on luma alone (-0.08%).
constexpr int64_t kZeroBlockLambdas[2] = {16, 12};

// The residual of blocks from..to - 1 (the luma 0-3 or the chroma 4-5) of
// the source from the prediction, transformed by pairs (luma 0-1 and 2-3,
// chroma 4-5) unless both blocks of the pair are that small.
void Residual_Coefficients(const TransformKernels& kernels, const MacroblockBlocks& src,
                           const MacroblockPrediction& prediction, int32_t from, int32_t to, int64_t lambda,
                           int32_t residual[6][64], ZeroBlocks* zero) {
    // 64 times the squared error is the energy in coefficient units.
    const int64_t most = kZeroBlockLambdas[from < 4 ? 0 : 1] * lambda / 64;
    const int32_t skip_energy = most < INT32_MAX ? static_cast<int32_t>(most) : INT32_MAX;
    int32_t energy[4];
    if (to - from == 4)
        kernels.precise_fdct_quad(src.block[from], prediction.block[from], src.stride[from], skip_energy,
                                  residual[from], energy);
    else
        kernels.precise_fdct_pair(src.block[from], src.block[from + 1], prediction.block[from], src.stride[from],
                                  skip_energy, residual[from], energy);
    for (int32_t b = 0; b < to - from; b++) {
        zero->energy[from + b] = 64 * int64_t{energy[b]};
        if (energy[b] <= skip_energy) zero->blocks |= 1u << (from + b);
    }
}

// Squared error of the macroblock against the reference at the zero
// vector, in coefficient units.
int64_t Not_Coded_Error(const EncoderContext* ctx, const MacroblockBlocks& src, int32_t coded_blocks) {
    const MotionKernels& k = ctx->setup->motion_kernels;
    const MacroblockBlocks ref = Locate_Blocks(ctx, ctx->reference);
    int64_t sse = k.sse_16x16(src.block[0], src.stride[0], ref.block[0], ref.stride[0]);
    for (int32_t b = 4; b < coded_blocks; b++)
        sse += k.sse_8x8(src.block[b], src.stride[b], ref.block[b], ref.stride[b]);
    return 64 * sse;
}

// Not coded's cost (its error at the zero vector and one bit), the error
// worked out only where a decision needs it: until then the luma's SAD
// bounds it, as 256 samples' squared error is at least their absolute sum
// squared over 256.
class NotCodedCost {
public:
    NotCodedCost(const EncoderContext* ctx, const MacroblockBlocks& src, int32_t coded_blocks, int64_t lambda)
        : ctx_(ctx), src_(src), coded_blocks_(coded_blocks), lambda_(lambda) {
        const MacroblockBlocks ref = Locate_Blocks(ctx, ctx->reference);
        zero_sad_ = ctx->setup->motion_kernels.sad_16x16(src.block[0], ref.block[0], src.stride[0]);
        least_ = int64_t{zero_sad_} * zero_sad_ / 4 + lambda;
    }
    // The luma's SAD at the zero vector, which the search takes as it is.
    int32_t Zero_Sad() const { return zero_sad_; }
    // Whether the cost is at most `cost`.
    bool At_Most(int64_t cost) {
        if (least_ > cost) return false;
        if (!exact_) {
            least_ = Not_Coded_Error(ctx_, src_, coded_blocks_) + lambda_;
            exact_ = true;
        }
        return least_ <= cost;
    }
    // The error, where it is known from elsewhere.
    void Set_Error(int64_t error) {
        least_ = error + lambda_;
        exact_ = true;
    }

private:
    const EncoderContext* ctx_;
    MacroblockBlocks src_;
    int32_t coded_blocks_;
    int64_t lambda_;
    int32_t zero_sad_;
    int64_t least_;  // the cost once exact_, else a bound below it
    bool exact_ = false;
};

// The INTRA candidate's estimate from the source's own transform, which
// source_coef keeps for the levels if it is chosen.
void Estimate_Intra(const EncoderContext* ctx, const MacroblockBlocks& src, int32_t coded_blocks, int32_t qp,
                    int64_t lambda, int32_t source_coef[6][64], Candidate* intra) {
    Transform_Source(ctx, src, coded_blocks, source_coef);
    Rd_Intra(ctx, source_coef, coded_blocks, qp, lambda, true, intra, true);
}

// The INTER candidate from the residual's transform: trellis levels per
// block (none for the blocks known to keep them 0), then blocks dropped
// greedily while leaving one out costs less than the header bits it saves.
void Rd_Inter(const EncoderContext* ctx, const int32_t residual[6][64], const ZeroBlocks& zero, int32_t coded_blocks,
              int32_t qp, int64_t lambda, int32_t vector_bits, Candidate* out) {
    const TrellisTables tables = Tables_Of(ctx);
    int64_t coded_cost[6];
    int64_t zero_cost[6];
    int64_t blocks_cost = 0;
    for (int32_t k = 0; k < 6; k++) {
        out->raster[k] = 0;
        zero_cost[k] = zero.energy[k];
        blocks_cost += k < coded_blocks ? zero.energy[k] : 0;
    }
    // Only the blocks left to the trellis can have levels: the loop runs
    // over their mask, without a branch on each block.
    int32_t cbp = 0;
    uint32_t coded = 0;  // bit k: block k has levels
    const uint32_t searched = ~zero.blocks & ((1u << coded_blocks) - 1);
    for (uint32_t rest = searched; rest != 0; rest &= rest - 1) {
        const int32_t k = __builtin_ctz(rest);
        const TrellisResult r =
            Trellis_Quantise(residual[k], 0, ctx->setup->coefficient_limit, qp, lambda, tables, out->levels[k]);
        out->raster[k] = r.raster;
        coded_cost[k] = r.cost;
        zero_cost[k] = r.zero_cost;
        const bool has_levels = r.raster != 0;
        coded |= has_levels ? 1u << k : 0u;
        blocks_cost += (has_levels ? r.cost : r.zero_cost) - zero.energy[k];
    }
    for (uint32_t rest = coded; rest != 0; rest &= rest - 1) cbp |= 1 << (5 - __builtin_ctz(rest));
    int64_t cost = blocks_cost + lambda * Inter_Header_Bits(cbp, vector_bits);
    // Blocks dropped greedily, in block order.
    for (uint32_t rest = coded; rest != 0; rest &= rest - 1) {
        const int32_t k = __builtin_ctz(rest);
        const int32_t without = cbp & ~(1 << (5 - k));
        const int64_t dropped =
            cost - coded_cost[k] + zero_cost[k] +
            lambda * (Inter_Header_Bits(without, vector_bits) - Inter_Header_Bits(cbp, vector_bits));
        if (dropped < cost) {
            cost = dropped;
            cbp = without;
            out->raster[k] = 0;
        }
    }
    out->cost = cost;
}

// INTER's cost with the quantiser's own levels, each block coded where that
// costs less than leaving it out: for comparing with INTRA's estimate.
int64_t Estimate_Inter(const EncoderContext* ctx, const int32_t residual[6][64], const ZeroBlocks& zero,
                       int32_t coded_blocks, int32_t qp, int64_t lambda, int32_t vector_bits) {
    const TrellisTables tables = Tables_Of(ctx);
    int32_t levels[64];
    int64_t cost = 0;
    int32_t cbp = 0;
    for (int32_t k = 0; k < coded_blocks; k++) {
        if ((zero.blocks >> k & 1) != 0) {
            cost += zero.energy[k];
            continue;
        }
        const TrellisResult r =
            Estimate_Quantise(residual[k], 0, ctx->setup->coefficient_limit, qp, lambda, tables, levels);
        const bool coded = r.raster != 0 && r.cost < r.zero_cost;
        cost += coded ? r.cost : r.zero_cost;
        if (coded) cbp |= 1 << (5 - k);
    }
    return cost + lambda * Inter_Header_Bits(cbp, vector_bits);
}

// INTER's trellis is left out where INTRA's estimate is below this share
// (in tenths) of INTER's: the trellis takes less than a tenth off INTER's
// estimate, and on the natural clips at quantisers 3 to 31 INTRA is then
// chosen every time, the streams unchanged. Such macroblocks cost about a
// third of their time less; they are 0.3% of QCIF's and 1.5% of CIF's at
// quantiser 10, but take 2 and 5% of the time.
constexpr int64_t kIntraSureTenths = 9;

int32_t Vector_Bits(const MotionRecord& rec) {
    const int32_t dx = 2 * rec.mv_x + rec.half_x - rec.pred_x;
    const int32_t dy = 2 * rec.mv_y + rec.half_y - rec.pred_y;
    return kMvd[static_cast<uint32_t>(dx + 32) & 63u].length + kMvd[static_cast<uint32_t>(dy + 32) & 63u].length;
}

void Code_Not_Coded(EncoderContext* ctx, MotionRecord* rec) {
    Copy_Macroblock_From_Reference(ctx, true);
    Put_Bits(&ctx->writer, 1, 1);
    ctx->writer.picture_bits += 1;
    rec->Mtype = MB_INTER;
    rec->mv_x = rec->mv_y = rec->half_x = rec->half_y = 0;
    ctx->stats.skipped_mbs++;
}

// The smallest header an INTER macroblock can have (COD, MCBPC, CBPY, one
// bit per vector component); no INTER or INTRA coding costs less.
constexpr int32_t kLeastInterHeaderBits = 1 + 1 + 2 + 2;
// Macroblocks whose not-coded cost is below this many bits are sent not
// coded without a search: INTER would have to remove an error worth 26 bits
// with its 6 bits of header and its levels. On the natural clips at
// quantisers 3 to 31 this saves about 9% of the time for 0.2% of bit rate
// (Bjontegaard).
constexpr int32_t kNotCodedWithoutSearchBits = kLeastInterHeaderBits + 26;
// Up to this many bits where the vector predictor is the zero vector as
// well (the neighbours kept still): there nine in ten such macroblocks end
// not coded after the search too. At quantiser 10 this saves about 1% of
// the time (QCIF and CIF) for +0.02% of bit rate (Bjontegaard on luma,
// +0.01% on all three planes; +0.11% on the worst clip).
constexpr int32_t kNotCodedStillBits = kLeastInterHeaderBits + 34;

bool Zero_Predictor(EncoderContext* ctx) {
    int32_t px = 0;
    int32_t py = 0;
    Predict_Motion_Vector(&ctx->motion, Field_Position_Of(ctx), 0, &px, &py);
    return px == 0 && py == 0;
}
// A vector is compared with the search's best only when its search cost is
// within this many vector bits of the best. From quantiser 10 on the
// search's choice is nearly always the one kept, and only a candidate that
// costs no more than it (the predictor at a half-pixel position the search
// did not reach) is compared: about 3% of the time for 0.26% of bit rate.
constexpr int32_t kCandidateMarginBits = 24;
constexpr int32_t kCoarseCandidateMarginBits = 0;
constexpr int32_t kCoarseQuant = 10;
// Not coded is chosen where it costs at most a tenth more than the best
// coding found: on the natural clips at quantisers 3 to 31 this takes 1.2%
// off the Bjontegaard rate on luma (1.4% on all three planes; flower QCIF
// 3.1%, CIF 1.5%, foreman QCIF 0.3%, foreman CIF +0.05%: about a tenth
// fewer bytes for a quarter of a decibel on flower), where a twentieth
// takes 0.8% off and a fifth 1.3% with foreman CIF +0.34%.
constexpr int64_t kNotCodedMarginTenths = 1;
// The candidates' Hadamard sums are divided by this to weigh like SADs
// (those of the unscaled 8x8 transform run from 1 to 64 times the SAD).
constexpr int32_t kSatdPerSad = 4;

void Code_Inter_Macroblock(EncoderContext* ctx, bool force_intra, MacroblockPrediction* prediction) {
    EncoderSetup* setup = ctx->setup;
    MotionRecord* rec = &ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record[0];
    const int32_t qp = ctx->block_quant;
    const Lambdas lambda = Lambdas_For(qp);
    const int32_t coded_blocks = ctx->chroma_coding ? 6 : 4;
    const MacroblockBlocks src = Locate_Blocks(ctx, ctx->currentSource);
    int32_t& refresh = ctx->refresh_count[ctx->mb_y][ctx->mb_x];

    // Not coded costs its error and one bit. Below the least any other
    // coding costs nothing else could win; a little above it (an error
    // worth a few vector bits, a few more amid still neighbours) the search
    // is not worth its time either.
    NotCodedCost not_coded(ctx, src, coded_blocks, lambda.coef);
    if (!force_intra && (not_coded.At_Most(lambda.coef * kNotCodedWithoutSearchBits) ||
                         (not_coded.At_Most(lambda.coef * kNotCodedStillBits) && Zero_Predictor(ctx)))) {
        Code_Not_Coded(ctx, rec);
        return;
    }

    Candidate inter;
    inter.cost = INT64_MAX;
    MacroblockPrediction other;  // the second buffer of the vectors' trials
    // INTRA is judged only where the source's own activity comes near the
    // prediction error: elsewhere it never wins. The source's own
    // transform serves INTRA only.
    Candidate intra;
    intra.cost = INT64_MAX;
    const Activity16x16Fn activity = setup->motion_kernels.activity_16x16;
    int32_t source_coef[6][64];
    if (!force_intra) {
        const MotionCandidates candidates =
            Rd_Estimate_Motion(ctx->setup->motion_kernels, &ctx->motion, Search_Place_Of(ctx), ctx->search.search_range,
                               ctx->search.unrestricted != 0, kMvdBits.bits, lambda.motion, not_coded.Zero_Sad());
        const TransformKernels& kernels = setup->transform_kernels;
        // The candidate vectors near the best by search cost are coded in
        // full; the best is kept with its prediction.
        int32_t least = candidates.cost[0];
        for (int32_t n = 1; n < candidates.count; n++) least = candidates.cost[n] < least ? candidates.cost[n] : least;
        const int32_t margin_bits = qp >= kCoarseQuant ? kCoarseCandidateMarginBits : kCandidateMarginBits;
        const int32_t margin = lambda.motion * margin_bits;
        int32_t passing = 0;
        for (int32_t n = 0; n < candidates.count; n++) passing += n == 0 || candidates.cost[n] <= least + margin;
        // Candidates are compared by the Hadamard transform of their luma
        // residual plus lambda times their vector bits; a lone candidate
        // needs no comparison. Two prediction buffers hold the best so far
        // and the next trial, swapped instead of copied; only the chosen
        // one is transformed.
        int32_t chosen = 0;
        MacroblockPrediction* trial[2] = {prediction, &other};
        int32_t best = 0;
        const SearchPlace place = Search_Place_Of(ctx);
        const MotionKernels& motion_kernels = setup->motion_kernels;
        if (passing > 1) {
            int64_t best_cost = INT64_MAX;
            int32_t next = 0;
            for (int32_t n = 0; n < candidates.count; n++) {
                if (n > 0 && candidates.cost[n] > least + margin) continue;
                Predict_Luma_At(motion_kernels, rec, candidates.vector[n], place.reference, place.stride, trial[next]);
                const int64_t cost = int64_t{16} *
                                         motion_kernels.satd_16x16(place.source, place.stride, trial[next]->block[0]) /
                                         kSatdPerSad +
                                     int64_t{lambda.motion} * Vector_Bits(*rec);
                if (cost < best_cost) {
                    best_cost = cost;
                    chosen = n;
                    best = next;
                    next ^= 1;
                }
            }
        } else {
            Predict_Luma_At(motion_kernels, rec, candidates.vector[0], place.reference, place.stride, trial[0]);
        }
        int32_t residual[6][64];
        ZeroBlocks zero;
        Residual_Coefficients(kernels, src, *trial[best], 0, 4, lambda.coef, residual, &zero);
        const MotionVector& v = candidates.vector[chosen];
        prediction = trial[best];
        rec->mv_x = v.mv_x;
        rec->mv_y = v.mv_y;
        rec->half_x = v.half_x;
        rec->half_y = v.half_y;
        if (activity(src.block[0], src.stride[0]) < candidates.sad[chosen])
            Estimate_Intra(ctx, src, coded_blocks, qp, lambda.coef, source_coef, &intra);
        if (ctx->chroma_coding) {
            Predict_Macroblock_Chroma(ctx, prediction);
            Residual_Coefficients(kernels, src, *prediction, 4, 6, lambda.coef, residual, &zero);
        }
        // At the zero vector the prediction is the reference itself, and
        // the residual's energies are not coded's error.
        if (v == MotionVector{0, 0, 0, 0}) {
            int64_t error = 0;
            for (int32_t k = 0; k < coded_blocks; k++) error += zero.energy[k];
            not_coded.Set_Error(error);
        }
        // The vector's levels from the trellis, unless INTRA is sure to win.
        const int32_t vector_bits = Vector_Bits(*rec);
        const bool intra_sure = intra.cost != INT64_MAX &&
                                10 * intra.cost < kIntraSureTenths * Estimate_Inter(ctx, residual, zero, coded_blocks,
                                                                                    qp, lambda.coef, vector_bits);
        if (intra_sure) {
            for (auto& r : inter.raster) r = 0;
        } else {
            Rd_Inter(ctx, residual, zero, coded_blocks, qp, lambda.coef, vector_bits, &inter);
        }
    } else {
        // INTRA is the only choice: the trellis below gives its levels.
        Transform_Source(ctx, src, coded_blocks, source_coef);
    }

    if (!force_intra) {
        const bool zero_vector = rec->mv_x == 0 && rec->mv_y == 0 && rec->half_x == 0 && rec->half_y == 0;
        bool any_coded = false;
        for (int32_t k = 0; k < 6; k++) any_coded |= inter.raster[k] != 0;
        const int64_t best = inter.cost < intra.cost ? inter.cost : intra.cost;
        if (not_coded.At_Most(best + best / 10 * kNotCodedMarginTenths)) {
            Code_Not_Coded(ctx, rec);
            return;
        }
        if (inter.cost <= intra.cost) {
            rec->Mtype = MB_INTER;
            if (zero_vector && !any_coded) {
                Code_Not_Coded(ctx, rec);
                return;
            }
            Code_Inter_Mb(ctx, &inter, coded_blocks, prediction);
            return;
        }
    }
    rec->Mtype = MB_INTRA;
    rec->mv_x = rec->mv_y = rec->half_x = rec->half_y = 0;
    refresh = 0;
    ctx->stats.intra_mbs++;
    // The levels again, from the trellis.
    Rd_Intra(ctx, source_coef, coded_blocks, qp, lambda.coef, true, &intra);
    Code_Intra_Mb(ctx, &intra, coded_blocks, true);
}

// The snapshot holds the macroblocks of the picture's size only.
void Save_Snapshot(EncoderContext* ctx, QualitySnapshot* s) {
    const int32_t cols = ctx->geometry.mb_cols;
    for (int32_t y = 0; y < ctx->geometry.mb_rows; y++) {
        std::memcpy(s->refresh_count[y], ctx->refresh_count[y], cols * sizeof s->refresh_count[y][0]);
        for (int32_t x = 0; x < cols; x++) s->macroblock[y][x] = ctx->motion.mb_info[y][x].record[0];
    }
    s->sad_sum = ctx->search.sad_sum;
    s->sad_count = ctx->search.sad_count;
    s->skipped_mbs = ctx->stats.skipped_mbs;
    s->zero_mv_uncoded_mbs = ctx->stats.zero_mv_uncoded_mbs;
    s->intra_mbs = ctx->stats.intra_mbs;
}

void Restore_Snapshot(EncoderContext* ctx, const QualitySnapshot* s) {
    const int32_t cols = ctx->geometry.mb_cols;
    for (int32_t y = 0; y < ctx->geometry.mb_rows; y++) {
        std::memcpy(ctx->refresh_count[y], s->refresh_count[y], cols * sizeof s->refresh_count[y][0]);
        for (int32_t x = 0; x < cols; x++) ctx->motion.mb_info[y][x].record[0] = s->macroblock[y][x];
    }
    ctx->search.sad_sum = s->sad_sum;
    ctx->search.sad_count = s->sad_count;
    ctx->stats.skipped_mbs = s->skipped_mbs;
    ctx->stats.zero_mv_uncoded_mbs = s->zero_mv_uncoded_mbs;
    ctx->stats.intra_mbs = s->intra_mbs;
}

int32_t Code_Inter_Attempt(EncoderContext* ctx, int32_t qp, bool last_resort) {
    BitWriter* writer = &ctx->writer;
    const int32_t limit = Quality_Picture_Bit_Limit(ctx);
    writer->picture_bits = 0;
    Write_Picture_Header(&ctx->writer, Picture_Header_Of(ctx));
    ctx->block_quant = qp;
    MacroblockPrediction prediction;
    int32_t done = 0;
    bool skip_rest = false;
    for (ctx->mb_y = 0; ctx->mb_y < ctx->geometry.mb_rows; ctx->mb_y++) {
        Begin_Macroblock_Row(ctx);
        for (ctx->mb_x = 0; ctx->mb_x < ctx->geometry.mb_cols; ctx->mb_x++, done++) {
            if (!last_resort && writer->picture_bits > limit) return done;
            Mark_Macroblock(&ctx->picture_layout, *writer, done, qp);
            int32_t& refresh = ctx->refresh_count[ctx->mb_y][ctx->mb_x];
            refresh++;
            const int32_t remaining = ctx->geometry.mb_rows * ctx->geometry.mb_cols - done - 1;
            if (last_resort && !skip_rest && Near_Limit(ctx, remaining, 1)) skip_rest = true;
            if (skip_rest) {
                Code_Not_Coded(ctx, &ctx->motion.mb_info[ctx->mb_y][ctx->mb_x].record[0]);
                continue;
            }
            const bool force_intra = refresh >= ctx->refresh_period;
            if (force_intra) refresh = 0;
            Code_Inter_Macroblock(ctx, force_intra, &prediction);
        }
    }
    return done;
}

}  // namespace

int32_t Quality_Picture_Bit_Limit(const EncoderContext* ctx) {
    return (ctx->setup->source_format == 2 ? 256 : 64) * 1024;
}

void Code_Intra_Picture_Quality(EncoderContext* ctx) {
    Fit_Picture(
        ctx, [ctx](int32_t qp, bool last_resort) { return Code_Intra_Attempt(ctx, qp, last_resort); }, [] {});
}

void Code_Inter_Picture_Quality(EncoderContext* ctx) {
    QualitySnapshot* snapshot = &ctx->quality_snapshot;
    Save_Snapshot(ctx, snapshot);
    Fit_Picture(
        ctx, [ctx](int32_t qp, bool last_resort) { return Code_Inter_Attempt(ctx, qp, last_resort); },
        [ctx, snapshot] { Restore_Snapshot(ctx, snapshot); });
    // Mode 2 averages the macroblocks' quantisers: all took the picture's.
    ctx->rc.q_sum = ctx->geometry.mb_rows * ctx->geometry.mb_cols * ctx->pquant;
    Flush_Bits(&ctx->writer, 0);
}
