// Quantiser of the next picture in modes 1 and 2, the virtual buffer and
// frame dropping of mode 2, and the per-picture bit limit.
#include "ratecontrol/RateControl.h"

#include <cstdint>
#include <limits>

int32_t Ftol(long double x) {
    if (x != x) return 0;
    if (x >= static_cast<long double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (x <= static_cast<long double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

namespace {

// Budget of one picture and size of the virtual buffer at the bit rate.
void Budget_And_Buffer(const RateControl* rc, int32_t* budget, int32_t* size) {
    const long double rate = rc->bit_rate;
    const int32_t fps = rc->frame_rate;
    if (rc->rc_mode == 1) {
        *budget = Ftol(rate * rc->frame_inc / fps + 0.5);
        *size = Ftol(rate * rc->frame_inc * 3 / fps + 0.5);
    } else {
        *budget = rc->bit_rate / rc->target_frame_rate;
        *size = Wrap_Mul(3, rc->bit_rate) / fps;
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
int32_t Steered_Budget(const RateControl* rc) {
    const int64_t plain = rc->target_bits;
    const int64_t excess = rc->buffer_fullness;
    int64_t budget = plain - excess / 4;
    if (budget < plain / 4) budget = plain / 4;
    if (budget > 2 * plain) budget = 2 * plain;
    return budget > 0 ? static_cast<int32_t>(budget) : 1;
}

}  // namespace

void Rate_Control_Init(RateControl* rc) {
    Budget_And_Buffer(rc, &rc->target_bits, &rc->buffer_size);
    // Mode 1: a full buffer is a ratio of 1.0, so the quantiser holds until
    // the first inter picture has moved the buffer.
    if (rc->rc_mode == 1) rc->rc_ratio = 1.0f;
    rc->buffer_fullness = rc->buffer_size;
    // With the quality decisions mode 2's buffer starts empty, as a real
    // one does, and is steered back towards empty, so that frames are
    // dropped only when it really overflows.
    if (rc->rc_mode == 2 && rc->quality_mode) rc->buffer_fullness = 0;
}

void Rate_Control_Change_Bit_Rate(RateControl* rc, int32_t bit_rate) {
    const int32_t old_budget = rc->target_bits;
    const int32_t old_size = rc->buffer_size;
    rc->bit_rate = bit_rate;
    Budget_And_Buffer(rc, &rc->target_bits, &rc->buffer_size);
    // The buffer keeps its fill ratio, and mode 1 its inter budget relative
    // to the picture budget: the quantiser then moves by its usual steps
    // towards the new rate, and mode 2 drops no more than the new drain
    // makes it drop.
    rc->buffer_fullness = Rescale(rc->buffer_fullness, rc->buffer_size, old_size);
    rc->inter_target_bits = Rescale(rc->inter_target_bits, rc->target_bits, old_budget);
}

int32_t Update_Quantiser_Mode1(RateControl* rc, int32_t bits, int32_t pquant, bool inter, int32_t key_frame_interval) {
    const int32_t budget = rc->target_bits;

    rc->last_q = pquant;
    if (inter) {
        rc->buffer_fullness = Wrap_Add(rc->buffer_fullness, Wrap_Sub(bits, rc->inter_target_bits));
        rc->rc_ratio = static_cast<float>(static_cast<long double>(rc->buffer_fullness) / rc->buffer_size);
    } else {
        // The excess of the intra picture is spread over the inter pictures
        // up to the next one; with an interval of 1 there are none.
        const int32_t inter_pictures = key_frame_interval - 1;
        int32_t target = budget;
        if (inter_pictures >= 1) target = Wrap_Sub(budget, Wrap_Sub(bits, budget) / inter_pictures);
        rc->inter_target_bits = target < 0 ? 0 : target;
    }

    const int32_t last_q = rc->last_q;
    const long double ratio = rc->rc_ratio;
    const int32_t step = Quantiser_Step(last_q, rc->rc_factor);

    int32_t q = last_q;
    if (ratio > 1.0 && bits > rc->inter_target_bits) {
        const int32_t scaled = Ftol(last_q * ratio + 0.5);
        const int32_t limit = Wrap_Add(last_q, step);
        q = scaled < limit ? scaled : limit;
    } else if (ratio < 1.0 && bits < rc->inter_target_bits) {
        const int32_t scaled = Ftol(last_q * ratio + 0.5);
        const int32_t limit = Wrap_Sub(last_q, step);
        q = scaled > limit ? scaled : limit;
    }
    if (q < 1) q = 1;
    if (q > 31) q = 31;
    return q;
}

int32_t Update_Quantiser_Mode2(RateControl* rc, int32_t bits, bool inter, int32_t mbs) {
    if (inter) {
        const int32_t budget = rc->quality_mode ? Steered_Budget(rc) : rc->target_bits;
        rc->last_q = rc->q_sum / mbs;
        const long double error = static_cast<long double>(Wrap_Sub(bits, budget)) / rc->rc_factor;
        rc->rc_ratio = static_cast<float>(error / budget);
    } else {
        rc->rc_ratio = 0.0f;
        rc->last_q = rc->initial_q;
    }
    rc->frame_inc = 1;

    int32_t q = Ftol((static_cast<long double>(rc->rc_ratio) + 1.0) * rc->last_q);
    // The quality decisions lower the quantiser by a bounded step, as mode
    // 1 does, so that one small picture does not make the next one overflow
    // the buffer; they raise it as far as the error asks.
    if (rc->quality_mode && inter) {
        const int32_t step = Quantiser_Step(rc->last_q, rc->rc_factor);
        if (q < rc->last_q - step) q = rc->last_q - step;
    }
    if (q < rc->min_q) {
        q = rc->min_q;
    } else if (q > rc->max_q) {
        q = rc->max_q;
    }
    // Every macroblock of the next picture uses PQUANT.
    rc->q_sum = Wrap_Mul(mbs, q);
    return q;
}

void Update_Virtual_Buffer(RateControl* rc, int32_t bits) {
    const int32_t drain = rc->bit_rate / rc->frame_rate;  // bits sent per source frame
    const int32_t size = rc->buffer_size;

    rc->buffer_fullness = Wrap_Sub(Wrap_Add(rc->buffer_fullness, bits), drain);
    // A real buffer cannot send bits it does not hold.
    if (rc->quality_mode && rc->buffer_fullness < 0) rc->buffer_fullness = 0;
    // One more frame is left out for every `drain` bits above the buffer
    // size, rounded up. A drain of 0 could never bring the buffer down, so
    // nothing is dropped then.
    const int64_t excess = static_cast<int64_t>(rc->buffer_fullness) - size;
    if (excess <= 0 || drain <= 0) return;
    const int64_t frames = (excess + drain - 1) / drain;
    rc->buffer_fullness = static_cast<int32_t>(rc->buffer_fullness - frames * drain);
    rc->frame_inc = Wrap_Add(rc->frame_inc, static_cast<int32_t>(frames));
}

int32_t Next_Quantiser(RateControl* rc, int32_t bits, int32_t pquant, bool inter, int32_t key_frame_interval,
                       int32_t mbs) {
    if (rc->rc_mode == 2) {
        const int32_t q = Update_Quantiser_Mode2(rc, bits, inter, mbs);
        if (inter) Update_Virtual_Buffer(rc, bits);
        return q;
    }
    if (rc->rc_mode == 1) return Update_Quantiser_Mode1(rc, bits, pquant, inter, key_frame_interval);
    return rc->initial_q;
}
