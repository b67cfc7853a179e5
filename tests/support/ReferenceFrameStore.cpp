// The two-step input of the frame store.
#include "support/ReferenceFrameStore.h"

#include <cstring>

// Moves a planar 4:2:0 frame into the encoder's source picture in two steps that meet in
// ctx->inputCopy: Copy_Input_Frame packs the planes there, and Fill_Current_Frame spreads them
// into rows of the picture's strides and then extends the borders.
void Copy_Input_Frame(const uint8_t* input, uint8_t* input_copy, uint32_t input_bytes, uint32_t frame_bytes) {
    const uint32_t luma = (2 * input_bytes) / 3;
    // For 38016 bytes, luma is 25344 and each chroma plane 6336.
    const uint32_t chroma = input_bytes / 6;
    const uint32_t copy_luma = (2 * frame_bytes) / 3;
    std::memcpy(input_copy, input, luma);
    std::memcpy(input_copy + copy_luma, input + luma, chroma);
    std::memcpy(input_copy + copy_luma + frame_bytes / 6, input + luma + chroma, chroma);
}

int32_t Fill_Current_Frame(EncoderContext* ctx) {
    const PictureGeometry& g = ctx->geometry;
    const uint8_t* plane = ctx->inputCopy;
    FrameStore* source = ctx->currentSource;
    uint8_t* const dst[3] = {source->yPlane, source->uPlane, source->vPlane};
    const int32_t widths[3] = {g.width, g.chroma_width, g.chroma_width};
    const int32_t heights[3] = {g.height, g.chroma_height, g.chroma_height};
    const int32_t strides[3] = {g.luma_stride, g.chroma_stride, g.chroma_stride};
    for (int32_t i = 0; i < 3; i++) {
        for (int32_t y = 0; y < heights[i]; y++) std::memcpy(dst[i] + y * strides[i], plane + y * widths[i], widths[i]);
        // Planes in the input copy have no row padding, so the next begins after width * height
        // bytes.
        plane += widths[i] * heights[i];
    }
    Extend_Borders(source, &g);
    return 0;
}
