// h263enc: encodes raw yuv420p or YUV4MPEG2 video into a raw H.263 stream
// through the public C interface of libvxh263enc.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Console.h"
#include "FrameReader.h"
#include "Options.h"
#include "OutputFile.h"
#include "PictureLog.h"
#include "vxh263enc.h"

namespace {

constexpr int32_t kDefaultFrameRate = 30;
// Frame range the Java bridge declares (0 to 9999) when the length of the
// input cannot be known in advance.
constexpr int64_t kUnknownLengthFrames = 10000;
constexpr uint32_t kRateControlFactor = 0x40000000;  // the 32-bit float 2.0

int Fail(const std::string& message) {
    std::fprintf(stderr, "h263enc: %s\n", message.c_str());
    return 1;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "h263enc: warning: %s\n", message.c_str());
}

bool Same_File(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return a != "-" && b != "-" && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Outputs that would overwrite the input or each other, or binary data on a
// terminal.
bool Check_Outputs(const Options& o, std::string* error) {
    const std::string* outputs[] = {&o.output, &o.stats_path, &o.csv_path};
    int to_stdout = 0;
    for (const std::string* path : outputs) {
        if (path->empty()) continue;
        to_stdout += *path == "-";
        if (Same_File(o.input, *path)) {
            *error = "the output '" + *path + "' is the input file";
            return false;
        }
        for (const std::string* other : outputs) {
            if (other < path && *other == *path && *path != "-") {
                *error = "'" + *path + "' is given for two outputs";
                return false;
            }
        }
    }
    if (to_stdout > 1) {
        *error = "only one output can go to standard output";
        return false;
    }
    if (o.output == "-" && isatty(STDOUT_FILENO)) {
        *error = "refusing to write the H.263 stream to a terminal; redirect standard output or use -o FILE";
        return false;
    }
    return true;
}

bool Resolve_Frame_Rate(const Options& o, const FrameReader& reader, int32_t* frame_rate, std::string* error) {
    *frame_rate = o.frame_rate;
    if (*frame_rate != 0) return true;
    if (reader.Rate_Den() == 0) {
        *frame_rate = kDefaultFrameRate;
        return true;
    }
    const double rate = static_cast<double>(reader.Rate_Num()) / reader.Rate_Den();
    const long rounded = std::lround(rate);
    if (rounded < 1 || rounded > 1000) {
        *error = "the input's frame rate of " + std::to_string(rate) +
                 " fps is outside 1 to 1000; give one with --fps";
        return false;
    }
    *frame_rate = static_cast<int32_t>(rounded);
    return true;
}

// Mode 1 sizes its virtual buffer as three pictures' worth of bits in 32 bits.
bool Check_Mode1_Buffer(const Options& o, int32_t frame_rate, std::string* error) {
    const int64_t buffer_bits = int64_t{o.bit_rate_kbps} * 1024 * 3 * (o.frame_skip + 1) / frame_rate;
    if (o.rate_control != 1 || buffer_bits < INT32_MAX) return true;
    *error = "--bitrate " + std::to_string(o.bit_rate_kbps) + " is too high for rate-control mode 1 at " +
             std::to_string(frame_rate) + " fps with --frame-skip " + std::to_string(o.frame_skip);
    return false;
}

// total: input frames to be encoded when known, else -1.
EncoderParams Build_Params(const Options& o, int32_t source_format, int32_t frame_rate, int64_t total) {
    EncoderParams p;
    std::memset(&p, 0, sizeof p);
    p.rate_control = o.rate_control;
    p.frame_skip = o.frame_skip;
    p.key_frame_interval = o.key_frame_interval;
    p.refresh_period = o.refresh_period;
    p.bit_rate_kbps = o.bit_rate_kbps;
    p.frame_rate = frame_rate;
    p.target_frame_rate = o.target_frame_rate != 0 ? o.target_frame_rate : frame_rate;
    // The declared range numbers the statistics lines by input frame and lets
    // the encoder derive a key-frame interval that makes only the first
    // picture intra.
    const int64_t length = total > 0 ? total : kUnknownLengthFrames;
    p.first_frame = o.start;
    p.last_frame = static_cast<int32_t>(std::min<int64_t>(o.start + length - 1, INT32_MAX));
    if (p.key_frame_interval == 0 && o.rate_control == 1) {
        // Mode 1 divides by the interval - 1; a one-picture range would derive 1.
        const int64_t derived = (static_cast<int64_t>(p.last_frame) - p.first_frame) / (o.frame_skip + 1) + 1;
        if (derived < 2) p.key_frame_interval = 2;
    }
    p.search_range = o.search_range;
    p.source_format = source_format;
    p.stats_text = 1;  // the CSV and the PSNR come from the statistics lines
    p.psnr_enabled = o.psnr ? 1 : 0;
    p.advanced_prediction = 0;
    p.unrestricted_mv = 0;
    p.chroma_coding = o.chroma ? 1 : 0;
    p.max_q = o.max_q;
    p.min_q = o.min_q;
    p.initial_q = o.initial_q;
    p.coefficient_limit = o.coefficient_limit;
    p.rc_factor = static_cast<int32_t>(kRateControlFactor);
    return p;
}

// The message for an input that ends before its first frame to encode, the
// given number of complete frames in.
std::string Past_The_End(int32_t start, int64_t frames) {
    if (start == 0) return "the input holds no complete frame";
    return "--start " + std::to_string(start) + " is past the end of the input (" + std::to_string(frames) +
           " complete frames)";
}

// An encoder and the parameter block it keeps a reference to until close.
struct Encoder {
    EncoderParams params;
    H263Handle handle = 0;
    std::vector<char> text = std::vector<char>(4 * H263_TEXT_BUFFER_SIZE, '\0');

    ~Encoder() { Close(); }
    // The close text; then the two summary lines are in params.
    const char* Close() {
        text[0] = '\0';
        if (handle != 0) H263CloseEncoder(text.data(), handle);
        handle = 0;
        return text.data();
    }
};

class Run {
public:
    explicit Run(const Options& o) : o_(o), log_(o.csv_path.empty() ? nullptr : &csv_, o.psnr) {}
    int Execute();

private:
    bool Skip_Start(std::string* error);
    bool Open_Outputs(std::string* error);
    bool Encode_All(std::string* error);
    bool Skip_Dropped(int32_t dropped, std::string* error);
    bool Finish(std::string* error);
    bool At_Limit() const { return o_.frames > 0 && consumed_ >= o_.frames; }
    void Note_End();

    const Options& o_;
    FrameReader reader_;
    Encoder encoder_;
    OutputFile stream_, stats_, csv_;
    PictureLog log_;
    int32_t frame_rate_ = 0;
    int64_t total_ = -1;
    int64_t consumed_ = 0;  // input frames after --start, coded or left out
    bool at_end_ = false;
    Progress* progress_ = nullptr;
};

int Run::Execute() {
    std::string error;
    OutputFile::Install_Signal_Cleanup();
    if (!Check_Outputs(o_, &error) || !reader_.Open(o_.input, o_.width, o_.height, &error) ||
        !Resolve_Frame_Rate(o_, reader_, &frame_rate_, &error) || !Check_Mode1_Buffer(o_, frame_rate_, &error) ||
        !Skip_Start(&error)) {
        return Fail(error);
    }
    if (reader_.Frames_Left() >= 0) {
        total_ = o_.frames > 0 ? std::min<int64_t>(reader_.Frames_Left(), o_.frames) : reader_.Frames_Left();
        if (total_ == 0) return Fail(Past_The_End(o_.start, o_.start));
    } else if (o_.frames > 0) {
        total_ = o_.frames;
    }

    const int32_t format = Source_Format_Of(reader_.Width(), reader_.Height());
    encoder_.params = Build_Params(o_, format, frame_rate_, total_);
    encoder_.handle = H263InitEncoder(&encoder_.params);
    if (encoder_.handle == 0) return Fail("the encoder could not be created with these settings");
    if (static_cast<size_t>(H263GetFrameSize(encoder_.handle)) != reader_.Frame_Bytes()) {
        return Fail("the encoder expects frames of " + std::to_string(H263GetFrameSize(encoder_.handle)) +
                    " bytes, the input has " + std::to_string(reader_.Frame_Bytes()));
    }

    Progress progress(!o_.quiet && isatty(STDERR_FILENO), total_, frame_rate_);
    progress_ = &progress;
    const bool done = Open_Outputs(&error) && Encode_All(&error) && Finish(&error);
    progress.Finish();
    if (!done) {
        stream_.Discard();
        stats_.Discard();
        csv_.Discard();
        return Fail(error);
    }
    if (!o_.quiet) {
        RunSummary summary;
        summary.output_name = o_.output == "-" ? "standard output" : o_.output;
        summary.frames = consumed_;
        summary.pictures = log_.Pictures();
        summary.intra_pictures = log_.Intra_Pictures();
        summary.bytes = log_.Total_Bytes();
        summary.frame_rate = frame_rate_;
        summary.has_psnr = o_.psnr && Parse_Psnr(encoder_.params.speed_text, summary.psnr);
        summary.seconds = progress.Seconds();
        Print_Summary(summary);
    }
    return 0;
}

void Run::Note_End() {
    at_end_ = true;
    if (reader_.Partial_Bytes() > 0) {
        Warn("ignoring an incomplete frame of " + std::to_string(reader_.Partial_Bytes()) +
             " bytes at the end of the input");
    }
}

bool Run::Skip_Start(std::string* error) {
    for (int32_t i = 0; i < o_.start; i++) {
        const FrameReader::Result result = reader_.Read(nullptr, error);
        if (result == FrameReader::Result::Error) return false;
        if (result == FrameReader::Result::End) {
            *error = Past_The_End(o_.start, i);
            return false;
        }
    }
    return true;
}

bool Run::Open_Outputs(std::string* error) {
    if (!stream_.Open(o_.output, error)) return false;
    if (!o_.stats_path.empty() && !stats_.Open(o_.stats_path, error)) return false;
    if (!o_.csv_path.empty() && !csv_.Open(o_.csv_path, error)) return false;
    return log_.Write_Csv_Header(error);
}

bool Run::Encode_All(std::string* error) {
    std::vector<uint8_t> frame(reader_.Frame_Bytes());
    std::vector<uint8_t> picture(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(encoder_.handle)));
    while (!at_end_ && !At_Limit()) {
        const FrameReader::Result result = reader_.Read(frame.data(), error);
        if (result == FrameReader::Result::Error) return false;
        if (result == FrameReader::Result::End) {
            Note_End();
            break;
        }
        const int64_t frame_number = o_.start + consumed_;
        consumed_++;
        int32_t bytes = 0;
        char* text = encoder_.text.data();
        text[0] = '\0';
        H263EncodeFrame(frame.data(), picture.data(), &bytes, text, encoder_.handle);
        // The text of this call reports the previous picture, so it goes in
        // before this one is added.
        if (!stream_.Write(picture.data(), static_cast<size_t>(bytes), error) ||
            (stats_.Is_Open() && !stats_.Write(text, std::strlen(text), error)) || !log_.Take_Text(text, error)) {
            return false;
        }
        log_.Add_Picture(frame_number, picture.data(), bytes);
        if (!Skip_Dropped(H263getFramesDropped(encoder_.handle), error)) return false;
        progress_->Update(consumed_, log_.Total_Bytes());
    }
    if (log_.Pictures() == 0) {
        *error = Past_The_End(o_.start, o_.start);
        return false;
    }
    return true;
}

