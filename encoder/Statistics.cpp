// PSNR of the reconstruction, the per-picture report line and the
// end-of-run summary, written as text into the caller's buffers.
#include "encoder/Statistics.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "encoder/EncoderContext.h"
#include "encoder/FrameStore.h"
#include "ratecontrol/RateControl.h"

namespace {

// Peak signal of 8-bit samples squared: 255 * 255.
constexpr long double kPeakSquared = 65025;
// Reported for a plane reconstructed without error.
constexpr float kLosslessPsnr = 99.99f;

// Sums squared differences over the plane and turns the mean into decibels. Rows are reached
// through the stride, so samples between width and stride never count. Both planes must share that
// stride.
float Plane_Psnr(const uint8_t* source, const uint8_t* recon, int32_t stride, int32_t width, int32_t height) {
    // A CIF luma plane off by 255 everywhere exceeds 32 bits.
    uint64_t sse = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = source + static_cast<intptr_t>(y) * stride;
        const uint8_t* r = recon + static_cast<intptr_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            // The bytes promote to int, so the difference is signed, from -255 to 255, and its
            // square is at most 65025.
            const int32_t d = s[x] - r[x];
            sse += static_cast<uint32_t>(d * d);
        }
    }
    const long double mse = static_cast<long double>(sse) / (static_cast<long double>(width) * height);
    // Without this return an exact match would divide by zero. A mean error of 1 gives 10 *
    // log10(65025), about 48.13 dB. A single CIF luma sample off by one gives about 98.19 dB,
    // still below the lossless value.
    if (mse == 0) return kLosslessPsnr;
    return static_cast<float>(10 * std::log10(kPeakSquared / mse));
}

// The addition is done in long double and rounded to float once, when the new sum is stored.
float Add_Float(float sum, float value) { return static_cast<float>(static_cast<long double>(sum) + value); }

// Integer part of count / total as a percentage.
int32_t Percent_Of(int32_t count, int32_t total) { return Ftol(static_cast<long double>(count) / total * 100.0); }

}  // namespace

void Append_Text(char* text, int32_t capacity, const char* format, ...) {
    if (capacity <= 0) return;
    const void* end = std::memchr(text, '\0', static_cast<size_t>(capacity));
    // A buffer with no terminator inside its capacity has no end to append to and is left as it
    // was.
    if (end == nullptr) return;
    const size_t used = static_cast<size_t>(static_cast<const char*>(end) - text);
    va_list args;
    va_start(args, format);
    // The terminator lies inside the buffer, so at least one byte remains and the result stays
    // terminated. With a capacity of 10 and 7 characters used, 3 bytes are left: two new
    // characters and the zero.
    std::vsnprintf(text + used, static_cast<size_t>(capacity) - used, format, args);
    va_end(args);
}

// The product is formed unsigned because signed overflow would be undefined. Differences taken
// with Wrap_Sub stay right across the wrap as long as they fit in 32 signed bits, about 24 days.
int32_t Calendar_Ms() { return static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)) * 1000u); }

void Measure_Psnr(const EncoderContext* ctx, float* psnr_y, float* psnr_u, float* psnr_v) {
    const FrameStore* source = ctx->currentSource;
    const FrameStore* recon = ctx->currentRecon;
    *psnr_y =
        Plane_Psnr(source->yPlane, recon->yPlane, ctx->geometry.luma_stride, ctx->geometry.width, ctx->geometry.height);
    *psnr_u = Plane_Psnr(source->uPlane, recon->uPlane, ctx->geometry.chroma_stride, ctx->geometry.chroma_width,
                         ctx->geometry.chroma_height);
    *psnr_v = Plane_Psnr(source->vPlane, recon->vPlane, ctx->geometry.chroma_stride, ctx->geometry.chroma_width,
                         ctx->geometry.chroma_height);
}

