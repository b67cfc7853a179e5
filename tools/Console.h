// What h263enc shows on standard error: the progress line, updated in place
// on a terminal, and the summary at the end of a run.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "Numbers.h"

class Progress {
public:
    // total: input frames expected, -1 when unknown; frame_rate: the
    // input's. Nothing is shown unless enabled.
    Progress(bool enabled, int64_t total, const Rational& frame_rate);
    // frames: input frames consumed so far (coded or left out).
    void Update(int64_t frames, int64_t bytes);
    // Ends the line before other output.
    void Finish();
    // Erases the line, to be drawn again at the next update, before other
    // text goes to the same terminal.
    void Clear();
    double Seconds() const;

private:
    bool enabled_;
    bool shown_ = false;
    int64_t total_;
    Rational frame_rate_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_update_;
};

// kbit/s (1000 bit/s, as --bitrate counts) of bytes spanning the given
// number of input frames.
double Kbit_Per_Second(int64_t bytes, int64_t frames, const Rational& frame_rate);

struct RunSummary {
    std::string output_name;
    int64_t frames = 0;  // input frames consumed
    int64_t pictures = 0;
    int64_t intra_pictures = 0;
    int64_t bytes = 0;
    Rational frame_rate;
    bool has_psnr = false;
    double psnr[3] = {0, 0, 0};  // averages over the coded pictures
    double seconds = 0;
};

void Print_Summary(const RunSummary& summary);
