// Frame-level rate control: next quantiser, virtual buffer, frame dropping
// and the per-picture bit limit of inter pictures.
#pragma once
#include <cstdint>

struct EncoderContext;

void Rate_Control_Init(EncoderContext* ctx);
int32_t Update_Quantiser_Mode1(EncoderContext* ctx);
int32_t Update_Quantiser_Mode2(EncoderContext* ctx);
void Update_Virtual_Buffer(EncoderContext* ctx);
int32_t Picture_Over_Budget(const EncoderContext* ctx);
