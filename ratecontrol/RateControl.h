// Frame-level rate control: next quantiser, virtual buffer, frame dropping
// and the per-picture bit limit of inter pictures; also the integer
// arithmetic it shares with the statistics.
#pragma once
#include <cstdint>

struct EncoderContext;

void Rate_Control_Init(EncoderContext* ctx);
// A new target in bits per second from the next picture on, in modes 1 and 2.
void Rate_Control_Change_Bit_Rate(EncoderContext* ctx, int32_t bit_rate);
int32_t Update_Quantiser_Mode1(EncoderContext* ctx);
int32_t Update_Quantiser_Mode2(EncoderContext* ctx);
void Update_Virtual_Buffer(EncoderContext* ctx);
int32_t Picture_Over_Budget(const EncoderContext* ctx);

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
