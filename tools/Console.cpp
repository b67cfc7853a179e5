// Progress line and end-of-run summary of h263enc.
#include "Console.h"

#include <cstdio>

namespace {

// Redrawing more often than this only costs time.
constexpr std::chrono::milliseconds kRedrawInterval(100);

}  // namespace

// The time base is the length of the video, frames divided by rate, not the time spent encoding.
// For example, 50000 bytes over 50 frames at 25 fps are 400 kbit in 2 s, so 200 kbit/s. No frames
// or an unknown rate gives 0, which avoids dividing by zero.
double Kbit_Per_Second(int64_t bytes, int64_t frames, const Rational& frame_rate) {
    if (frames <= 0 || !frame_rate.Known()) return 0.0;
    const double seconds = static_cast<double>(frames) / frame_rate.Value();
    return static_cast<double>(bytes) * 8.0 / 1000.0 / seconds;
}

// Setting last_update_ one interval before start_ lets the first Update draw at once. It reads
// start_, so start_ must stay declared before it in the class.
Progress::Progress(bool enabled, int64_t total, const Rational& frame_rate)
    : enabled_(enabled), total_(total), frame_rate_(frame_rate), start_(std::chrono::steady_clock::now()),
      last_update_(start_ - kRedrawInterval) {}

double Progress::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Update(int64_t frames, int64_t bytes) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The final frame gets past the redraw limit, so the line ends on the full count. With a total
    // of -1 no frame counts as last.
    const bool last = total_ > 0 && frames >= total_;
    if (!last && now - last_update_ < kRedrawInterval) return;
    last_update_ = now;

    const double seconds = Seconds();
    const double fps = seconds > 0 ? frames / seconds : 0.0;
    char line[160];
    // The carriage return redraws in place, and length is the offset where the next piece is
    // appended.
    int length = total_ > 0 ? std::snprintf(line, sizeof line, "\rframe %lld/%lld", static_cast<long long>(frames),
                                            static_cast<long long>(total_))
                            : std::snprintf(line, sizeof line, "\rframe %lld", static_cast<long long>(frames));
    length += std::snprintf(line + length, sizeof line - length, ", %.1f fps, %.2f kbit/s", fps,
                            Kbit_Per_Second(bytes, frames, frame_rate_));
    if (total_ > 0 && fps > 0) {
        // Remaining frames at the average speed so far, rounded to whole seconds: 250 frames left
        // at 2 fps are 125 s, shown as 2:05.
        const long long eta = static_cast<long long>((total_ - frames) / fps + 0.5);
        length += std::snprintf(line + length, sizeof line - length, ", ETA %lld:%02lld", eta / 60, eta % 60);
    }
    // Trailing blanks overwrite what a longer earlier line left.
    std::fprintf(stderr, "%s    ", line);
    std::fflush(stderr);
    shown_ = true;
}

// Does nothing unless a line is showing, so a second call adds no blank line.
void Progress::Finish() {
    if (!shown_) return;
    std::fputs("\n", stderr);
    shown_ = false;
}

void Progress::Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
    // Moves the last redraw back by one interval, so the next Update redraws without waiting.
    last_update_ -= kRedrawInterval;
}

void Print_Summary(const RunSummary& s) {
    std::fprintf(stderr, "encoded %lld frames into %s: %lld pictures (%lld intra, %lld inter), %lld bytes\n",
                 static_cast<long long>(s.frames), s.output_name.c_str(), static_cast<long long>(s.pictures),
                 static_cast<long long>(s.intra_pictures), static_cast<long long>(s.pictures - s.intra_pictures),
                 static_cast<long long>(s.bytes));
    std::fprintf(stderr, "average bit rate %.2f kbit/s at %s fps", Kbit_Per_Second(s.bytes, s.frames, s.frame_rate),
                 Rate_Text(s.frame_rate).c_str());
    if (s.has_psnr) {
        std::fprintf(stderr, ", average PSNR Y %.2f dB, U %.2f dB, V %.2f dB", s.psnr[0], s.psnr[1], s.psnr[2]);
    }
    // Encoding speed in wall-clock time, unlike the bit rate above, which is measured over the
    // video's own duration.
    const double fps = s.seconds > 0 ? s.frames / s.seconds : 0.0;
    std::fprintf(stderr, "\nencoding took %.2f s, %.1f frames per second\n", s.seconds, fps);
}
