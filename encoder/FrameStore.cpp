// Frame store: input copy, bordered pictures, border replication and the
// ping-pong exchange of the picture pairs.
#include "encoder/FrameStore.h"

#include <cstring>

#include "api/EncoderContext.h"

int32_t Bordered_Picture_Bytes(int32_t width, int32_t height) {
    return (width + 2 * kLumaBorder) * (height + 2 * kLumaBorder) +
           2 * (width / 2 + 2 * kChromaBorder) * (height / 2 + 2 * kChromaBorder) + 32;
}

void Bind_Frame_Store(FrameStore* picture, uint8_t* block, int32_t width, int32_t height) {
    const int32_t luma_stride = width + 2 * kLumaBorder;
    const int32_t chroma_stride = width / 2 + 2 * kChromaBorder;
    picture->yBlock = block;
    picture->uBlock = block + luma_stride * (height + 2 * kLumaBorder);
    picture->vBlock = picture->uBlock + chroma_stride * (height / 2 + 2 * kChromaBorder);
    picture->yPlane = picture->yBlock + kLumaBorder * luma_stride + kLumaBorder;
    picture->uPlane = picture->uBlock + kChromaBorder * chroma_stride + kChromaBorder;
    picture->vPlane = picture->vBlock + kChromaBorder * chroma_stride + kChromaBorder;
}

void Copy_Input_Frame(const uint8_t* input, uint8_t* input_copy, uint32_t input_bytes, uint32_t frame_bytes) {
    // Each plane lands at the start of its internal plane; for the 176 x 120
    // input the missing rows keep their creation values.
    const uint32_t luma = (2 * input_bytes) / 3;
    const uint32_t chroma = input_bytes / 6;
    const uint32_t copy_luma = (2 * frame_bytes) / 3;
    std::memcpy(input_copy, input, luma);
    std::memcpy(input_copy + copy_luma, input + luma, chroma);
    std::memcpy(input_copy + copy_luma + frame_bytes / 6, input + luma + chroma, chroma);
}

namespace {

void Copy_Plane(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; y++) std::memcpy(dst + y * dst_stride, src + y * src_stride, w);
}

// Every border sample becomes the picture sample at the clamped position.
void Extend_Plane(uint8_t* plane, int32_t w, int32_t h, int32_t stride, int32_t border) {
    for (int32_t y = 0; y < h; y++) {
        uint8_t* row = plane + y * stride;
        std::memset(row - border, row[0], border);
        std::memset(row + w, row[w - 1], border);
    }
    const uint8_t* top = plane - border;
    const uint8_t* bottom = plane + (h - 1) * stride - border;
    for (int32_t y = 1; y <= border; y++) {
        std::memcpy(plane - y * stride - border, top, w + 2 * border);
        std::memcpy(plane + (h - 1 + y) * stride - border, bottom, w + 2 * border);
    }
}

}  // namespace

void Extend_Borders(const FrameStore* picture, const PictureGeometry* g) {
    Extend_Plane(picture->yPlane, g->width, g->height, g->luma_stride, kLumaBorder);
    Extend_Plane(picture->uPlane, g->width / 2, g->height / 2, g->chroma_stride, kChromaBorder);
    Extend_Plane(picture->vPlane, g->width / 2, g->height / 2, g->chroma_stride, kChromaBorder);
}

namespace {
PictureGeometry Geometry_Of(const EncoderContext* ctx) {
    return PictureGeometry{ctx->width, ctx->height, ctx->luma_stride, ctx->chroma_stride};
}
}  // namespace

int32_t Fill_Current_Frame(EncoderContext* ctx) {
    const int32_t w = ctx->width;
    const int32_t h = ctx->height;
    const int32_t cw = ctx->chroma_width;
    const int32_t ch = ctx->chroma_height;
    const uint8_t* copy = ctx->inputCopy;
    FrameStore* source = ctx->currentSource;
    Copy_Plane(copy, w, source->yPlane, ctx->luma_stride, w, h);
    Copy_Plane(copy + w * h, cw, source->uPlane, ctx->chroma_stride, cw, ch);
    Copy_Plane(copy + w * h + cw * ch, cw, source->vPlane, ctx->chroma_stride, cw, ch);
    const PictureGeometry g = Geometry_Of(ctx);
    Extend_Borders(source, &g);
    return 0;
}

// Rows the input has come straight from it; the rows it lacks (the last 8
// luma and 4 chroma rows of the 176 x 120 input) come from the input copy,
// where nothing ever overwrites their creation values.
int32_t Fill_Current_Frame_From(EncoderContext* ctx, const uint8_t* input) {
    const int32_t w = ctx->width;
    const int32_t h = ctx->height;
    const int32_t cw = ctx->chroma_width;
    const int32_t ch = ctx->chroma_height;
    const uint32_t luma_bytes = (2 * static_cast<uint32_t>(ctx->input_frame_bytes)) / 3;
    const uint32_t chroma_bytes = static_cast<uint32_t>(ctx->input_frame_bytes) / 6;
    const int32_t rows = static_cast<int32_t>(luma_bytes / static_cast<uint32_t>(w));
    const int32_t chroma_rows = static_cast<int32_t>(chroma_bytes / static_cast<uint32_t>(cw));
    const uint8_t* copy = ctx->inputCopy;
    FrameStore* source = ctx->currentSource;
    const int32_t ls = ctx->luma_stride;
    const int32_t cs = ctx->chroma_stride;
    Copy_Plane(input, w, source->yPlane, ls, w, rows);
    Copy_Plane(copy + rows * w, w, source->yPlane + rows * ls, ls, w, h - rows);
    const uint8_t* u_in = input + luma_bytes;
    const uint8_t* v_in = u_in + chroma_bytes;
    const uint8_t* u_copy = copy + w * h;
    const uint8_t* v_copy = u_copy + cw * ch;
    Copy_Plane(u_in, cw, source->uPlane, cs, cw, chroma_rows);
    Copy_Plane(u_copy + chroma_rows * cw, cw, source->uPlane + chroma_rows * cs, cs, cw, ch - chroma_rows);
    Copy_Plane(v_in, cw, source->vPlane, cs, cw, chroma_rows);
    Copy_Plane(v_copy + chroma_rows * cw, cw, source->vPlane + chroma_rows * cs, cs, cw, ch - chroma_rows);
    const PictureGeometry g = Geometry_Of(ctx);
    Extend_Borders(source, &g);
    return 0;
}

int32_t Pad_Reference_Frame(EncoderContext* ctx) {
    const PictureGeometry g = Geometry_Of(ctx);
    Extend_Borders(ctx->currentRecon, &g);
    return 0;
}

void Swap_Pictures(EncoderContext* ctx) {
    int32_t i = ctx->pingPong;
    ctx->reference = &ctx->reconPictures[i];
    i = 1 - i;
    ctx->pingPong = i;
    ctx->currentSource = &ctx->sourcePictures[i];
    ctx->currentRecon = &ctx->reconPictures[i];
}
