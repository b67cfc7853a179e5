// The exported functions: thin wrappers that find the encoder of a handle
// and run the frame driver, creation or release.
#include <climits>
#include <cstdint>

#include "api/EncoderContext.h"
#include "api/EncoderOptions.h"
#include "api/HandleTable.h"
#include "encoder/Encoder.h"
#include "encoder/Statistics.h"
#include "include/vxh263enc.h"

extern "C" {

VXH263_API H263Handle H263InitEncoder(EncoderParams* params) {
    EncoderContext* ctx = Create_Encoder_Context(params);
    if (!ctx) return 0;
    const H263Handle handle = Handle_Register(ctx);
    if (handle == 0) {
        Free_Bit_Buffer(&ctx->writer);
        Free_Encoder_Context(ctx);
    }
    return handle;
}

VXH263_API void H263EncodeFrame(const uint8_t* input, uint8_t* output, int32_t* count, char* text,
                                H263Handle handle) {
    EncoderContext* ctx = Handle_Lookup(handle);
    if (!ctx || !input || !output || !count) return;
    char scratch[H263_TEXT_BUFFER_SIZE];
    if (!text) text = scratch;  // the statistics text is then discarded
    if (ctx->setup->first_frame_pending)
        NewEncoderFirstFrame(input, output, count, text, ctx);
    else
        NewEncoderNextFrame(input, output, count, text, ctx);
    ctx->setup->first_frame_pending = 0;
    // A huge frame skip must not wrap the count negative: it saturates.
    const int64_t dropped = int64_t{ctx->frames_dropped} + ctx->frame_inc - 1;
    ctx->frames_dropped = dropped < INT32_MAX ? static_cast<int32_t>(dropped) : INT32_MAX;
}

VXH263_API void H263CloseEncoder(char* text, H263Handle handle) {
    EncoderContext* ctx = Handle_Release(handle);
    if (!ctx) return;
    char scratch[H263_TEXT_BUFFER_SIZE];
    Report_Close(ctx, text ? text : scratch);
    Free_Bit_Buffer(&ctx->writer);
    Free_Encoder_Context(ctx);
}

VXH263_API int32_t H263GetFrameSize(H263Handle handle) {
    const EncoderContext* ctx = Handle_Lookup(handle);
    return ctx ? ctx->input_frame_bytes : 0;
}

VXH263_API int32_t H263GetMaxSizeOutputPerFrame(H263Handle handle) {
    const EncoderContext* ctx = Handle_Lookup(handle);
    return ctx ? ctx->setup->max_output_bytes : 0;
}

VXH263_API int32_t H263getFramesDropped(H263Handle handle) {
    EncoderContext* ctx = Handle_Lookup(handle);
    if (!ctx) return 0;
    const int32_t dropped = ctx->frames_dropped;
    ctx->frames_dropped = 0;
    return dropped;
}

VXH263_API int32_t H263getKeyFrameInterval(H263Handle handle) {
    const EncoderContext* ctx = Handle_Lookup(handle);
    return ctx ? ctx->key_frame_interval : 0;
}

VXH263_API void H263setKeyFrameInterval(int32_t interval, H263Handle handle) {
    EncoderContext* ctx = Handle_Lookup(handle);
    // The driver divides by the interval, and mode 1 by the interval - 1.
    if (!ctx || interval < (ctx->rc_mode == 1 ? 2 : 1)) return;
    ctx->key_frame_interval = interval;
}

VXH263_API int32_t H263getPreferredFrameRate(void) { return 15; }
VXH263_API int32_t H263getPreferredKeyFrameInterval(void) { return 20; }
VXH263_API int32_t H263getSupportedMaxFrameRate(void) { return -1; }

VXH263_API int32_t H263SetOption(H263Handle handle, int32_t option, int32_t value) {
    EncoderContext* ctx = Handle_Lookup(handle);
    return ctx ? Set_Encoder_Option(ctx, option, value) : -1;
}

VXH263_API int32_t H263CheckParams(const EncoderParams* params, char* reason, int32_t size) {
    return Check_Encoder_Params(params, reason, size) == 0 ? 0 : -1;
}

VXH263_API int32_t H263GetPictureInfo(H263Handle handle, H263PictureInfo* info) {
    const EncoderContext* ctx = Handle_Lookup(handle);
    if (!ctx || !info) return -1;
    *info = ctx->picture_info;
    return 0;
}

}  // extern "C"
