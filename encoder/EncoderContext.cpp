// Creation and release of the encoder's records.
#include "encoder/EncoderContext.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/CpuFeatures.h"
#include "base/Memory.h"

// Checks a parameter block, builds an encoder context from it and releases that context again.
// Create_Encoder_Context validates first, because the later steps index kFormats, divide and
// multiply without checks of their own. It then builds the setup record, fills the rate control
// and geometry records, and allocates the pictures, whose sizes come from that geometry. The
// context is zeroed at the start, so a failure at a later step can hand the half-built context to
// Free_Encoder_Context. The rows of kFormats are indexed by source_format, 0 to 3.
const FormatGeometry kFormats[4] = {
    {128, 96, 18432, 40960, 65000, 0x1020},
    {176, 144, 38016, 40960, 65000, 0x1040},
    {352, 288, 152064, 160000, 260000, 0x1060},
    {176, 128, 31680, 40960, 260000, 0x10C0},  // 176 x 120 input, coded as 176 x 128
};

namespace {

// Spreads the forced intra refresh: phase[k] = (1 + 37 k) mod 99, a
// permutation of 0..98 read as 9 rows of 11.
constexpr int32_t Refresh_Phase(int32_t k) { return (1 + 37 * k) % 99; }

// The parameter carries the float as an integer bit pattern, hence the memcpy. NaN fails both
// comparisons and infinity fails the second; 0x3F800000, which is 1.0, passes.
int32_t Float_Bits_Valid(int32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    // Rate control divides by the factor and converts products with it to
    // integers: it must be a positive finite number.
    return value > 0.0f && value <= 1.0e30f;
}

// Key-frame interval as creation derives it; 64-bit so that no range of
// frame numbers overflows.
int64_t Derived_Key_Frame_Interval(const EncoderParams* p) {
    // An explicit interval is returned unchecked, even a negative one; Check_Encoder_Params judges
    // it.
    if (p->key_frame_interval != 0) return p->key_frame_interval;
    // The result is the number of pictures in the run: frames 0 to 299 with frame_skip 1 give 299
    // / 2 + 1 = 150. A last_frame far enough below first_frame gives 0 or less, which the check
    // refuses.
    const int64_t range = int64_t{p->last_frame} - int64_t{p->first_frame};
    return range / (int64_t{p->frame_skip} + 1) + 1;
}

int32_t In_Range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

void Free_Block(void* block) {
    if (block) Enc_Free(block);
}

}  // namespace

// Gives the inclusive range of kbps for one mode. The range can be empty, with low above high,
// when frame_rate is very large in mode 2 or frame_inc very large in mode 1; Check_Encoder_Params
// then refuses every rate. Mode 1 divides by frame_inc, so it must not be 0.
void Bit_Rate_Limits(int32_t rc_mode, int32_t frame_rate, int32_t frame_inc, int32_t* low, int32_t* high) {
    // 3 x bit_rate, with bit_rate = kbps x 1024, must fit in 32 bits.
    int64_t lo = 1;
    // This is 699050 kbps. It also keeps the product kbps * 1024 in Init_Records within 32 bits.
    int64_t hi = INT32_MAX / (3 * 1024);
    // Mode 2 drains its buffer by bit_rate / frame_rate per picture, which
    // must not be 0.
    if (rc_mode == 2) lo = (int64_t{frame_rate} + 1023) / 1024;
    // Mode 1 sizes its buffer as 3 x bit_rate x frame_inc / frame_rate, which
    // must stay below INT32_MAX.
    if (rc_mode == 1) {
        // Subtracting 1 before the division makes the bound strict. With frame_rate 1 and
        // frame_inc 2 it gives 2147483646 / 6144 = 349525; at 30 and 3 it lies above the general
        // limit, which then stands.
        const int64_t mode1 = (int64_t{INT32_MAX} * frame_rate - 1) / (int64_t{3 * 1024} * frame_inc);
        if (mode1 < hi) hi = mode1;
    }
    // In mode 2 a frame_rate of 0 would give 1023 / 1024 = 0 here.
    if (lo < 1) lo = 1;
    *low = static_cast<int32_t>(lo);
    *high = static_cast<int32_t>(hi);
}