// The encoder names how many input frames it leaves out before the next call.
bool Run::Skip_Dropped(int32_t dropped, std::string* error) {
    for (int32_t i = 0; i < dropped && !At_Limit(); i++) {
        const FrameReader::Result result = reader_.Read(nullptr, error);
        if (result == FrameReader::Result::Error) return false;
        if (result == FrameReader::Result::End) {
            Note_End();
            return true;
        }
        consumed_++;
    }
    return true;
}

bool Run::Finish(std::string* error) {
    const char* text = encoder_.Close();
    if (!log_.Take_Text(text, error)) return false;
    if (log_.Pending() != 0) {
        *error = "the encoder's statistics did not report every picture";
        return false;
    }
    if (stats_.Is_Open()) {
        const std::string summary_lines =
            std::string(encoder_.params.speed_text) + "\n" + encoder_.params.bitrate_text + "\n";
        if (!stats_.Write(text, std::strlen(text), error) || !stats_.Write(summary_lines, error)) return false;
    }
    return stream_.Commit(error) && stats_.Commit(error) && csv_.Commit(error);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!Parse_Options(argc, argv, &options, &error)) return Fail(error);
    if (options.help) {
        Print_Help(stdout);
        return 0;
    }
    if (options.version) {
        std::printf("h263enc %s\n", H263ENC_VERSION);
        return 0;
    }
    return Run(options).Execute();
}
