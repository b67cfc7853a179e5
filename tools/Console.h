// What h263enc shows on standard error: the progress line, updated in place
// on a terminal, and the summary at the end of a run.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    // total: input frames expected, -1 when unknown; frame_rate in frames per
    // second of the input. Nothing is shown unless enabled.
    Progress(bool enabled, int64_t total, int32_t frame_rate);
    // frames: input frames consumed so far (coded or left out).
    void Update(int64_t frames, int64_t bytes);
    // Clears the line before other output.
    void Finish();
    double Seconds() const;

private:
    bool enabled_;
    bool shown_ = false;
    int64_t total_;
    int32_t frame_rate_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_update_;
};

// kbit/s (1 kbit = 1024 bits, as the --bitrate option counts) of bytes
// spanning the given number of input frames.
double Kbit_Per_Second(int64_t bytes, int64_t frames, int32_t frame_rate);

struct RunSummary {
    std::string output_name;
    int64_t frames = 0;  // input frames consumed
    int64_t pictures = 0;
    int64_t intra_pictures = 0;
    int64_t bytes = 0;
    int32_t frame_rate = 0;
    bool has_psnr = false;
    double psnr[3] = {0, 0, 0};  // averages over the coded pictures
    double seconds = 0;
};

void Print_Summary(const RunSummary& summary);