namespace {

// Writes one line of reason, bounded and terminated, and reports the
// rejection.
__attribute__((format(printf, 3, 4))) int32_t Reject(char* reason, int32_t size, const char* format, ...) {
    // The verdict does not depend on the buffer: with none, the message is dropped and the
    // rejection still returned.
    if (reason && size > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(reason, static_cast<size_t>(size), format, args);
        va_end(args);
    }
    return 1;
}

// One row of the range check; both bounds are inclusive, and a high of INT32_MAX is reported as
// having no upper limit.
struct IntRange {
    const char* name;
    int32_t value;
    int32_t low;
    int32_t high;
};

}  // namespace

// Returns 0 when the block is usable and 1 at the first rule it breaks, with that rule's message
// in reason. The order matters: the plain ranges come first because the later steps divide by
// frame_skip + 1 and work with frame_rate. On success reason is left as an empty string.
int32_t Check_Encoder_Params(const EncoderParams* p, char* reason, int32_t size) {
    if (reason && size > 0) reason[0] = 0;
    if (!p) return Reject(reason, size, "no parameter block");
    // frame_skip stops one short of INT32_MAX so that frame_skip + 1, the frame increment, still
    // fits in 32 bits.
    const IntRange ranges[] = {
        {"source_format", p->source_format, 0, 3},
        {"refresh_period", p->refresh_period, 1, INT32_MAX},
        {"frame_skip", p->frame_skip, 0, INT32_MAX - 1},
        {"search_range", p->search_range, 0, 15},
        {"coefficient_limit", p->coefficient_limit, 0, 64},
        {"initial_q", p->initial_q, 1, 31},
        {"min_q", p->min_q, 1, 31},
        {"max_q", p->max_q, 1, 31},
        {"frame_rate", p->frame_rate, 1, INT32_MAX},
        {"target_frame_rate", p->target_frame_rate, 1, INT32_MAX},
        {"advanced_prediction", p->advanced_prediction, 0, 1},
        {"unrestricted_mv", p->unrestricted_mv, 0, 1},
    };
    for (const IntRange& r : ranges) {
        if (In_Range(r.value, r.low, r.high)) continue;
        if (r.high == INT32_MAX) return Reject(reason, size, "%s is %d; allowed: %d or more", r.name, r.value, r.low);
        if (r.low == r.high) return Reject(reason, size, "%s is %d; allowed: %d only", r.name, r.value, r.low);
        return Reject(reason, size, "%s is %d; allowed: %d to %d", r.name, r.value, r.low, r.high);
    }

    // Values other than 1 and 2 count as mode 0; Init_Records maps them the same way, and the two
    // must stay in step or the limits checked here belong to another mode.
    const int32_t rc_mode = p->rate_control == 2 ? 2 : p->rate_control == 1 ? 1 : 0;
    int32_t low, high;
    Bit_Rate_Limits(rc_mode, p->frame_rate, p->frame_skip + 1, &low, &high);
    if (!In_Range(p->bit_rate_kbps, low, high))
        return Reject(reason, size,
                      "bit_rate_kbps is %d; allowed: %d to %d (rate_control %d, frame_rate %d, frame_skip %d)",
                      p->bit_rate_kbps, low, high, p->rate_control, p->frame_rate, p->frame_skip);

    // An interval of 1 makes each picture a key frame; mode 1 does not accept that.
    const int32_t least_interval = rc_mode == 1 ? 2 : 1;
    const int64_t interval = Derived_Key_Frame_Interval(p);
    if (p->key_frame_interval != 0 && interval < least_interval)
        return Reject(reason, size, "key_frame_interval is %d; allowed: 0 (derived) or %d or more (rate_control %d)",
                      p->key_frame_interval, least_interval, p->rate_control);
    // Only a derived interval can still fail here. The full 32-bit span of frame numbers with
    // frame_skip 0 gives 4294967296, too large for the context's field.
    if (interval < least_interval || interval > INT32_MAX)
        return Reject(
            reason, size,
            "key_frame_interval 0 derives %lld from first_frame, last_frame and frame_skip; allowed: %d to %d",
            static_cast<long long>(interval), least_interval, INT32_MAX);
    // With rate control off the factor is not examined, so its bits may be anything.
    if (rc_mode != 0 && !Float_Bits_Valid(p->rc_factor))
        return Reject(reason, size,
                      "rc_factor is 0x%08x; allowed: the bits of a float above 0 and at most 1e30 (rate_control %d)",
                      static_cast<uint32_t>(p->rc_factor), p->rate_control);
    return 0;
}

