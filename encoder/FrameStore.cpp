// Frame store: input copy, bordered pictures, border replication and the
// ping-pong exchange of the picture pairs.
#include "encoder/FrameStore.h"

#include <cstring>
#include <initializer_list>

#include "encoder/EncoderContext.h"

int32_t Bordered_Picture_Bytes(int32_t width, int32_t height, int32_t luma_border) {
    const int32_t chroma_border = luma_border / 2;
    return (width + 2 * luma_border) * (height + 2 * luma_border) +
           2 * (width / 2 + 2 * chroma_border) * (height / 2 + 2 * chroma_border) + 32;
}

void Bind_Frame_Store(FrameStore* picture, uint8_t* block, int32_t width, int32_t height, int32_t luma_border) {
    const int32_t chroma_border = luma_border / 2;
    const int32_t luma_stride = width + 2 * luma_border;
    const int32_t chroma_stride = width / 2 + 2 * chroma_border;
    picture->yBlock = block;
    picture->uBlock = block + luma_stride * (height + 2 * luma_border);
    picture->vBlock = picture->uBlock + chroma_stride * (height / 2 + 2 * chroma_border);
    picture->yPlane = picture->yBlock + luma_border * luma_stride + luma_border;
    picture->uPlane = picture->uBlock + chroma_border * chroma_stride + chroma_border;
    picture->vPlane = picture->vBlock + chroma_border * chroma_stride + chroma_border;
}

// Per plane: slack, the spare rows above, the picture, the spare rows
// below, slack. The bordered picture's side borders alone outweigh the
// slack, so a packed picture fits the block of a bordered one.
int32_t Packed_Picture_Bytes(int32_t width, int32_t height) {
    return width * (height + 2 * kPackedLumaRows) + width / 2 * (height / 2 + 2 * kPackedChromaRows) * 2 +
           6 * kPackedSlack;
}

void Bind_Packed_Frame_Store(FrameStore* picture, uint8_t* block, int32_t width, int32_t height) {
    const int32_t luma_bytes = width * (height + 2 * kPackedLumaRows) + 2 * kPackedSlack;
    const int32_t chroma_bytes = width / 2 * (height / 2 + 2 * kPackedChromaRows) + 2 * kPackedSlack;
    picture->yBlock = block;
    picture->uBlock = block + luma_bytes;
    picture->vBlock = picture->uBlock + chroma_bytes;
    picture->yPlane = picture->yBlock + kPackedSlack + kPackedLumaRows * width;
    picture->uPlane = picture->uBlock + kPackedSlack + kPackedChromaRows * (width / 2);
    picture->vPlane = picture->vBlock + kPackedSlack + kPackedChromaRows * (width / 2);
}

void Adopt_Packed_Layout(EncoderContext* ctx) {
    PictureGeometry& g = ctx->geometry;
    g.luma_border = 0;
    g.chroma_border = 0;
    g.luma_stride = g.width;
    g.chroma_stride = g.chroma_width;
    for (FrameStore* picture :
         {&ctx->sourcePictures[0], &ctx->sourcePictures[1], &ctx->reconPictures[0], &ctx->reconPictures[1]})
        Bind_Packed_Frame_Store(picture, picture->yBlock, g.width, g.height);
    Set_Macroblock_Offsets(ctx);
}

