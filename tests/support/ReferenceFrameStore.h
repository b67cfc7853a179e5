// The frame store's input written the two-step way, as the truth for the
// encoder's one-step fill: the frame copied into the input copy, then the
// whole input copy into the current source picture and its border.
#pragma once
#include <cstdint>

#include "encoder/EncoderContext.h"

// Each plane of `input` (input_bytes long) at the start of its plane of the
// input copy (frame_bytes long); the rows a shorter input lacks are left.
void Copy_Input_Frame(const uint8_t* input, uint8_t* input_copy, uint32_t input_bytes, uint32_t frame_bytes);
// The input copy into the current source picture, then its border.
int32_t Fill_Current_Frame(EncoderContext* ctx);