// Returns null when memory runs out; otherwise the caller owns the record. source_format must have
// passed the check, since it indexes kFormats.
EncoderSetup* Build_Encoder_Setup(const EncoderParams* p) {
    auto* setup = static_cast<EncoderSetup*>(Enc_Alloc(sizeof(EncoderSetup)));
    if (!setup) return nullptr;
    std::memset(setup, 0, sizeof *setup);

    const uint32_t cpu_flags = Detect_Cpu_Flags();
    Init_Motion_Kernels(&setup->motion_kernels, cpu_flags);
    Init_Transform_Kernels(&setup->transform_kernels, cpu_flags);
    // While this is set, Take_Option_Requests lets a new bit rate replace the old one directly
    // instead of going through Rate_Control_Change_Bit_Rate.
    setup->first_frame_pending = 1;

    setup->chroma_switch = p->chroma_coding;
    setup->source_format = p->source_format;
    setup->coefficient_limit = p->coefficient_limit;
    setup->max_output_bytes = kFormats[p->source_format].max_output_bytes;
    return setup;
}

namespace {

// The settings of the rate controller, the run statistics and the picture
// geometry from the parameter block.
void Init_Records(EncoderContext* ctx, const EncoderParams* p) {
    // These fields must be in place before Alloc_Picture_Buffers, which reads the geometry and
    // initial_q.
    RateControl& rc = ctx->rc;
    rc.rc_mode = p->rate_control == 2 ? 2 : p->rate_control == 1 ? 1 : 0;
    rc.bit_rate = p->bit_rate_kbps * 1024;
    rc.frame_rate = p->frame_rate;
    rc.target_frame_rate = p->target_frame_rate;
    rc.max_q = p->max_q;
    rc.min_q = p->min_q;
    std::memcpy(&rc.rc_factor, &p->rc_factor, sizeof rc.rc_factor);
    rc.initial_q = p->initial_q;
    rc.picture_bit_limit = kFormats[p->source_format].picture_bit_limit;
    rc.frame_inc = p->frame_skip + 1;

    ctx->stats.first_frame = p->first_frame;
    ctx->stats.last_frame = p->last_frame;

    const FormatGeometry& f = kFormats[p->source_format];
    PictureGeometry& g = ctx->geometry;
    g.width = f.width;
    g.height = f.height;
    g.chroma_width = f.width / 2;
    g.chroma_height = f.height / 2;
    // Only vectors that may point outside the picture need the wider border.
    g.luma_border = p->unrestricted_mv != 0 || p->advanced_prediction != 0 ? kWideLumaBorder : kLumaBorder;
    g.chroma_border = g.luma_border / 2;
    // A row carries the border on both sides, so the stride exceeds the width by twice the border.
    g.luma_stride = f.width + 2 * g.luma_border;
    g.chroma_stride = f.width / 2 + 2 * g.chroma_border;
    // The division is exact, as every size in kFormats is a multiple of 16: CIF gives 22 by 18
    // macroblocks, and 176 x 128 gives 11 by 8.
    g.mb_cols = f.width / 16;
    g.mb_rows = f.height / 16;

    ctx->search.search_range = p->search_range;
    ctx->search.unrestricted = p->unrestricted_mv;
    ctx->search.beyond_edges = p->advanced_prediction;
}

}  // namespace