namespace {

void Copy_Plane(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t w, int32_t h) {
    if (src_stride == w && dst_stride == w) {
        std::memcpy(dst, src, static_cast<size_t>(w) * static_cast<size_t>(h));
        return;
    }
    for (int32_t y = 0; y < h; y++) std::memcpy(dst + y * dst_stride, src + y * src_stride, w);
}

// The left and right borders of the rows of a plane; inlined with a
// constant width, each side of a row is a few stores instead of a call.
[[gnu::always_inline]] inline void Extend_Sides(uint8_t* plane, int32_t w, int32_t h, int32_t stride, int32_t border) {
    for (int32_t y = 0; y < h; y++) {
        uint8_t* row = plane + y * stride;
        std::memset(row - border, row[0], border);
        std::memset(row + w, row[w - 1], border);
    }
}

// Every border sample becomes the picture sample at the clamped position.
void Extend_Plane(uint8_t* plane, int32_t w, int32_t h, int32_t stride, int32_t border) {
    switch (border) {
        case kLumaBorder: Extend_Sides(plane, w, h, stride, kLumaBorder); break;
        case kLumaBorder / 2: Extend_Sides(plane, w, h, stride, kLumaBorder / 2); break;
        case kWideLumaBorder: Extend_Sides(plane, w, h, stride, kWideLumaBorder); break;
        case kWideLumaBorder / 2: Extend_Sides(plane, w, h, stride, kWideLumaBorder / 2); break;
        default: Extend_Sides(plane, w, h, stride, border);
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
    Extend_Plane(picture->yPlane, g->width, g->height, g->luma_stride, g->luma_border);
    Extend_Plane(picture->uPlane, g->width / 2, g->height / 2, g->chroma_stride, g->chroma_border);
    Extend_Plane(picture->vPlane, g->width / 2, g->height / 2, g->chroma_stride, g->chroma_border);
}

namespace {

// The first `rows` luma and `chroma_rows` chroma rows of the source picture
// come from the three packed planes given, the rest from the input copy.
// Its border keeps its creation values: the source is read at its
// macroblocks only, never around them, so nothing reads the border.
void Fill_Source(EncoderContext* ctx, const uint8_t* const planes[3], int32_t rows, int32_t chroma_rows) {
    const int32_t w = ctx->geometry.width;
    const int32_t cw = ctx->geometry.chroma_width;
    const int32_t heights[3] = {ctx->geometry.height, ctx->geometry.chroma_height, ctx->geometry.chroma_height};
    const int32_t widths[3] = {w, cw, cw};
    const int32_t strides[3] = {ctx->geometry.luma_stride, ctx->geometry.chroma_stride, ctx->geometry.chroma_stride};
    const uint8_t* copy[3] = {ctx->inputCopy, ctx->inputCopy + w * ctx->geometry.height,
                              ctx->inputCopy + w * ctx->geometry.height + cw * ctx->geometry.chroma_height};
    FrameStore* source = ctx->currentSource;
    uint8_t* const dst[3] = {source->yPlane, source->uPlane, source->vPlane};
    for (int32_t i = 0; i < 3; i++) {
        const int32_t n = i == 0 ? rows : chroma_rows;
        Copy_Plane(planes[i], widths[i], dst[i], strides[i], widths[i], n);
        Copy_Plane(copy[i] + n * widths[i], widths[i], dst[i] + n * strides[i], strides[i], widths[i], heights[i] - n);
    }
}

}  // namespace

// Rows the input has come straight from it; the rows it lacks (the last 8
// luma and 4 chroma rows of the 176 x 120 input) come from the input copy,
// where nothing ever overwrites their creation values.
int32_t Fill_Current_Frame_From(EncoderContext* ctx, const uint8_t* input) {
    const uint32_t luma_bytes = (2 * static_cast<uint32_t>(ctx->input_frame_bytes)) / 3;
    const uint32_t chroma_bytes = static_cast<uint32_t>(ctx->input_frame_bytes) / 6;
    const uint8_t* const planes[3] = {input, input + luma_bytes, input + luma_bytes + chroma_bytes};
    Fill_Source(ctx, planes, static_cast<int32_t>(luma_bytes / static_cast<uint32_t>(ctx->geometry.width)),
                static_cast<int32_t>(chroma_bytes / static_cast<uint32_t>(ctx->geometry.chroma_width)));
    return 0;
}

int32_t Pad_Reference_Frame(EncoderContext* ctx) {
    Extend_Borders(ctx->currentRecon, &ctx->geometry);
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
