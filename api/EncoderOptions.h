// Options of a live encoder (H263SetOption) and the record of its last
// coded picture (H263GetPictureInfo).
#pragma once
#include <cstdint>

struct EncoderContext;

// 0 when the option was stored, -1 when refused; a refused call changes
// nothing. Options 1 to 3 only store a request, which the frame driver
// takes at the next picture, so they may come from any thread.
int32_t Set_Encoder_Option(EncoderContext* ctx, int32_t option, int32_t value);

// True for the options that only store a request (1 to 3): they may be set
// while another call codes with the encoder; the others need it to itself.
bool Is_Run_Time_Request(int32_t option);
