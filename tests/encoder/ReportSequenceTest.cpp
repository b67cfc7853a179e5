// The statistics text of whole runs through the public functions, checked
// line by line against values recomputed here from the coded pictures,
// the sources and the reconstructions; and the bounds of every text buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "encoder/EncoderContext.h"
#include "api/HandleTable.h"
#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

constexpr char kGuard = 0x5A;
constexpr int32_t kGuardBytes = 64;
constexpr int32_t kQcifMbs = 99;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// 32-bit wrap-around of a wider result, as the encoder's counters wrap.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

float Rc_Factor(const EncoderParams& p) {
    float f;
    std::memcpy(&f, &p.rc_factor, sizeof f);
    return f;
}

// A text buffer of the documented size followed by guard bytes, all set to
// the guard pattern before every call.
struct GuardedText {
    char bytes[H263_TEXT_BUFFER_SIZE + kGuardBytes];
    void Reset() { std::memset(bytes, kGuard, sizeof bytes); }
    bool Untouched() const {
        for (char c : bytes)
            if (c != kGuard) return false;
        return true;
    }
    bool Guard_Intact() const {
        for (int32_t i = H263_TEXT_BUFFER_SIZE; i < H263_TEXT_BUFFER_SIZE + kGuardBytes; ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
    // The string written, or "<unterminated>" when no zero lies in bounds.
    std::string Text() const {
        const void* end = std::memchr(bytes, '\0', H263_TEXT_BUFFER_SIZE);
        return end ? std::string(bytes) : std::string("<unterminated>");
    }
};

// What each frame call of a run left behind, read through the public
// functions and the coded bytes; the encoder's own fields are read only
// where nothing outside it shows them (sad_threshold, macroblock counters).
struct CodedPicture {
    int32_t frame_number;  // sum of the earlier frame steps
    int32_t bits;          // bytes written x 8
    bool intra;            // picture coding type bit of PTYPE
    int32_t pquant;        // PQUANT of the header
    int32_t frame_inc;     // frames dropped after the call + 1
    int32_t sad_threshold;
    float psnr[3];
    std::string text;      // the call's text buffer
    bool text_untouched;
    bool guard_intact;
};

struct ReportRun {
    EncoderParams params;  // kept alive until close: the summary lands in it
    std::vector<CodedPicture> pictures;
    std::string close_text;
    bool close_untouched = false, close_guard_intact = false;
    int32_t skipped_mbs = 0, zero_mv_uncoded_mbs = 0, intra_mbs = 0, nomode_savings = 0;
    char label_before_close[10] = {};
};

uint32_t Read_Bits(const uint8_t* data, int32_t pos, int32_t count) {
    uint32_t value = 0;
    for (int32_t i = pos; i < pos + count; ++i) value = (value << 1) | ((data[i >> 3] >> (7 - (i & 7))) & 1);
    return value;
}

float Psnr_Of(const uint8_t* a, const uint8_t* b, int32_t samples) {
    uint64_t sse = 0;
    for (int32_t i = 0; i < samples; ++i) sse += static_cast<uint64_t>((a[i] - b[i]) * (a[i] - b[i]));
    const long double mse = static_cast<long double>(sse) / samples;
    if (mse == 0) return 99.99f;
    return static_cast<float>(10 * std::log10(65025.0L / mse));
}

// Codes QCIF frames until `calls` pictures are coded or the frames run out,
// then closes. With follow_pace the frames the encoder reports as dropped
// are left out, otherwise every frame is given in turn.
void Run_Sequence(ReportRun* run, const std::vector<std::vector<uint8_t>>& frames, int32_t calls,
                  bool follow_pace = true) {
    const H263Handle h = H263InitEncoder(&run->params);
    ASSERT_NE(h, 0u);
    const EncoderContext* ctx = Handle_Lookup(h);
    const int32_t luma = ctx->geometry.width * ctx->geometry.height;
    std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(h));
    GuardedText text;
    size_t next = 0;
    uint32_t frame_number = 0;
    while (next < frames.size() && static_cast<int32_t>(run->pictures.size()) < calls) {
        CodedPicture pic{};
        int32_t count = 0;
        text.Reset();
        H263EncodeFrame(frames[next].data(), out.data(), &count, text.bytes, h);
        pic.frame_number = static_cast<int32_t>(frame_number);
        pic.bits = count * 8;
        pic.intra = Read_Bits(out.data(), 38, 1) == 0;
        pic.pquant = static_cast<int32_t>(Read_Bits(out.data(), 43, 5));
        pic.frame_inc = H263getFramesDropped(h) + 1;
        pic.sad_threshold = ctx->search.sad_threshold;
        const std::vector<uint8_t> recon = Picture_To_Frame(*ctx->currentRecon, *ctx);
        const uint8_t* src = frames[next].data();
        pic.psnr[0] = Psnr_Of(src, recon.data(), luma);
        pic.psnr[1] = Psnr_Of(src + luma, recon.data() + luma, luma / 4);
        pic.psnr[2] = Psnr_Of(src + luma * 5 / 4, recon.data() + luma * 5 / 4, luma / 4);
        pic.text_untouched = text.Untouched();
        pic.guard_intact = text.Guard_Intact();
        pic.text = text.Text();
        run->pictures.push_back(pic);
        frame_number += static_cast<uint32_t>(pic.frame_inc);
        next += follow_pace ? static_cast<size_t>(pic.frame_inc) : 1;
    }
    run->skipped_mbs = ctx->stats.skipped_mbs;
    run->zero_mv_uncoded_mbs = ctx->stats.zero_mv_uncoded_mbs;
    run->intra_mbs = ctx->stats.intra_mbs;
    run->nomode_savings = ctx->stats.nomode_savings;
    std::memcpy(run->label_before_close, ctx->stats.picture_label, sizeof run->label_before_close);
    text.Reset();
    H263CloseEncoder(text.bytes, h);
    run->close_untouched = text.Untouched();
    run->close_guard_intact = text.Guard_Intact();
    run->close_text = text.Text();
}

// The quantiser that rate control chooses after picture k: what the next
// header carries, or, after the last picture, what the rule gives.
int32_t Next_Q(const ReportRun& run, size_t k) {
    if (k + 1 < run.pictures.size()) return run.pictures[k + 1].pquant;
    const EncoderParams& p = run.params;
    if (p.rate_control != 2) return p.initial_q;
    const CodedPicture& pic = run.pictures[k];
    int32_t q = p.initial_q;
    if (!pic.intra) {
        const int32_t budget = p.bit_rate_kbps * 1024 / p.target_frame_rate;
        const float ratio = static_cast<float>(static_cast<long double>(pic.bits - budget) / Rc_Factor(p) / budget);
        q = static_cast<int32_t>((ratio + 1.0L) * pic.pquant);
    }
    return q < p.min_q ? p.min_q : q > p.max_q ? p.max_q : q;
}

// Everything the summary is computed from.
struct SummaryInputs {
    bool stats = true, psnr = false;
    int32_t pictures = 0, elapsed_ms = 0, sequence_frames = 0, frame_rate = 0, bit_rate = 0, total_bits = 0;
    float bits_sq_dev = 0, max_delay = 0;
    int32_t q_total = 0, q_sq_total = 0;
    float psnr_sum[3] = {0, 0, 0};
    int32_t mbs_per_picture = 0, skipped = 0, zero_mv_uncoded = 0, intra = 0, nomode = 0;
};

struct SummaryTexts {
    std::string text, speed_text, bitrate_text;
};

int32_t Percent(int32_t count, int32_t total) {
    const long double p = static_cast<long double>(count) / total * 100.0;
    return p != p ? 0 : static_cast<int32_t>(p);  // 0/0 (one picture only) reads as 0
}

SummaryTexts Expected_Summary(const SummaryInputs& s) {
    const long double n = s.pictures;
    const double fps = static_cast<double>(n * 1000 / s.elapsed_ms);
    const double secs = static_cast<double>(s.elapsed_ms * 0.001L);
    double avg[3];
    for (int p = 0; p < 3; ++p) avg[p] = static_cast<double>(s.psnr_sum[p] / n);
    const int32_t d = Wrap(int64_t{1024} * s.sequence_frames - 1024) / s.frame_rate;
    const double kbps = static_cast<double>(static_cast<long double>(s.total_bits) / d);
    const std::string speed = Format("%6.3f Frames per second. (%u Frames in %2.3f secs)", fps,
                                     static_cast<uint32_t>(s.pictures), secs);
    const std::string averages = Format("PSNR = [%2.2f %2.2f %2.2f]", avg[0], avg[1], avg[2]);

    SummaryTexts out;
    out.speed_text = s.psnr ? speed + ", " + averages + " " : speed;
    out.bitrate_text = Format("The avarage bitrate is: %6.3f KBPS", kbps);
    if (!s.stats) return out;
    out.text = "\n" + speed + "\n" + (s.psnr ? " " + averages + "\n" : "");
    out.text += Format(" The avarage bitrate is %6.3f KBPS, STD = %6.3f \n", kbps,
                       static_cast<double>(std::sqrt(static_cast<long double>(s.bits_sq_dev) / (s.sequence_frames - 1))));
    out.text += Format(" The Maximal decoding delay assuming bandwith of %d is: %6.3f Sec\n", s.bit_rate,
                       static_cast<double>(s.max_delay));
    const long double q_mean = s.q_total / n;
    const long double q_var = s.q_sq_total / n - static_cast<long double>(s.q_total) * s.q_total / (n * n);
    out.text += Format(" The Avarage Q is %6.3f STDis: %6.3f \n\n", static_cast<double>(q_mean),
                       static_cast<double>(std::sqrt(q_var)));
    const int32_t t = (s.pictures - 1) * s.mbs_per_picture;
    out.text += Format("Percent of immediate 0,0 MVs:  %d,\n", Percent(s.skipped, t));
    out.text += Format("Percent of uncoded macroblocks:  %d,\n", Percent(s.skipped + s.zero_mv_uncoded, t));
    out.text += Format("Number and Percent of intra macroblocks:  %d,  %d\n", s.intra, Percent(s.intra, t));
    out.text += Format("Percent of nomode savings:  %d,\n", Percent(s.nomode, t));
    return out;
}

// The run time printed in a summary line, in milliseconds; -1 when absent.
int32_t Printed_Elapsed_Ms(const std::string& text) {
    std::smatch m;
    static const std::regex secs(R"(Frames in +([0-9]+)\.([0-9]{3}) secs)");
    if (!std::regex_search(text, m, secs)) return -1;
    return std::stoi(m[1]) * 1000 + std::stoi(m[2]);
}

// Replays the statistics over the coded pictures: every call's expected
// text, the close text and the parameter block's lines.
struct ExpectedRun {
    std::vector<std::string> call_text;
    std::string close_text, speed_text, bitrate_text;
};

ExpectedRun Expected_Texts(const ReportRun& run, int32_t elapsed_ms) {
    const EncoderParams& p = run.params;
    const int32_t rate = p.bit_rate_kbps * 1024, fps = p.frame_rate;
    const int32_t budget = p.rate_control == 2 ? rate / p.target_frame_rate : 0;
    SummaryInputs s;
    s.stats = p.stats_text != 0;
    s.psnr = p.psnr_enabled != 0;
    s.pictures = static_cast<int32_t>(run.pictures.size());
    s.elapsed_ms = elapsed_ms;
    s.sequence_frames = Wrap(int64_t{p.last_frame} - p.first_frame);
    s.frame_rate = fps;
    s.bit_rate = rate;
    s.mbs_per_picture = kQcifMbs;
    s.skipped = run.skipped_mbs;
    s.zero_mv_uncoded = run.zero_mv_uncoded_mbs;
    s.intra = run.intra_mbs;
    s.nomode = run.nomode_savings;

    ExpectedRun e;
    e.call_text.push_back("");
    for (size_t k = 0; k < run.pictures.size(); ++k) {
        const CodedPicture& pic = run.pictures[k];
        const int32_t next_q = Next_Q(run, k);
        s.total_bits += pic.bits;
        if (k > 0) {
            const uint32_t miss = static_cast<uint32_t>(pic.bits - budget);
            s.bits_sq_dev = static_cast<float>(static_cast<long double>(s.bits_sq_dev) + miss * miss);
        }
        // The line of picture k, made by the next call or at close.
        const int32_t sent = static_cast<int32_t>(static_cast<uint32_t>(pic.frame_number + 1) * static_cast<uint32_t>(rate));
        const float delay = static_cast<float>((s.total_bits - static_cast<long double>(sent) / fps) / rate);
        if (delay > s.max_delay) s.max_delay = delay;
        s.q_total += next_q;
        s.q_sq_total += next_q * next_q;
        const double kbps = static_cast<double>(static_cast<long double>(static_cast<uint32_t>(fps) * static_cast<uint32_t>(pic.bits)) /
                                                (pic.frame_inc * 1024.0L));
        const char* label = pic.intra ? "INTRA" : "INTER";
        std::string line;
        if (s.psnr) {
            for (int c = 0; c < 3; ++c) s.psnr_sum[c] = static_cast<float>(static_cast<long double>(s.psnr_sum[c]) + pic.psnr[c]);
            line = Format("[%3d] %s, bits = %5d(%6.2fKb/s), delay = %6.3f, NEXTQ=%2d, PSNR = [%3.2f %3.2f %3.2f]\n",
                          Wrap(int64_t{p.first_frame} + pic.frame_number), label, pic.bits, kbps, static_cast<double>(delay), next_q,
                          static_cast<double>(pic.psnr[0]), static_cast<double>(pic.psnr[1]),
                          static_cast<double>(pic.psnr[2]));
        } else {
            line = Format("[%3d] %s, bits = %5d(%6.2fKb/s), NEXTQ=%2d\n", pic.frame_number, label, pic.bits, kbps,
                          next_q);
        }
        if (!s.stats) line.clear();
        if (k + 1 < run.pictures.size()) {
            const CodedPicture& later = run.pictures[k + 1];
            std::string rc_line;
            if (s.stats && p.rate_control == 2 && !later.intra)
                rc_line = Format("\nframe number =%4d, bits=%6d, Q=%4d, frame_inc=%4d, sad_threshold=%4d\n",
                                 static_cast<int32_t>(k + 2), later.bits, Next_Q(run, k + 1), later.frame_inc,
                                 later.sad_threshold);
            e.call_text.push_back(line + rc_line);
        } else {
            e.close_text = line;
        }
    }
    const SummaryTexts summary = Expected_Summary(s);
    e.close_text += summary.text;
    e.speed_text = summary.speed_text;
    e.bitrate_text = summary.bitrate_text;
    return e;
}

const std::vector<std::vector<uint8_t>>& Foreman_Qcif() {
    static const std::vector<std::vector<uint8_t>> frames = Clip_For_Format(1, 30);
    return frames;
}

void Expect_Run_Texts(const ReportRun& run, const std::string& name) {
    ASSERT_FALSE(run.pictures.empty()) << name;
    const int32_t elapsed = Printed_Elapsed_Ms(std::string(run.params.speed_text));
    ASSERT_GE(elapsed, 0) << run.params.speed_text;
    EXPECT_EQ(elapsed % 1000, 0) << "calendar seconds";
    const ExpectedRun e = Expected_Texts(run, elapsed);
    for (size_t k = 0; k < run.pictures.size(); ++k) {
        const CodedPicture& pic = run.pictures[k];
        EXPECT_TRUE(pic.guard_intact) << name << " call " << k;
        if (k == 0 || !run.params.stats_text)
            EXPECT_TRUE(pic.text_untouched) << name << " call " << k;
        else
            EXPECT_EQ(pic.text, e.call_text[k]) << name << " call " << k;
    }
    EXPECT_TRUE(run.close_guard_intact) << name;
    if (run.params.stats_text)
        EXPECT_EQ(run.close_text, e.close_text) << name;
    else
        EXPECT_TRUE(run.close_untouched) << name;
    EXPECT_EQ(std::string(run.params.speed_text), e.speed_text) << name;
    EXPECT_EQ(std::string(run.params.bitrate_text), e.bitrate_text) << name;
}

// One run's settings; every other parameter as the Java bridge passes it.
struct RunCase {
    const char* name;
    int32_t rc_mode, psnr, stats, key_frame_interval, frame_skip, bit_rate_kbps, frame_rate, target_frame_rate;
    int32_t first_frame, last_frame;
};

EncoderParams Params_Of(const RunCase& c) {
    EncoderParams p = Default_Params(1);
    p.rate_control = c.rc_mode;
    p.psnr_enabled = c.psnr;
    p.stats_text = c.stats;
    p.key_frame_interval = c.key_frame_interval;
    p.frame_skip = c.frame_skip;
    p.bit_rate_kbps = c.bit_rate_kbps;
    p.frame_rate = c.frame_rate;
    p.target_frame_rate = c.target_frame_rate;
    p.first_frame = c.first_frame;
    p.last_frame = c.last_frame;
    return p;
}

TEST(ReportSequence, EveryLineOfForemanRuns) {
    // name, rc_mode, psnr, stats, key-frame interval, frame skip, kbit/s,
    // frame rate, target frame rate, first and last frame
    const RunCase cases[] = {
        {"fixed Q", 0, 0, 1, 3, 0, 20, 30, 30, 0, 29},
        {"fixed Q, PSNR, skip 1", 0, 1, 1, 4, 1, 20, 30, 30, 20, 49},
        {"mode 2", 2, 0, 1, 5, 0, 64, 30, 30, 0, 29},
        {"mode 2, PSNR", 2, 1, 1, 3, 0, 64, 30, 30, 7, 36},
        // No text at all, not even a terminating zero, while the parameter
        // block's lines are still written.
        {"mode 2, PSNR, text off", 2, 1, 0, 3, 0, 64, 30, 30, 7, 36},
    };
    for (const RunCase& c : cases) {
        ReportRun run;
        run.params = Params_Of(c);
        Run_Sequence(&run, Foreman_Qcif(), 10);
        EXPECT_STREQ(run.label_before_close, c.stats ? (run.pictures.back().intra ? "INTRA" : "INTER") : "")
            << c.name;

        ASSERT_GE(run.pictures.size(), 8u) << c.name;
        bool dropped = false;
        for (size_t k = 0; k < run.pictures.size(); ++k) {
            const CodedPicture& pic = run.pictures[k];
            EXPECT_EQ(pic.intra, k % c.key_frame_interval == 0) << c.name << " picture " << k;
            // The rule that gives the last picture's NEXTQ agrees with every
            // header it can be compared with.
            if (k + 1 < run.pictures.size()) {
                ReportRun last_only = run;
                last_only.pictures.resize(k + 1);
                EXPECT_EQ(Next_Q(last_only, k), run.pictures[k + 1].pquant) << c.name << " picture " << k;
            }
            if (pic.frame_inc != c.frame_skip + 1) dropped = true;
        }
        EXPECT_EQ(dropped, c.rc_mode == 2) << c.name;
        Expect_Run_Texts(run, c.name);
    }
}

// Extreme but valid parameters: the texts stay exact and within their
// buffers (the caller's 1000 characters, the parameter block's 500).
TEST(ReportSequence, TextsStayExactAndInBoundsAtExtremes) {
    struct Case {
        RunCase run;
        bool follow_pace;
    };
    const Case cases[] = {
        {{"numbers wrap past INT32_MAX", 2, 1, 1, 3, 0, 64, 30, 30, INT32_MAX - 3, INT32_MAX}, true},
        {{"one-frame sequence: D is 0", 0, 1, 1, 3, 0, 20, 30, 30, INT32_MIN, INT32_MIN + 1}, true},
        {{"largest rate, one frame a second", 2, 1, 1, 3, 0, INT32_MAX / 3072, 1, 1, 0, 29}, true},
        {{"smallest rate, 1 bit drained a frame", 2, 1, 1, 3, 0, 1, 1024, 1, 0, 29}, false},
        {{"largest frame rate", 0, 1, 1, 3, 0, 20, INT32_MAX, 1, 0, 29}, true},
        {{"frame numbers wrap", 0, 0, 1, 3, 1000000000, 20, 30, 30, 0, 29}, false},
    };
    for (const Case& test : cases) {
        const RunCase& c = test.run;
        ReportRun run;
        run.params = Params_Of(c);
        std::memset(run.params.speed_text, kGuard, sizeof run.params.speed_text);
        std::memset(run.params.bitrate_text, kGuard, sizeof run.params.bitrate_text);
        EncoderParams settings = run.params;
        Run_Sequence(&run, Foreman_Qcif(), 5, test.follow_pace);
        ASSERT_EQ(run.pictures.size(), 5u) << c.name;
        Expect_Run_Texts(run, c.name);

        // Nothing past the string in either text area, nor in the settings.
        for (const char* area : {run.params.speed_text, run.params.bitrate_text}) {
            const size_t length = strnlen(area, H263_PARAMS_TEXT_SIZE);
            ASSERT_LT(length, static_cast<size_t>(H263_PARAMS_TEXT_SIZE)) << c.name;
            for (size_t i = length + 1; i < H263_PARAMS_TEXT_SIZE; ++i) ASSERT_EQ(area[i], kGuard) << c.name;
        }
        EXPECT_EQ(std::memcmp(&run.params.rate_control, &settings.rate_control,
                              sizeof settings - offsetof(EncoderParams, rate_control)),
                  0)
            << c.name;
    }
}

// Closing before any frame, or after one frame within the same second:
// the divisions by zero print as the C library prints them.
TEST(ReportSequence, DegenerateRunsCloseWithUndefinedValues) {
    for (int32_t psnr : {0, 1}) {
        EncoderParams params = Default_Params(1);
        params.psnr_enabled = psnr;
        const H263Handle h = H263InitEncoder(&params);
        ASSERT_NE(h, 0u);
        GuardedText text;
        text.Reset();
        H263CloseEncoder(text.bytes, h);
        // The run never started: no picture, 0 frames of sequence, 0 ms.
        SummaryInputs s;
        s.psnr = psnr != 0;
        s.frame_rate = params.frame_rate;
        s.bit_rate = params.bit_rate_kbps * 1024;
        s.mbs_per_picture = kQcifMbs;
        const SummaryTexts e = Expected_Summary(s);
        EXPECT_EQ(text.Text(), e.text) << psnr;
        EXPECT_TRUE(text.Guard_Intact());
        EXPECT_EQ(std::string(params.speed_text), e.speed_text);
        EXPECT_EQ(std::string(params.bitrate_text), e.bitrate_text);
        EXPECT_NE(e.speed_text.find("nan Frames per second. (0 Frames in 0.000 secs)"), std::string::npos);
    }

    // One picture, sequence of one frame: fps, average bit rate and its
    // deviation divide by zero, the percentages have no macroblocks.
    ReportRun run;
    for (int32_t attempt = 0; attempt < 3; ++attempt) {
        run = ReportRun();
        run.params = Default_Params(1);
        run.params.psnr_enabled = 1;
        run.params.key_frame_interval = 1;
        run.params.last_frame = 1;
        Run_Sequence(&run, Foreman_Qcif(), 1);
        if (Printed_Elapsed_Ms(run.params.speed_text) == 0) break;  // not across a second
    }
    ASSERT_EQ(Printed_Elapsed_Ms(run.params.speed_text), 0);
    Expect_Run_Texts(run, "one picture");
    EXPECT_NE(run.close_text.find("   inf Frames per second. (1 Frames in 0.000 secs)"), std::string::npos)
        << run.close_text;
    EXPECT_NE(run.close_text.find(" The avarage bitrate is    inf KBPS"), std::string::npos) << run.close_text;
}

// The bit total is a 32-bit counter that wraps, as the summary reads it.
TEST(ReportSequence, BitTotalWrapsAround) {
    EncoderParams params = Default_Params(1);
    const H263Handle h = H263InitEncoder(&params);
    ASSERT_NE(h, 0u);
    EncoderContext* ctx = Handle_Lookup(h);
    const std::vector<std::vector<uint8_t>>& frames = Foreman_Qcif();
    std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(h));
    char text[H263_TEXT_BUFFER_SIZE];
    int32_t count = 0;
    H263EncodeFrame(frames[0].data(), out.data(), &count, text, h);
    ctx->stats.total_bits = INT32_MAX;
    H263EncodeFrame(frames[1].data(), out.data(), &count, text, h);
    EXPECT_EQ(ctx->stats.total_bits, Wrap(int64_t{INT32_MAX} + count * 8));
    H263CloseEncoder(text, h);
}

}  // namespace