// Expects frame_number to have moved on by frame_inc since the picture was coded, and subtracts
// that step again. Call it once per picture: each call adds to the PSNR and quantiser sums that
// Report_Summary averages.
void Report_Picture(EncoderContext* ctx, char* text) {
    const int32_t rate = ctx->rc.bit_rate;
    const int32_t fps = ctx->rc.frame_rate;

    // Measured even while stats_text is off, since the summary line in the parameter block also
    // needs the sums.
    if (ctx->psnr_enabled) {
        Measure_Psnr(ctx, &ctx->stats.psnr_y, &ctx->stats.psnr_u, &ctx->stats.psnr_v);
        ctx->stats.psnr_sum_y = Add_Float(ctx->stats.psnr_sum_y, ctx->stats.psnr_y);
        ctx->stats.psnr_sum_u = Add_Float(ctx->stats.psnr_sum_u, ctx->stats.psnr_u);
        ctx->stats.psnr_sum_v = Add_Float(ctx->stats.psnr_sum_v, ctx->stats.psnr_v);
    }

    // Bits the channel has carried away by the end of the reported picture's
    // frame interval; what is left over is the decoding delay.
    const int32_t sent = Wrap_Mul(Wrap_Add(Wrap_Sub(ctx->stats.frame_number, ctx->rc.frame_inc), 1), rate);
    // Dividing the leftover bits by the rate gives seconds. At 64000 bit/s and 30 fps, with
    // frame_number and frame_inc both 3, sent / fps is 2133.3 bits; 20000 coded bits then leave a
    // delay of 0.279. The value goes negative when the channel could have carried more than was
    // coded.
    ctx->stats.delay = static_cast<float>((ctx->stats.total_bits - static_cast<long double>(sent) / fps) / rate);
    if (ctx->stats.delay > ctx->stats.max_delay) ctx->stats.max_delay = ctx->stats.delay;

    // The sum and the sum of squares are enough for the summary to derive mean and deviation
    // without keeping each quantiser.
    ctx->stats.q_total = Wrap_Add(ctx->stats.q_total, ctx->pquant);
    ctx->stats.q_sq_total = Wrap_Add(ctx->stats.q_sq_total, Wrap_Mul(ctx->pquant, ctx->pquant));

    // The running totals above must be updated before this return; only text output follows.
    if (!ctx->stats_text) return;
    const int32_t number = Wrap_Sub(ctx->stats.frame_number, ctx->rc.frame_inc);
    const int32_t bits = ctx->writer.picture_bits;
    const uint32_t bits_per_second = static_cast<uint32_t>(fps) * static_cast<uint32_t>(bits);
    // Rate if every picture were this size: 8192 bits at 30 fps with a frame_inc of 3 give 245760
    // / 3072 = 80 Kb/s.
    const double kbps = static_cast<double>(static_cast<long double>(bits_per_second) /
                                            (static_cast<long double>(ctx->rc.frame_inc) * 1024));
    // Append_Text looks for a terminator, so this both discards the buffer's old contents and
    // gives it a place to start.
    text[0] = '\0';
    if (ctx->psnr_enabled) {
        Append_Text(text, H263_TEXT_BUFFER_SIZE,
                    "[%3d] %s, bits = %5d(%6.2fKb/s), delay = %6.3f, NEXTQ=%2d, PSNR = [%3.2f %3.2f %3.2f]\n",
                    Wrap_Add(ctx->stats.first_frame, number), ctx->stats.picture_label, bits, kbps,
                    static_cast<double>(ctx->stats.delay), ctx->pquant, static_cast<double>(ctx->stats.psnr_y),
                    static_cast<double>(ctx->stats.psnr_u), static_cast<double>(ctx->stats.psnr_v));
    } else {
        Append_Text(text, H263_TEXT_BUFFER_SIZE, "[%3d] %s, bits = %5d(%6.2fKb/s), NEXTQ=%2d\n", number,
                    ctx->stats.picture_label, bits, kbps, ctx->pquant);
    }
}

