// The frame driver: what one H263EncodeFrame call does, step by step.
#include "encoder/Encoder.h"

#include <cstring>

#include "api/EncoderContext.h"
#include "encoder/FrameStore.h"
#include "encoder/InterCoder.h"
#include "encoder/IntraCoder.h"
#include "encoder/Statistics.h"
#include "include/vxh263enc.h"
#include "ratecontrol/RateControl.h"

namespace {

void Bind_Output(EncoderContext* ctx, uint8_t* output) {
    ctx->writer.output = output;
    ctx->writer.output_bytes = 0;
}

void Set_Label(EncoderContext* ctx, const char* label) {
    if (ctx->stats_text) std::strncpy(ctx->setup->picture_label, label, sizeof ctx->setup->picture_label - 1);
}

// The squared miss of the picture's budget, in 32-bit wrap-around, is
// summed as an unsigned value.
void Add_Bit_Deviation(EncoderContext* ctx) {
    const uint32_t diff = static_cast<uint32_t>(ctx->writer.picture_bits) - static_cast<uint32_t>(ctx->target_bits);
    const uint32_t square = diff * diff;
    ctx->setup->bits_sq_dev = static_cast<float>(static_cast<long double>(ctx->setup->bits_sq_dev) + square);
}

}  // namespace

void NewEncoderFirstFrame(const uint8_t* input, uint8_t* output, int32_t* count, char*, EncoderContext* ctx) {
    EncoderSetup* setup = ctx->setup;
    // 1. Bind the caller's buffer.
    Bind_Output(ctx, output);
    // 2-4. Start the run's clock and counters.
    setup->start_ms = Calendar_Ms();
    setup->total_bits = 0;
    setup->bits_sq_dev = 0.0f;
    setup->max_delay = 0.0f;
    setup->sequence_frames =
        static_cast<int32_t>(static_cast<uint32_t>(setup->last_frame) - static_cast<uint32_t>(setup->first_frame));
    // 5. Bring the frame in.
    Fill_Current_Frame_From(ctx, input);
    // 6. Rate control starts with a full buffer.
    if (ctx->rc_mode == 1 || ctx->rc_mode == 2) Rate_Control_Init(ctx);
    // 7. The first picture is always intra, with TR 0.
    h263Enc_Encode_Intra(ctx);
    // 8-10. Book-keeping.
    setup->total_bits = Wrap_Add(setup->total_bits, ctx->writer.picture_bits);
    Set_Label(ctx, "INTRA");
    *count = ctx->writer.output_bytes;
}

void NewEncoderNextFrame(const uint8_t* input, uint8_t* output, int32_t* count, char* text, EncoderContext* ctx) {
    EncoderSetup* setup = ctx->setup;
    // 1. Bind the caller's buffer.
    Bind_Output(ctx, output);
    // 2. Number the new picture; the number wraps at 32 bits, TR keeps its low 8.
    setup->frame_number = Wrap_Add(setup->frame_number, ctx->frame_inc);
    // 3. Border the previous reconstruction, which becomes the reference.
    Pad_Reference_Frame(ctx);
    // 4. Report the previous picture.
    Report_Picture(ctx, text);
    // 5. Swap the picture pairs.
    Swap_Pictures(ctx);
    // 6. Bring the frame in.
    Fill_Current_Frame_From(ctx, input);
    // 7. Temporal reference: the frame number's low 8 bits.
    ctx->tr = setup->frame_number & 0xFF;
    // 8-9. Code intra on the key-frame schedule, inter otherwise.
    if (ctx->picture_count % ctx->key_frame_interval == 0) {
        h263Enc_Encode_Intra(ctx);
        Set_Label(ctx, "INTRA");
    } else {
        h263Enc_Encode_Inter(ctx);
        if (ctx->rc_mode == 2 && ctx->stats_text) {
            Append_Text(text, H263_TEXT_BUFFER_SIZE,
                        "\nframe number =%4d, bits=%6d, Q=%4d, frame_inc=%4d, sad_threshold=%4d\n",
                        ctx->picture_count, ctx->writer.picture_bits, ctx->pquant, ctx->frame_inc,
                        ctx->sad_threshold);
        }
        Set_Label(ctx, "INTER");
    }
    // 10-12. Book-keeping.
    setup->total_bits = Wrap_Add(setup->total_bits, ctx->writer.picture_bits);
    Add_Bit_Deviation(ctx);
    *count = ctx->writer.output_bytes;
}
