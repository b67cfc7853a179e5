// The frame driver: what one H263EncodeFrame call does, step by step.
#include "encoder/Encoder.h"

#include <cstring>

#include "encoder/EncoderContext.h"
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
    if (ctx->stats_text) std::strncpy(ctx->stats.picture_label, label, sizeof ctx->stats.picture_label - 1);
}

// The squared miss of the picture's budget, in 32-bit wrap-around, is
// summed as an unsigned value.
void Add_Bit_Deviation(EncoderContext* ctx) {
    const uint32_t diff = static_cast<uint32_t>(ctx->writer.picture_bits) - static_cast<uint32_t>(ctx->rc.target_bits);
    const uint32_t square = diff * diff;
    ctx->stats.bits_sq_dev = static_cast<float>(static_cast<long double>(ctx->stats.bits_sq_dev) + square);
}

// TR: the frame number's low 8 bits, or with the clock option the frame's
// time in units of 1001/30000 s, rounded to the nearest unit.
int32_t Temporal_Reference(const EncoderContext* ctx) {
    if (!ctx->tr_clock) return ctx->stats.frame_number & 0xFF;
    const uint64_t frame = static_cast<uint32_t>(ctx->stats.frame_number);
    const uint64_t unit = uint64_t{1001} * static_cast<uint32_t>(ctx->rc.frame_rate);
    return static_cast<int32_t>((frame * 60000 + unit) / (2 * unit) & 0xFF);
}

// The options asked for since the last picture; returns whether the next
// picture is to be intra on request. A bit-rate change before the first
// picture simply replaces the creation rate.
bool Take_Option_Requests(EncoderContext* ctx) {
    ctx->gob_spacing = Load_Request(&ctx->gob_request);
    const int32_t kbps = Take_Request(&ctx->bit_rate_request);
    if (kbps != 0) {
        if (ctx->setup->first_frame_pending)
            ctx->rc.bit_rate = kbps * 1024;
        else
            Rate_Control_Change_Bit_Rate(&ctx->rc, kbps * 1024);
    }
    return Take_Request(&ctx->force_intra_request) != 0;
}

// Whether coding an inter picture reads samples of the reference's border
// whose values matter. Without extensions every vector keeps the macroblock
// inside the picture, and the half-pixel steps that would leave it are
// refused before their interpolation is used (the chroma vectors derived
// from such vectors stay inside too): the border is read there only for
// SADs that are set aside. Unrestricted vectors, advanced prediction and
// the quality decisions' searches predict from it.
bool Reference_Border_Read(const EncoderContext* ctx) {
    return ctx->unrestricted_mv || ctx->advanced_prediction || ctx->quality_mode;
}

// What H263GetPictureInfo reports about the picture just coded.
void Record_Picture_Info(EncoderContext* ctx, bool intra) {
    H263PictureInfo& info = ctx->picture_info;
    info.valid = 1;
    info.intra = intra ? 1 : 0;
    info.quant = ctx->block_quant;
    info.bits = ctx->writer.picture_bits;
    info.bytes = ctx->writer.output_bytes;
    info.tr = ctx->tr;
    info.frame_number = ctx->stats.frame_number;
    info.plus_header = ctx->plus_header;
    info.gob_headers = ctx->gob_spacing;
}

}  // namespace

void NewEncoderFirstFrame(const uint8_t* input, uint8_t* output, int32_t* count, char*, EncoderContext* ctx) {
    // 1. Bind the caller's buffer.
    Bind_Output(ctx, output);
    // 2-4. Start the run's clock and counters.
    ctx->stats.start_ms = Calendar_Ms();
    ctx->stats.total_bits = 0;
    ctx->stats.bits_sq_dev = 0.0f;
    ctx->stats.max_delay = 0.0f;
    ctx->stats.sequence_frames = static_cast<int32_t>(static_cast<uint32_t>(ctx->stats.last_frame) -
                                                      static_cast<uint32_t>(ctx->stats.first_frame));
    // 5. Bring the frame in; the pictures take the caller's layout where
    // nothing reads a border.
    if (!Reference_Border_Read(ctx)) Adopt_Packed_Layout(ctx);
    Fill_Current_Frame_From(ctx, input);
    // 6. Options asked for before the first frame; it is intra anyway.
    Take_Option_Requests(ctx);
    // 7. Rate control starts with a full buffer.
    ctx->rc.quality_mode = ctx->quality_mode;
    if (ctx->rc.rc_mode == 1 || ctx->rc.rc_mode == 2) Rate_Control_Init(&ctx->rc);
    // 8. The first picture is always intra, with TR 0.
    h263Enc_Encode_Intra(ctx);
    // 9-11. Book-keeping.
    ctx->stats.total_bits = Wrap_Add(ctx->stats.total_bits, ctx->writer.picture_bits);
    Set_Label(ctx, "INTRA");
    *count = ctx->writer.output_bytes;
    Record_Picture_Info(ctx, true);
}

void NewEncoderNextFrame(const uint8_t* input, uint8_t* output, int32_t* count, char* text, EncoderContext* ctx) {
    // 1. Bind the caller's buffer.
    Bind_Output(ctx, output);
    // 2. Number the new picture; the number wraps at 32 bits, TR keeps its low 8.
    ctx->stats.frame_number = Wrap_Add(ctx->stats.frame_number, ctx->rc.frame_inc);
    // 3. Border the previous reconstruction, which becomes the reference,
    // where the coding reads the border.
    if (Reference_Border_Read(ctx)) Pad_Reference_Frame(ctx);
    // 4. Report the previous picture.
    Report_Picture(ctx, text);
    // 5. Swap the picture pairs.
    Swap_Pictures(ctx);
    // 6. Bring the frame in.
    Fill_Current_Frame_From(ctx, input);
    // 7. Temporal reference.
    ctx->tr = Temporal_Reference(ctx);
    // 8. Options asked for since the last picture. An intra picture on
    // request restarts the key-frame cadence.
    const bool forced = Take_Option_Requests(ctx);
    if (forced) ctx->cadence_start = ctx->picture_count;
    // 9-10. Code intra on the key-frame schedule, inter otherwise.
    const uint32_t since_key = static_cast<uint32_t>(Wrap_Sub(ctx->picture_count, ctx->cadence_start));
    const bool intra = since_key % static_cast<uint32_t>(ctx->key_frame_interval) == 0;
    if (intra) {
        h263Enc_Encode_Intra(ctx);
        Set_Label(ctx, "INTRA");
    } else {
        h263Enc_Encode_Inter(ctx);
        if (ctx->rc.rc_mode == 2 && ctx->stats_text) {
            Append_Text(text, H263_TEXT_BUFFER_SIZE,
                        "\nframe number =%4d, bits=%6d, Q=%4d, frame_inc=%4d, sad_threshold=%4d\n", ctx->picture_count,
                        ctx->writer.picture_bits, ctx->pquant, ctx->rc.frame_inc, ctx->search.sad_threshold);
        }
        Set_Label(ctx, "INTER");
    }
    // 11-13. Book-keeping.
    ctx->stats.total_bits = Wrap_Add(ctx->stats.total_bits, ctx->writer.picture_bits);
    Add_Bit_Deviation(ctx);
    *count = ctx->writer.output_bytes;
    Record_Picture_Info(ctx, intra);
}