// Needs end_ms set and the last picture already added to the sums. While stats_text is on, `text`
// must already hold a terminated string, because everything here is appended.
void Report_Summary(EncoderContext* ctx, char* text) {
    EncoderParams* params = ctx->params;
    const int32_t pictures = ctx->picture_count;
    const uint32_t pictures_printed = static_cast<uint32_t>(pictures);
    // The clock counts whole seconds, so a run that starts and ends within the same one has an
    // elapsed time of 0.
    const int32_t elapsed_ms = Wrap_Sub(ctx->stats.end_ms, ctx->stats.start_ms);
    const int32_t frames = ctx->stats.sequence_frames;

    // Divisions by zero here are floating point: they print as inf or nan.
    const double speed = static_cast<double>(static_cast<long double>(pictures) * 1000 / elapsed_ms);
    const double secs = static_cast<double>(static_cast<long double>(elapsed_ms) * 0.001);
    // This is the mean of the per-picture decibel values, not the PSNR of the mean error: pictures
    // at 30 and 40 dB report 35.
    const double psnr_y = static_cast<double>(static_cast<long double>(ctx->stats.psnr_sum_y) / pictures);
    const double psnr_u = static_cast<double>(static_cast<long double>(ctx->stats.psnr_sum_u) / pictures);
    const double psnr_v = static_cast<double>(static_cast<long double>(ctx->stats.psnr_sum_v) / pictures);
    // Multiplying by 1024 before the integer division keeps fractions of a second. 301 frames at
    // 30 fps give 10240, so 655360 total bits come out as 64 KBPS.
    const int32_t sequence_kbits = Wrap_Sub(Wrap_Mul(1024, frames), 1024) / ctx->rc.frame_rate;
    const double kbps = static_cast<double>(static_cast<long double>(ctx->stats.total_bits) / sequence_kbits);

    if (ctx->stats_text) {
        if (ctx->psnr_enabled) {
            Append_Text(text, H263_TEXT_BUFFER_SIZE,
                        "\n%6.3f Frames per second. (%u Frames in %2.3f secs)\n PSNR = [%2.2f %2.2f %2.2f]\n", speed,
                        pictures_printed, secs, psnr_y, psnr_u, psnr_v);
        } else {
            Append_Text(text, H263_TEXT_BUFFER_SIZE, "\n%6.3f Frames per second. (%u Frames in %2.3f secs)\n", speed,
                        pictures_printed, secs);
        }
        // The spread is measured from the picture budget, not from the average picture size.
        const long double bits_std = std::sqrt(static_cast<long double>(ctx->stats.bits_sq_dev) / Wrap_Sub(frames, 1));
        Append_Text(text, H263_TEXT_BUFFER_SIZE, " The avarage bitrate is %6.3f KBPS, STD = %6.3f \n", kbps,
                    static_cast<double>(bits_std));
        Append_Text(text, H263_TEXT_BUFFER_SIZE, " The Maximal decoding delay assuming bandwith of %d is: %6.3f Sec\n",
                    ctx->rc.bit_rate, static_cast<double>(ctx->stats.max_delay));
        const long double q_mean = static_cast<long double>(ctx->stats.q_total) / pictures;
        // Variance as the mean of the squares minus the square of the mean. Quantisers 10 and 14
        // give 296 / 2 - 576 / 4 = 4, a deviation of 2.
        const long double q_var = static_cast<long double>(ctx->stats.q_sq_total) / pictures -
                                  static_cast<long double>(ctx->stats.q_total) * ctx->stats.q_total /
                                      (static_cast<long double>(pictures) * pictures);
        Append_Text(text, H263_TEXT_BUFFER_SIZE, " The Avarage Q is %6.3f STDis: %6.3f \n\n",
                    static_cast<double>(q_mean), static_cast<double>(std::sqrt(q_var)));
    }

    if (ctx->psnr_enabled) {
        std::snprintf(params->speed_text, H263_PARAMS_TEXT_SIZE,
                      "%6.3f Frames per second. (%u Frames in %2.3f secs), PSNR = [%2.2f %2.2f %2.2f] ", speed,
                      pictures_printed, secs, psnr_y, psnr_u, psnr_v);
    } else {
        std::snprintf(params->speed_text, H263_PARAMS_TEXT_SIZE, "%6.3f Frames per second. (%u Frames in %2.3f secs)",
                      speed, pictures_printed, secs);
    }
    std::snprintf(params->bitrate_text, H263_PARAMS_TEXT_SIZE, "The avarage bitrate is: %6.3f KBPS", kbps);

    // The macroblock percentages appear only in `text`; the parameter block has no copy of them.
    if (!ctx->stats_text) return;
    // Macroblocks of every picture but the first, the intra one.
    const int32_t inter_mbs = Wrap_Mul(Wrap_Sub(pictures, 1), Wrap_Mul(ctx->geometry.mb_rows, ctx->geometry.mb_cols));
    // Eleven QCIF pictures give 10 * 99 = 990 macroblocks, so 496 skipped ones print as 50, the
    // fraction being dropped.
    Append_Text(text, H263_TEXT_BUFFER_SIZE, "Percent of immediate 0,0 MVs:  %d,\n",
                Percent_Of(ctx->stats.skipped_mbs, inter_mbs));
    // Skipped macroblocks count as uncoded too, so both counters are added.
    Append_Text(text, H263_TEXT_BUFFER_SIZE, "Percent of uncoded macroblocks:  %d,\n",
                Percent_Of(Wrap_Add(ctx->stats.skipped_mbs, ctx->stats.zero_mv_uncoded_mbs), inter_mbs));
    Append_Text(text, H263_TEXT_BUFFER_SIZE, "Number and Percent of intra macroblocks:  %d,  %d\n",
                ctx->stats.intra_mbs, Percent_Of(ctx->stats.intra_mbs, inter_mbs));
    Append_Text(text, H263_TEXT_BUFFER_SIZE, "Percent of nomode savings:  %d,\n",
                Percent_Of(ctx->stats.nomode_savings, inter_mbs));
}

// Steps frame_number forward first, so that the subtraction in Report_Picture lands on the last
// coded picture. The picture report must precede the summary: it completes the sums and starts the
// text that the summary extends.
void Report_Close(EncoderContext* ctx, char* text) {
    ctx->stats.frame_number = Wrap_Add(ctx->stats.frame_number, ctx->rc.frame_inc);
    // Read before any reporting, so the time spent measuring PSNR and formatting text stays out of
    // the speed figure.
    ctx->stats.end_ms = Calendar_Ms();
    if (ctx->picture_count == 0) {
        // Nothing was coded: no picture to report, and the run never started
        // its clock, so it took no time.
        ctx->stats.start_ms = ctx->stats.end_ms;
        // Report_Picture does not run on this path, so the buffer needs an empty string here for
        // the summary to append to.
        if (ctx->stats_text) text[0] = '\0';
    } else {
        if (ctx->psnr_enabled) Pad_Reference_Frame(ctx);
        Report_Picture(ctx, text);
    }
    Report_Summary(ctx, text);
}
