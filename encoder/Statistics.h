// PSNR, per-picture report lines and the end-of-run summary.
#pragma once
#include <cstdint>

struct EncoderContext;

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
