// PSNR, per-picture report lines and the end-of-run summary.
#pragma once
#include <cstdint>

struct EncoderContext;

// What the run has coded so far, for the per-picture lines and the summary.
struct RunStatistics {
    int32_t frame_number;  // of the picture being coded, from first_frame on; wraps at 32 bits
    int32_t first_frame;
    int32_t last_frame;
    int32_t sequence_frames;  // last_frame - first_frame
    int32_t start_ms;
    int32_t end_ms;
    int32_t total_bits;
    float bits_sq_dev;  // squared misses of the picture budget
    int32_t q_total;
    int32_t q_sq_total;
    char picture_label[10];  // "INTRA" or "INTER"
    float psnr_y;
    float psnr_u;
    float psnr_v;
    float psnr_sum_y;
    float psnr_sum_u;
    float psnr_sum_v;
    float delay;  // seconds
    float max_delay;

    // Macroblocks of inter pictures.
    int32_t skipped_mbs;          // ended by the early exit
    int32_t zero_mv_uncoded_mbs;  // coded without blocks at the zero vector
    int32_t intra_mbs;
    int32_t nomode_savings;  // decided inter without the activity
};

void Measure_Psnr(const EncoderContext* ctx, float* psnr_y, float* psnr_u, float* psnr_v);
// Writes the line of the picture coded last from the first character of
// `text` (H263_TEXT_BUFFER_SIZE characters at most) while stats_text is on.
void Report_Picture(EncoderContext* ctx, char* text);
// Appends the summary to `text` while stats_text is on; always writes the
// two summary lines into the parameter block's text areas.
void Report_Summary(EncoderContext* ctx, char* text);
// The closing statistics: the last picture's report, the summary, and the
// two summary lines in the caller's parameter block.
void Report_Close(EncoderContext* ctx, char* text);

// Calendar time in whole seconds times 1000, wrapping at 32 bits.
int32_t Calendar_Ms();

// Appends printf-style text at the end of the string in `text`, never
// writing past `capacity` characters (terminating zero included); a line
// that does not fit is cut.
void Append_Text(char* text, int32_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
