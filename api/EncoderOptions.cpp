// Option checks and storage: what H263SetOption accepts, and when.
#include "api/EncoderOptions.h"

#include "encoder/EncoderContext.h"
#include "include/vxh263enc.h"

namespace {

bool Is_Switch(int32_t value) { return value == 0 || value == 1; }

}  // namespace

int32_t Set_Encoder_Option(EncoderContext* ctx, int32_t option, int32_t value) {
    const EncoderSetup* setup = ctx->setup;
    switch (option) {
        case H263_OPTION_FORCE_INTRA:
            if (value != 1) return -1;
            Store_Request(&ctx->force_intra_request, 1);
            return 0;
        case H263_OPTION_GOB_HEADERS:
            // Every GOB of these formats is one macroblock row.
            if (value < 0 || value > ctx->geometry.mb_rows - 1) return -1;
            Store_Request(&ctx->gob_request, value);
            return 0;
        case H263_OPTION_BIT_RATE_KBPS: {
            if (ctx->rc.rc_mode == 0) return -1;
            // The frame step of mode 1 never changes after creation; mode 2
            // rewrites frame_inc while it codes, but its limits do not use it.
            int32_t low, high;
            Bit_Rate_Limits(ctx->rc.rc_mode, ctx->rc.frame_rate, ctx->rc.rc_mode == 1 ? ctx->rc.frame_inc : 1, &low,
                            &high);
            if (value < low || value > high) return -1;
            Store_Request(&ctx->bit_rate_request, value);
            return 0;
        }
        default: break;
    }
    // The rest fix how the stream is coded: only before the first frame.
    if (!setup->first_frame_pending || !Is_Switch(value)) return -1;
    switch (option) {
        case H263_OPTION_PLUS_HEADER:
            // Unrestricted vectors are coded differently under this header.
            if (setup->source_format != 3 || (value == 1 && ctx->unrestricted_mv)) return -1;
            ctx->plus_header = value;
            return 0;
        case H263_OPTION_TR_CLOCK: ctx->tr_clock = value; return 0;
        case H263_OPTION_ACCURATE_IDCT: ctx->accurate_idct = value; return 0;
        case H263_OPTION_QUALITY: ctx->quality_mode = value; return 0;
        default: return -1;
    }
}

bool Is_Run_Time_Request(int32_t option) {
    return option == H263_OPTION_FORCE_INTRA || option == H263_OPTION_GOB_HEADERS ||
           option == H263_OPTION_BIT_RATE_KBPS;
}