// Returns 1 at the first allocation that fails and frees nothing itself; blocks obtained so far
// stay in the context for Free_Encoder_Context. Geometry, initial_q and refresh_period must be set
// beforehand.
int32_t Alloc_Picture_Buffers(EncoderContext* ctx) {
    const int32_t w = ctx->geometry.width;
    const int32_t h = ctx->geometry.height;

    ctx->tr = 0;
    ctx->pquant = ctx->block_quant = ctx->rc.initial_q;

    // This is the coded size, not the input size: 176 x 128 takes 33792 bytes here, while
    // input_frame_bytes for that format is 31680.
    ctx->frame_bytes = w * h + 2 * (w / 2) * (h / 2);
    ctx->search.sad_threshold = 0;
    ctx->picture_count = 0;

    const int32_t border = ctx->geometry.luma_border;
    const int32_t picture_bytes = Bordered_Picture_Bytes(w, h, border);
    FrameStore* order[4] = {&ctx->sourcePictures[0], &ctx->sourcePictures[1], &ctx->reconPictures[0],
                            &ctx->reconPictures[1]};
    for (FrameStore* picture : order) {
        auto* block = static_cast<uint8_t*>(Enc_Alloc(picture_bytes));
        if (!block) return 1;
        Bind_Frame_Store(picture, block, w, h, border);
    }
    ctx->inputCopy = static_cast<uint8_t*>(Enc_Alloc(ctx->frame_bytes));
    if (!ctx->inputCopy) return 1;
    // Luma 0 with chroma 128 makes the copy a black picture until input is written to it.
    std::memset(ctx->inputCopy, 0, w * h);
    std::memset(ctx->inputCopy + w * h, 128, ctx->frame_bytes - w * h);

    // NewEncoderFirstFrame does no swap, so the first picture uses these pointers as set here;
    // Swap_Pictures runs from the second frame on.
    ctx->currentSource = &ctx->sourcePictures[0];
    ctx->currentRecon = &ctx->reconPictures[0];
    ctx->reference = &ctx->reconPictures[1];
    ctx->pingPong = 0;

    Set_Macroblock_Offsets(ctx);

    // Rows of CIF past the 99 phases wrap around the table.
    const int32_t mbs = ctx->geometry.mb_rows * ctx->geometry.mb_cols;
    // The phase scatters neighbours: columns 0 to 3 of row 0 get 1, 38, 75 and 13. With 99
    // macroblocks and a period of 10, column 1 starts at 99 * 38 / 10 = 376. A period of 0 would
    // divide by zero.
    for (int32_t r = 0; r < ctx->geometry.mb_rows; r++)
        for (int32_t c = 0; c < ctx->geometry.mb_cols; c++)
            ctx->refresh_count[r][c] = mbs * Refresh_Phase((11 * r + c) % 99) / ctx->refresh_period;

    const int32_t luma_bytes = ctx->geometry.luma_stride * (h + 2 * border);
    const int32_t chroma_bytes = ctx->geometry.chroma_stride * (h / 2 + 2 * ctx->geometry.chroma_border);
    for (const FrameStore& picture : ctx->sourcePictures) {
        std::memset(picture.yBlock, 0, luma_bytes);
        // One call fills both chroma planes, which relies on V following U directly. The next line
        // clears 32 bytes beyond V, so the block must have room for them.
        std::memset(picture.uBlock, 128, 2 * chroma_bytes);
        std::memset(picture.vBlock + chroma_bytes, 0, 32);
    }
    // Never read before written; cleared so that every run is reproducible
    // even under memory checkers.
    for (const FrameStore& picture : ctx->reconPictures) std::memset(picture.yBlock, 0, picture_bytes);
    return 0;
}

