// The exported functions: thin wrappers that hold the encoder of a handle
// for the call and run the frame driver, creation or release.
#include <climits>
#include <cstdint>

#include "api/EncoderOptions.h"
#include "api/HandleTable.h"
#include "base/CpuFeatures.h"
#include "encoder/Encoder.h"
#include "encoder/EncoderContext.h"
#include "encoder/Statistics.h"
#include "include/vxh263enc.h"

namespace {

// The getter may take the count at any time; a huge frame skip must not
// wrap it negative: it saturates.
void Add_Frames_Dropped(EncoderContext* ctx, int32_t frames) {
    int32_t now = __atomic_load_n(&ctx->frames_dropped, __ATOMIC_RELAXED);
    int32_t sum;
    do {
        const int64_t wide = int64_t{now} + frames;
        sum = wide < INT32_MAX ? static_cast<int32_t>(wide) : INT32_MAX;
    } while (!__atomic_compare_exchange_n(&ctx->frames_dropped, &now, sum, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED));
}

}  // namespace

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

VXH263_API void H263EncodeFrame(const uint8_t* input, uint8_t* output, int32_t* count, char* text, H263Handle handle) {
    if (!input || !output || !count) return;
    const EncoderCall call(handle, HandleAccess::kExclusive);
    EncoderContext* ctx = call.ctx();
    if (!ctx) {
        // Another call is coding with this encoder: nothing is coded.
        if (call.refusal() == HandleRefusal::kBusy) *count = 0;
        return;
    }
    char scratch[H263_TEXT_BUFFER_SIZE];
    if (!text) text = scratch;  // the statistics text is then discarded
    if (ctx->setup->first_frame_pending)
        NewEncoderFirstFrame(input, output, count, text, ctx);
    else
        NewEncoderNextFrame(input, output, count, text, ctx);
    ctx->setup->first_frame_pending = 0;
    Add_Frames_Dropped(ctx, ctx->rc.frame_inc - 1);
}

VXH263_API void H263CloseEncoder(char* text, H263Handle handle) {
    // Waits for a call still coding with the encoder.
    EncoderContext* ctx = Handle_Release(handle);
    if (!ctx) return;
    char scratch[H263_TEXT_BUFFER_SIZE];
    Report_Close(ctx, text ? text : scratch);
    Free_Bit_Buffer(&ctx->writer);
    Free_Encoder_Context(ctx);
}

VXH263_API int32_t H263GetFrameSize(H263Handle handle) {
    const EncoderCall call(handle, HandleAccess::kShared);
    return call.ctx() ? call.ctx()->input_frame_bytes : 0;
}

VXH263_API int32_t H263GetMaxSizeOutputPerFrame(H263Handle handle) {
    const EncoderCall call(handle, HandleAccess::kShared);
    return call.ctx() ? call.ctx()->setup->max_output_bytes : 0;
}

VXH263_API int32_t H263getFramesDropped(H263Handle handle) {
    const EncoderCall call(handle, HandleAccess::kShared);
    return call.ctx() ? __atomic_exchange_n(&call.ctx()->frames_dropped, 0, __ATOMIC_ACQ_REL) : 0;
}

VXH263_API int32_t H263getKeyFrameInterval(H263Handle handle) {
    const EncoderCall call(handle, HandleAccess::kShared);
    return call.ctx() ? __atomic_load_n(&call.ctx()->key_frame_interval, __ATOMIC_RELAXED) : 0;
}

VXH263_API void H263setKeyFrameInterval(int32_t interval, H263Handle handle) {
    const EncoderCall call(handle, HandleAccess::kExclusive);
    EncoderContext* ctx = call.ctx();
    // The driver divides by the interval, and mode 1 by the interval - 1.
    if (!ctx || interval < (ctx->rc.rc_mode == 1 ? 2 : 1)) return;
    // Coding reads it only under exclusion; the getter may read it any time.
    __atomic_store_n(&ctx->key_frame_interval, interval, __ATOMIC_RELAXED);
}

VXH263_API int32_t H263getPreferredFrameRate(void) { return 15; }
VXH263_API int32_t H263getPreferredKeyFrameInterval(void) { return 20; }
VXH263_API int32_t H263getSupportedMaxFrameRate(void) { return -1; }

VXH263_API const char* H263GetKernelSet(void) {
#if defined(VXH263_ARCH_X86) || defined(VXH263_ARCH_ARM64)
    return Cpu_Level_Name(Detect_Cpu_Flags());
#else
    return Cpu_Level_Name(0);
#endif
}

VXH263_API uint32_t H263GetVersion(void) { return VXH263ENC_VERSION; }

VXH263_API int32_t H263SetOption(H263Handle handle, int32_t option, int32_t value) {
    const EncoderCall call(handle, Is_Run_Time_Request(option) ? HandleAccess::kShared : HandleAccess::kExclusive);
    return call.ctx() ? Set_Encoder_Option(call.ctx(), option, value) : -1;
}

VXH263_API int32_t H263CheckParams(const EncoderParams* params, char* reason, int32_t size) {
    return Check_Encoder_Params(params, reason, size) == 0 ? 0 : -1;
}

VXH263_API int32_t H263GetPictureInfo(H263Handle handle, H263PictureInfo* info) {
    if (!info) return -1;
    // The record is written while a picture is coded.
    const EncoderCall call(handle, HandleAccess::kExclusive);
    if (!call.ctx()) return -1;
    *info = call.ctx()->picture_info;
    return 0;
}

}  // extern "C"
