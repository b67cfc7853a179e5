// Quantiser of the next picture in modes 1 and 2, the virtual buffer and
// frame dropping of mode 2, and the per-picture bit limit.
#include "ratecontrol/RateControl.h"

#include <cstdint>
#include <limits>

#include "api/EncoderContext.h"

namespace {

constexpr int32_t kPtypeInterBit = 0x0010;  // picture coding type: 1 = inter

bool Coded_Inter_Picture(const EncoderContext* ctx) { return (ctx->ptype & kPtypeInterBit) != 0; }

}  // namespace

int32_t Ftol(long double x) {
    if (x != x) return 0;
    if (x >= static_cast<long double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (x <= static_cast<long double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

namespace {

// Budget of one picture and size of the virtual buffer at the setup's bit rate.
void Budget_And_Buffer(const EncoderContext* ctx, int32_t* budget, int32_t* size) {
    const EncoderSetup* setup = ctx->setup;
    const long double rate = setup->bit_rate;
    const int32_t fps = setup->frame_rate;
    if (ctx->rc_mode == 1) {
        *budget = Ftol(rate * ctx->frame_inc / fps + 0.5);
        *size = Ftol(rate * ctx->frame_inc * 3 / fps + 0.5);
    } else {
        *budget = setup->bit_rate / setup->target_frame_rate;
        *size = Wrap_Mul(3, setup->bit_rate) / fps;
    }
}

// value x numerator / denominator in 64 bits; the value itself when the
// denominator is not positive.
int32_t Rescale(int32_t value, int32_t numerator, int32_t denominator) {
    if (denominator <= 0) return value;
    return static_cast<int32_t>(int64_t{value} * numerator / denominator);
}

// Mode 1's largest quantiser change after one picture.
int32_t Quantiser_Step(int32_t last_q, float rc_factor) {
    const int32_t step = Ftol(static_cast<long double>(static_cast<float>(last_q)) * rc_factor * 0.1f + 0.5);
    return step < 1 ? 1 : step;
}

// The quality decisions' budget of a mode 2 picture: the plain budget less
// a quarter of what the buffer holds, and at least a quarter of the plain
// budget.
int32_t Steered_Budget(const EncoderContext* ctx) {
    const int64_t plain = ctx->target_bits;
    const int64_t excess = ctx->buffer_fullness;
    int64_t budget = plain - excess / 4;
    if (budget < plain / 4) budget = plain / 4;
    if (budget > 2 * plain) budget = 2 * plain;
    return budget > 0 ? static_cast<int32_t>(budget) : 1;
}

}  // namespace

void Rate_Control_Init(EncoderContext* ctx) {
    EncoderSetup* setup = ctx->setup;
    Budget_And_Buffer(ctx, &ctx->target_bits, &setup->buffer_size);
    // Mode 1: a full buffer is a ratio of 1.0, so the quantiser holds until
    // the first inter picture has moved the buffer.
    if (ctx->rc_mode == 1) ctx->rc_ratio = 1.0f;
    ctx->buffer_fullness = setup->buffer_size;
    // With the quality decisions mode 2's buffer starts empty, as a real
    // one does, and is steered back towards empty, so that frames are
    // dropped only when it really overflows.
    if (ctx->rc_mode == 2 && ctx->quality_mode) ctx->buffer_fullness = 0;
}

void Rate_Control_Change_Bit_Rate(EncoderContext* ctx, int32_t bit_rate) {
    EncoderSetup* setup = ctx->setup;
    const int32_t old_budget = ctx->target_bits;
    const int32_t old_size = setup->buffer_size;
    setup->bit_rate = bit_rate;
    Budget_And_Buffer(ctx, &ctx->target_bits, &setup->buffer_size);
    // The buffer keeps its fill ratio, and mode 1 its inter budget relative
    // to the picture budget: the quantiser then moves by its usual steps
    // towards the new rate, and mode 2 drops no more than the new drain
    // makes it drop.
    ctx->buffer_fullness = Rescale(ctx->buffer_fullness, setup->buffer_size, old_size);
    ctx->inter_target_bits = Rescale(ctx->inter_target_bits, ctx->target_bits, old_budget);
}

int32_t Update_Quantiser_Mode1(EncoderContext* ctx) {
    const EncoderSetup* setup = ctx->setup;
    const int32_t bits = ctx->writer.picture_bits;
    const int32_t budget = ctx->target_bits;

    ctx->last_q = ctx->pquant;
    if (Coded_Inter_Picture(ctx)) {
        ctx->buffer_fullness = Wrap_Add(ctx->buffer_fullness, Wrap_Sub(bits, ctx->inter_target_bits));
        ctx->rc_ratio = static_cast<float>(static_cast<long double>(ctx->buffer_fullness) / setup->buffer_size);
    } else {
        // The excess of the intra picture is spread over the inter pictures
        // up to the next one; with an interval of 1 there are none.
        const int32_t inter_pictures = ctx->key_frame_interval - 1;
        int32_t target = budget;
        if (inter_pictures >= 1) target = Wrap_Sub(budget, Wrap_Sub(bits, budget) / inter_pictures);
        ctx->inter_target_bits = target < 0 ? 0 : target;
    }

    const int32_t last_q = ctx->last_q;
    const long double ratio = ctx->rc_ratio;
    const int32_t step = Quantiser_Step(last_q, setup->rc_factor);

    int32_t q = last_q;
    if (ratio > 1.0 && bits > ctx->inter_target_bits) {
        const int32_t scaled = Ftol(last_q * ratio + 0.5);
        const int32_t limit = Wrap_Add(last_q, step);
        q = scaled < limit ? scaled : limit;
    } else if (ratio < 1.0 && bits < ctx->inter_target_bits) {
        const int32_t scaled = Ftol(last_q * ratio + 0.5);
        const int32_t limit = Wrap_Sub(last_q, step);
        q = scaled > limit ? scaled : limit;
    }
    if (q < 1) q = 1;
    if (q > 31) q = 31;
    return q;
}

int32_t Update_Quantiser_Mode2(EncoderContext* ctx) {
    const EncoderSetup* setup = ctx->setup;
    const int32_t mbs = Wrap_Mul(ctx->mb_rows, ctx->mb_cols);

    if (Coded_Inter_Picture(ctx)) {
        const int32_t budget = ctx->quality_mode ? Steered_Budget(ctx) : ctx->target_bits;
        ctx->last_q = ctx->q_sum / mbs;
        const long double error = static_cast<long double>(Wrap_Sub(ctx->writer.picture_bits, budget)) / setup->rc_factor;
        ctx->rc_ratio = static_cast<float>(error / budget);
    } else {
        ctx->rc_ratio = 0.0f;
        ctx->last_q = ctx->initial_q;
    }
    ctx->frame_inc = 1;

    int32_t q = Ftol((static_cast<long double>(ctx->rc_ratio) + 1.0) * ctx->last_q);
    // The quality decisions lower the quantiser by a bounded step, as mode
    // 1 does, so that one small picture does not make the next one overflow
    // the buffer; they raise it as far as the error asks.
    if (ctx->quality_mode && Coded_Inter_Picture(ctx)) {
        const int32_t step = Quantiser_Step(ctx->last_q, setup->rc_factor);
        if (q < ctx->last_q - step) q = ctx->last_q - step;
    }
    if (q < setup->min_q) {
        q = setup->min_q;
    } else if (q > setup->max_q) {
        q = setup->max_q;
    }
    // Every macroblock of the next picture uses PQUANT.
    ctx->q_sum = Wrap_Mul(mbs, q);
    return q;
}

void Update_Virtual_Buffer(EncoderContext* ctx) {
    const EncoderSetup* setup = ctx->setup;
    const int32_t drain = setup->bit_rate / setup->frame_rate;  // bits sent per source frame
    const int32_t size = setup->buffer_size;

    ctx->buffer_fullness = Wrap_Sub(Wrap_Add(ctx->buffer_fullness, ctx->writer.picture_bits), drain);
    // A real buffer cannot send bits it does not hold.
    if (ctx->quality_mode && ctx->buffer_fullness < 0) ctx->buffer_fullness = 0;
    // One more frame is left out for every `drain` bits above the buffer
    // size, rounded up. A drain of 0 could never bring the buffer down, so
    // nothing is dropped then.
    const int64_t excess = static_cast<int64_t>(ctx->buffer_fullness) - size;
    if (excess <= 0 || drain <= 0) return;
    const int64_t frames = (excess + drain - 1) / drain;
    ctx->buffer_fullness = static_cast<int32_t>(ctx->buffer_fullness - frames * drain);
    ctx->frame_inc = Wrap_Add(ctx->frame_inc, static_cast<int32_t>(frames));
}

int32_t Picture_Over_Budget(const EncoderContext* ctx) {
    return ctx->writer.picture_bits >= kFormats[ctx->setup->source_format].picture_bit_limit ? 1 : 0;
}