// The offsets depend on the strides and go stale when a stride changes, until this runs again.
// They contain no border term. With a luma stride of 208, row 2, column 3 lies at 16 * 2 * 208 +
// 48 = 6704.
void Set_Macroblock_Offsets(EncoderContext* ctx) {
    for (int32_t r = 0; r < ctx->geometry.mb_rows; r++) {
        for (int32_t c = 0; c < ctx->geometry.mb_cols; c++) {
            ctx->lumaMbOffset[r][c] = 16 * r * ctx->geometry.luma_stride + 16 * c;
            ctx->chromaMbOffset[r][c] = 8 * r * ctx->geometry.chroma_stride + 8 * c;
        }
    }
}

// Returns null for a refused block or a failed allocation. The context keeps the pointer p without
// copying the block, so the block must outlive any use of ctx->params; it remains the caller's.
EncoderContext* Create_Encoder_Context(EncoderParams* p) {
    if (Check_Encoder_Params(p)) return nullptr;
    auto* ctx = static_cast<EncoderContext*>(Enc_Alloc(sizeof(EncoderContext)));
    if (!ctx) return nullptr;
    // The cleared pointers let Free_Encoder_Context skip whatever was not yet allocated.
    std::memset(ctx, 0, sizeof *ctx);

    ctx->setup = Build_Encoder_Setup(p);
    if (!ctx->setup) {
        Free_Encoder_Context(ctx);
        return nullptr;
    }
    Init_Records(ctx, p);
    ctx->input_frame_bytes = kFormats[p->source_format].input_frame_bytes;
    ctx->key_frame_interval = static_cast<int32_t>(Derived_Key_Frame_Interval(p));
    ctx->refresh_period = p->refresh_period;
    ctx->stats_text = p->stats_text;
    ctx->psnr_enabled = p->psnr_enabled;

    if (Alloc_Picture_Buffers(ctx)) {
        Free_Encoder_Context(ctx);
        return nullptr;
    }
    ctx->advanced_prediction = p->advanced_prediction != 0;
    ctx->unrestricted_mv = p->unrestricted_mv != 0;
    ctx->chroma_coding = p->chroma_coding != 0;
    ctx->params = p;

    if (Alloc_Bit_Buffer(&ctx->writer, ctx->setup->max_output_bytes)) {
        Free_Encoder_Context(ctx);
        return nullptr;
    }
    return ctx;
}

void Free_Encoder_Setup(EncoderSetup* setup) {
    if (!setup) return;
    Enc_Free(setup);
}

// Accepts null and a partly built context. Each picture is one allocation, released through
// yBlock, which must therefore still hold the block's start. The context goes last because the
// other pointers are read from it; the parameter block is not freed.
void Free_Encoder_Context(EncoderContext* ctx) {
    if (!ctx) return;
    Free_Block(ctx->sourcePictures[0].yBlock);
    Free_Block(ctx->reconPictures[0].yBlock);
    Free_Block(ctx->sourcePictures[1].yBlock);
    Free_Block(ctx->reconPictures[1].yBlock);
    Free_Block(ctx->inputCopy);
    Free_Encoder_Setup(ctx->setup);
    Enc_Free(ctx);
}

// Picks the kernels again in place. The mask can only take features away from those detected, and
// since detection is repeated on each call, a wider mask later brings them back. The context must
// already have its setup record.
void Limit_Cpu_Flags(EncoderContext* ctx, uint32_t allowed) {
    const uint32_t cpu_flags = Detect_Cpu_Flags() & allowed;
    Init_Motion_Kernels(&ctx->setup->motion_kernels, cpu_flags);
    Init_Transform_Kernels(&ctx->setup->transform_kernels, cpu_flags);
}
