// Inter picture coding and the macroblock coder of inter pictures.
#pragma once
#include <cstdint>

struct EncoderContext;
struct MacroblockPrediction;

int32_t h263Enc_Encode_Inter(EncoderContext* ctx);
// The motion search of macroblock (mb_x, mb_y); decision receives
// kMbNotCoded or kMbCode.
void Search_Macroblock(EncoderContext* ctx, int32_t* decision, MacroblockPrediction* prediction);
// decision: kMbNotCoded or kMbCode (motion/MotionSearch.h).
void h263Enc_Encode_Inter_MB(EncoderContext* ctx, int32_t decision, MacroblockPrediction* prediction);
