// Frame-level rate control: next quantiser, virtual buffer, frame dropping
// and the per-picture bit limit of inter pictures; also the integer
// arithmetic it shares with the statistics.
#pragma once
#include <cstdint>

// The rate controller of one encoder: its settings from the parameter
// block, and its state from picture to picture.
struct RateControl {
    int32_t rc_mode;            // 0 fixed quantiser, 1 buffer-steered, 2 average-quantiser scaling
    int32_t bit_rate;           // bits per second
    int32_t frame_rate;         // input frames per second
    int32_t target_frame_rate;  // mode 2: pictures per second the budget is for
    int32_t max_q;
    int32_t min_q;
    float rc_factor;
    int32_t initial_q;
    int32_t picture_bit_limit;  // bits at which an inter picture stops coding macroblocks
    int32_t quality_mode;       // mode 2 as the quality decisions steer it

    int32_t buffer_size;
    int32_t buffer_fullness;
    int32_t target_bits;        // budget of one picture
    int32_t inter_target_bits;  // mode 1: budget of an inter picture
    int32_t last_q;
    int32_t q_sum;  // mode 2: quantisers of the picture's macroblocks, summed
    float rc_ratio;
    int32_t frame_inc;  // source frames from this picture to the next
};

// Modes 1 and 2 start with a full buffer.
void Rate_Control_Init(RateControl* rc);
// A new target in bits per second from the next picture on, in modes 1 and 2.
void Rate_Control_Change_Bit_Rate(RateControl* rc, int32_t bit_rate);
// The quantiser of the next picture after one of `bits` bits coded at
// pquant (intra or inter); mode 2 also moves its buffer after an inter
// picture, and may raise frame_inc to leave frames out. `mbs` is the
// number of macroblocks of a picture.
int32_t Next_Quantiser(RateControl* rc, int32_t bits, int32_t pquant, bool inter, int32_t key_frame_interval,
                       int32_t mbs);
int32_t Update_Quantiser_Mode1(RateControl* rc, int32_t bits, int32_t pquant, bool inter, int32_t key_frame_interval);
int32_t Update_Quantiser_Mode2(RateControl* rc, int32_t bits, bool inter, int32_t mbs);
void Update_Virtual_Buffer(RateControl* rc, int32_t bits);
// 1 once an inter picture of `bits` bits so far has reached its limit.
inline int32_t Picture_Over_Budget(const RateControl* rc, int32_t bits) {
    return bits >= rc->picture_bit_limit ? 1 : 0;
}

// 32-bit wrap-around arithmetic, done in unsigned and converted back.
inline int32_t Wrap_Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Wrap_Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Wrap_Mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Float to integer with truncation towards zero. Values beyond the int32_t
// range saturate and NaN gives 0, so that no conversion is undefined.
int32_t Ftol(long double x);
