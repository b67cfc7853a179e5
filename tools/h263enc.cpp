// h263enc: encodes video into H.263, raw or in a container, through the
// public C interface of libvxh263enc.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Console.h"
#include "FrameSource.h"
#include "Options.h"
#include "OutputFile.h"
#include "PictureLog.h"
#include "PictureSink.h"
#include "RtpSink.h"
#include "Signals.h"
#include "vxh263enc.h"

namespace {

// Frame range the Java bridge declares (0 to 9999) when the length of the
// input cannot be known in advance.
constexpr int64_t kUnknownLengthFrames = 10000;
// Passed in an integer field as bits: the exponent field is 128, less the bias of 127, which gives
// 2^1.
constexpr uint32_t kRateControlFactor = 0x40000000;  // the 32-bit float 2.0
// GOBs of a picture, by source format.
constexpr int32_t kGobs[] = {6, 9, 18, 8};
// Bits of the library's rate unit.
constexpr int64_t kRateUnit = 1024;

// Returns the exit status 1, so a caller can print and return in one statement; Execute also uses
// it just for the message.
int Fail(const std::string& message) {
    std::fprintf(stderr, "h263enc: %s\n", message.c_str());
    return 1;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "h263enc: warning: %s\n", message.c_str());
}

// Compares device and inode, so links and different spellings of a path are caught. A file that
// does not exist yet matches nothing, and neither does a device such as /dev/null, so that can be
// both input and output.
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
            // The pointers run through the array, so other < path tests each pair once. Equal
            // names are compared as well as inodes because two outputs that do not exist yet have
            // no inode. Standard output is left to the count below.
            if (other < path && (*other == *path || Same_File(*other, *path)) && *path != "-") {
                *error = "'" + *path + "' is given for two outputs";
                return false;
            }
        }
    }
    if (to_stdout > 1) {
        *error = "only one output can go to standard output";
        return false;
    }
    // Only the coded stream is tested; the statistics and the CSV are text and may go to a
    // terminal.
    if (o.output == "-" && isatty(STDOUT_FILENO)) {
        *error = "refusing to write the H.263 stream to a terminal; redirect standard output or use -o FILE";
        return false;
    }
    return true;
}

// Mode 1 sizes its virtual buffer as three pictures' worth of bits in 32 bits.
bool Check_Mode1_Buffer(const Options& o, const Settings& s, int32_t frame_rate, std::string* error) {
    // Computed in 64 bits, since the product is what may not fit in 32. A rate of 64 units at 30
    // fps without frame skip gives 64 * 1024 * 3 / 30 = 6553 bits.
    const int64_t buffer_bits = int64_t{s.bit_rate_kbps} * kRateUnit * 3 * (o.frame_skip + 1) / frame_rate;
    if (s.rate_control != 1 || buffer_bits < INT32_MAX) return true;
    *error = "--bitrate " + std::to_string(o.bit_rate) + " is too high for rate-control mode 1 at " +
             std::to_string(frame_rate) + " fps with --frame-skip " + std::to_string(o.frame_skip);
    return false;
}

int32_t Library_Rate(const Rational& rate) {
    // The library takes whole frames per second, so 29.97 becomes 30. The exact rate stays in the
    // settings for timing and for the sinks.
    return static_cast<int32_t>(std::lround(rate.Value()));
}

bool Wants_Statistics_Text(const Options& o) {
    return !o.stats_path.empty() || !o.csv_path.empty();
}

// total: input frames to be encoded when known, else -1.
EncoderParams Build_Params(const Options& o, const Settings& s, int32_t source_format, int64_t total) {
    EncoderParams p;
    // Fields not set below stay zero.
    std::memset(&p, 0, sizeof p);
    p.rate_control = s.rate_control;
    p.frame_skip = o.frame_skip;
    p.key_frame_interval = s.key_frame_interval;
    p.refresh_period = s.refresh_period;
    p.bit_rate_kbps = s.bit_rate_kbps;
    p.frame_rate = Library_Rate(s.frame_rate);
    p.target_frame_rate = Library_Rate(s.target_frame_rate);
    // The declared range numbers the statistics lines by input frame and,
    // with --library-defaults, lets the encoder derive a key-frame interval
    // that makes only the first picture intra.
    const int64_t length = total > 0 ? total : kUnknownLengthFrames;
    p.first_frame = o.start;
    // Inclusive: --start 100 with 50 frames gives 149. The sum is made in 64 bits and held at
    // INT32_MAX.
    p.last_frame = static_cast<int32_t>(std::min<int64_t>(o.start + length - 1, INT32_MAX));
    if (p.key_frame_interval == 0 && s.rate_control == 1) {
        // Mode 1 divides by the interval - 1; a one-picture range would derive 1.
        const int64_t derived = (static_cast<int64_t>(p.last_frame) - p.first_frame) / (o.frame_skip + 1) + 1;
        if (derived < 2) p.key_frame_interval = 2;
    }
    p.search_range = o.search_range;
    p.source_format = source_format;
    // The statistics text feeds --stats and the CSV (its PSNR columns too);
    // with neither, the encoder need not write it.
    p.stats_text = Wants_Statistics_Text(o) ? 1 : 0;
    p.psnr_enabled = o.psnr ? 1 : 0;
    p.advanced_prediction = o.advanced_prediction ? 1 : 0;
    p.unrestricted_mv = o.unrestricted_mv ? 1 : 0;
    p.chroma_coding = o.chroma ? 1 : 0;
    p.max_q = s.max_q;
    p.min_q = s.min_q;
    p.initial_q = o.initial_q;
    p.coefficient_limit = o.coefficient_limit;
    p.rc_factor = static_cast<int32_t>(kRateControlFactor);
    return p;
}

// The message for an input that ends before its first frame to encode, the
// given number of complete frames in.
std::string Past_The_End(int32_t start, int64_t frames) {
    // With no frames skipped, the end of the input means that it held no complete frame at all.
    if (start == 0) return "the input holds no complete frame";
    return "--start " + std::to_string(start) + " is past the end of the input (" + std::to_string(frames) +
           " complete frames)";
}

// An encoder and the parameter block it keeps a reference to until close.
struct Encoder {
    // Has to stay at one address while the encoder is open, and is read again after Close for the
    // summary texts.
    EncoderParams params;
    H263Handle handle = 0;
    // Shared by the encode calls and the close call, each of which overwrites what the one before
    // left.
    std::vector<char> text = std::vector<char>(4 * H263_TEXT_BUFFER_SIZE, '\0');

    ~Encoder() { Close(); }
    // The close text; then the two summary lines are in params.
    const char* Close() {
        // Emptied first, so a second call, such as the destructor's after Run::Finish, returns an
        // empty text. The handle is cleared so that the encoder is closed only once.
        text[0] = '\0';
        if (handle != 0) H263CloseEncoder(text.data(), handle);
        handle = 0;
        return text.data();
    }
};

// What the RTP sender takes from the command line.
RtpSettings Rtp_Settings_Of(const Options& o, const Settings& s) {
    RtpSettings r;
    r.target = o.rtp;
    r.payload = o.rtp_payload;
    r.mtu = o.mtu;
    r.sdp_path = o.sdp_path;
    r.rtcp_port = o.rtcp_port;
    // A fixed quantiser has no target, so 0 goes to the SDP. Otherwise the rate is in bits: 64
    // units are 65536 bit/s.
    r.bit_rate = s.rate_control != 0 ? int64_t{s.bit_rate_kbps} * kRateUnit : 0;
    return r;
}

// Options set before the first frame. An option the tool sets by default is
// left out where the library does not offer it; one the user asked for is not.
struct StartOption {
    int32_t option;
    int32_t value;
    bool asked;  // by the user, not a default of the tool
    // Null: the option does not apply to this run and is skipped. Otherwise it is set, and the
    // text names it in the error when asked is true; defaults of the tool carry an empty text.
    const char* flag;
};

// How a run ends, from the worst to the best.
enum class Ending { Output_Failed, Input_Failed, Interrupted, Complete };

// One run of the tool. Prepare settles everything that can be refused before an output is opened,
// Encode_All moves frames from the source through the encoder to the sinks, and Finish completes
// all outputs before Commit puts them in place. Execute picks Commit or Discard from how the loop
// ended and how many pictures were coded.
class Run {
public:
    explicit Run(const Options& o)
        : o_(o), log_(o.csv_path.empty() ? nullptr : &csv_, o.psnr, Wants_Statistics_Text(o)) {}
    int Execute();

private:
    bool Prepare(std::string* error);
    bool Create_Encoder(int32_t format, std::string* error);
    bool Skip_Start(std::string* error);
    bool Open_Outputs(std::string* error);
    Ending Encode_All(std::string* error);
    bool Encode_One(const uint8_t* frame, int64_t frame_number, std::string* error);
    bool Apply_Requests(int64_t frame_number, std::string* error);
    Ending Skip_Dropped(int32_t dropped, std::string* error);
    static Ending Take(FrameSource::Result result);
    bool Finish(std::string* error);
    bool Commit(std::string* error);
    void Discard();
    void Report(Ending ending);
    void Check_Rate();
    // Frames left out by the encoder count towards --frames too, as consumed_ includes them. 0
    // means no limit.
    bool At_Limit() const { return o_.frames > 0 && consumed_ >= o_.frames; }
    void Count_Frame();

    // A reference, so the caller's Options must outlive the run.
    const Options& o_;
    Settings settings_;
    std::unique_ptr<FrameSource> source_;
    Encoder encoder_;
    std::string format_;
    std::vector<std::unique_ptr<PictureSink>> sinks_;
    OutputFile stats_, csv_;
    PictureLog log_;
    StreamInfo info_;
    int64_t total_ = -1;
    int64_t consumed_ = 0;  // input frames after --start, coded or left out
    size_t next_intra_ = 0;  // first --intra-at entry not yet served
    size_t next_rate_ = 0;   // first --bitrate-at entry not yet applied
    int64_t rate_in_force_ = 0;  // bit/s the library aims at
    double target_bits_ = 0;     // what the rates in force ask for the frames consumed
    int64_t at_upper_limit_ = 0, at_lower_limit_ = 0;  // pictures coded at a quantiser bound
    std::vector<uint8_t> picture_;  // the coded picture of one call
    Progress* progress_ = nullptr;
};

int Run::Execute() {
    std::string error;
    // Before anything is opened, so that a stop signal already finds its handler while Prepare
    // skips to --start.
    Install_Signal_Handlers();
    if (!Prepare(&error)) {
        // A stop signal can make Prepare fail without an error worth showing, so it is tested
        // first. The status is 128 plus the signal, 130 for SIGINT.
        if (Stop_Signal() != 0) {
            Fail("interrupted before any picture was coded");
            return 128 + Stop_Signal();
        }
        return Fail(error);
    }

    Progress progress(!o_.quiet && isatty(STDERR_FILENO), total_, settings_.frame_rate);
    progress_ = &progress;
    Ending ending = Open_Outputs(&error) ? Encode_All(&error) : Ending::Output_Failed;
    std::string finish_error;
    // Runs after an interrupt or an input error as well, since the pictures coded until then are
    // kept. A failure here replaces the earlier error.
    if (ending != Ending::Output_Failed && !Finish(&finish_error)) {
        ending = Ending::Output_Failed;
        error = finish_error;
    }
    progress.Finish();
    // Without a picture there is nothing to keep, even if the loop ended normally.
    if (ending == Ending::Output_Failed || log_.Pictures() == 0) {
        Discard();
        if (ending == Ending::Interrupted) {
            Fail("interrupted before any picture was coded");
            return 128 + Stop_Signal();
        }
        // No error and no picture means the input ended right after the frames skipped by
        // Skip_Start, so it held exactly o_.start frames.
        return Fail(error.empty() ? Past_The_End(o_.start, o_.start) : error);
    }
    if (!Commit(&error)) return Fail(error);
    // The outputs are already in place here; the input error is still reported, and the exit
    // status is 1.
    if (ending == Ending::Input_Failed) Fail(error + "; the " + std::to_string(log_.Pictures()) +
                                             " pictures coded before are kept");
    Report(ending);
    if (ending == Ending::Interrupted) return 128 + Stop_Signal();
    return ending == Ending::Complete ? 0 : 1;
}

bool Run::Prepare(std::string* error) {
    if (!Check_Outputs(o_, error) || (!o_.output.empty() && !Output_Format(o_.output, o_.format, &format_, error)))
        return false;
    source_ = Open_Source(o_, error);
    // The order matters: Settle needs the rate of the source, the buffer check needs the settled
    // rates, and the frames left are counted below only after the skip.
    if (source_ == nullptr || !Settle(o_, source_->Rate(), &settings_, error) ||
        !Check_Mode1_Buffer(o_, settings_, Library_Rate(settings_.frame_rate), error) ||
        !Skip_Start(error)) {
        return false;
    }
    // A negative count means that the length is not known. Frames before --start have been read by
    // now, so with 300 left and --frames 100 the total is 100.
    if (source_->Frames_Left() >= 0) {
        total_ = o_.frames > 0 ? std::min<int64_t>(source_->Frames_Left(), o_.frames) : source_->Frames_Left();
        if (total_ == 0) {
            *error = Past_The_End(o_.start, o_.start);
            return false;
        }
    } else if (o_.frames > 0) {
        // Only an upper bound: the input may end sooner.
        total_ = o_.frames;
    }
    const int32_t format = Source_Format_Of(source_->Width(), source_->Height());
    if (o_.gob_interval >= kGobs[format]) {
        *error = "--gob " + std::to_string(o_.gob_interval) + " must be below the " + std::to_string(kGobs[format]) +
                 " GOBs of a " + std::to_string(source_->Width()) + "x" + std::to_string(source_->Height()) +
                 " picture";
        return false;
    }
    info_.width = source_->Width();
    // Format 3 is coded as 8 GOBs of 16 lines, 128 in all, though the input may have 120; the
    // sinks have to be told the coded height.
    info_.height = format == 3 ? 128 : source_->Height();
    info_.frame_rate = settings_.frame_rate;
    rate_in_force_ = settings_.bit_rate_kbps * kRateUnit;
    return Create_Encoder(format, error);
}

bool Run::Create_Encoder(int32_t format, std::string* error) {
    // Built in place, because the encoder refers to this block until it is closed.
    encoder_.params = Build_Params(o_, settings_, format, total_);
    char reason[256] = {};
    // Asked before creating the encoder, because H263InitEncoder only returns 0 on failure while
    // this gives a reason.
    if (H263CheckParams(&encoder_.params, reason, sizeof reason) != 0) {
        *error = std::string("the encoder refuses these settings") + (reason[0] != '\0' ? ": " : "") + reason;
        return false;
    }
    encoder_.handle = H263InitEncoder(&encoder_.params);
    if (encoder_.handle == 0) {
        *error = "the encoder could not be created with these settings";
        return false;
    }
    // H263EncodeFrame is given a pointer and no length, so a frame of another size would make it
    // read the wrong bytes.
    if (static_cast<size_t>(H263GetFrameSize(encoder_.handle)) != source_->Frame_Bytes()) {
        *error = "the encoder expects frames of " + std::to_string(H263GetFrameSize(encoder_.handle)) +
                 " bytes, the input has " + std::to_string(source_->Frame_Bytes());
        return false;
    }
    const StartOption options[] = {
        {H263_OPTION_PLUS_HEADER, 1, false, format == 3 && !o_.reserved_format ? "" : nullptr},
        {H263_OPTION_ACCURATE_IDCT, 1, false, o_.accurate_idct ? "" : nullptr},
        {H263_OPTION_QUALITY, 1, false, o_.quality ? "" : nullptr},
        {H263_OPTION_TR_CLOCK, 1, true, o_.tr_clock ? "--tr-clock" : nullptr},
        {H263_OPTION_GOB_HEADERS, o_.gob_interval, true, o_.gob_interval > 0 ? "--gob" : nullptr},
    };
    for (const StartOption& option : options) {
        if (option.flag == nullptr) continue;
        if (H263SetOption(encoder_.handle, option.option, option.value) == 0) continue;
        // An option the user named must not be dropped silently. Of the tool's own defaults only
        // the picture header earns a warning, because it decides who can read the stream.
        if (option.asked) {
            *error = std::string("this libvxh263enc does not offer ") + option.flag;
            return false;
        }
        if (option.option == H263_OPTION_PLUS_HEADER) {
            Warn("the encoder refuses the version 2 header with these settings, so 176x120 is coded with the"
                 " source-format code H.263 reserves, which standard decoders do not read");
        }
    }
    return true;
}

bool Run::Skip_Start(std::string* error) {
    for (int32_t i = 0; i < o_.start; i++) {
        // A null buffer asks for the frame to be passed over, as its pixels are not needed.
        const FrameSource::Result result = source_->Read(nullptr, error);
        if (result == FrameSource::Result::Error || result == FrameSource::Result::Interrupted) return false;
        // i complete frames came before the end, which is the number the message gives.
        if (result == FrameSource::Result::End) {
            *error = Past_The_End(o_.start, i);
            return false;
        }
    }
    return true;
}

bool Run::Open_Outputs(std::string* error) {
    if (!o_.output.empty()) {
        std::unique_ptr<PictureSink> sink = Make_File_Sink(o_.output, format_, error);
        if (sink == nullptr) return false;
        sinks_.push_back(std::move(sink));
    }
    if (!o_.rtp.empty()) {
        // Needs the encoder that Prepare created, since the sender packetises through its handle
        // and asks it for intra pictures.
        std::unique_ptr<PictureSink> sink = Make_Rtp_Sink(Rtp_Settings_Of(o_, settings_), encoder_.handle, error);
        if (sink == nullptr) return false;
        sinks_.push_back(std::move(sink));
    }
    // Started only when every sink has been made, so bad RTP settings are refused before any sink
    // starts.
    for (auto& each : sinks_) {
        if (!each->Start(info_, error)) return false;
    }
    if (!o_.stats_path.empty() && !stats_.Open(o_.stats_path, error)) return false;
    if (!o_.csv_path.empty() && !csv_.Open(o_.csv_path, error)) return false;
    // The largest picture the encoder can give; the encode call is told no capacity, so the buffer
    // must hold any of them.
    picture_.resize(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(encoder_.handle)));
    return log_.Write_Csv_Header(error);
}

void Run::Count_Frame() {
    consumed_++;
    // Summed per frame because --bitrate-at can change the rate during the run. 65536 bit/s at 25
    // fps adds 2621.44 bits.
    target_bits_ += static_cast<double>(rate_in_force_) / settings_.frame_rate.Value();
}

// What a read gives for the loop: a frame to go on with, or its end.
Ending Run::Take(FrameSource::Result result) {
    // Callers go on by themselves after a frame. An end of input met in Skip_Dropped also comes
    // back as Complete, and the next read in Encode_All then ends the loop.
    switch (result) {
    case FrameSource::Result::Frame: return Ending::Complete;
    case FrameSource::Result::End: return Ending::Complete;
    case FrameSource::Result::Error: return Ending::Input_Failed;
    case FrameSource::Result::Interrupted: return Ending::Interrupted;
    }
    return Ending::Input_Failed;
}

Ending Run::Encode_All(std::string* error) {
    std::vector<uint8_t> buffer(source_->Frame_Bytes());
    while (!At_Limit()) {
        // Tested between pictures, so the one in progress is completed and written first.
        if (Stop_Signal() != 0) return Ending::Interrupted;
        const uint8_t* frame = nullptr;
        // The frame is read through the pointer set here, not from buffer, since the source may
        // hand out its own memory.
        const FrameSource::Result result = source_->Read_In_Place(buffer.data(), &frame, error);
        if (result != FrameSource::Result::Frame) return Take(result);
        // Taken before Count_Frame raises consumed_, so the first frame carries the number
        // --start.
        const int64_t frame_number = o_.start + consumed_;
        Count_Frame();
        if (!Apply_Requests(frame_number, error) || !Encode_One(frame, frame_number, error)) {
            return Ending::Output_Failed;
        }
        // Read right after the encode call, while the count still belongs to this picture.
        const Ending dropped = Skip_Dropped(H263getFramesDropped(encoder_.handle), error);
        if (dropped != Ending::Complete) return dropped;
        progress_->Update(consumed_, log_.Total_Bytes());
    }
    return Ending::Complete;
}

// --intra-at and --bitrate-at requests due at or before this frame; frames
// left out pass a request on to the next coded picture.
bool Run::Apply_Requests(int64_t frame_number, std::string* error) {
    bool intra = false;
    // Relies on entries in rising order. If 10, 11 and 12 are asked for and frames 10 and 11 are
    // left out, the picture of frame 12 serves all three at once.
    while (next_intra_ < o_.intra_at.size() && o_.intra_at[next_intra_] <= frame_number) {
        intra = true;
        next_intra_++;
    }
    if (intra && H263SetOption(encoder_.handle, H263_OPTION_FORCE_INTRA, 1) != 0) {
        *error = "this libvxh263enc does not offer --intra-at";
        return false;
    }
    // When several changes have become due, they are applied in order and the last one stays in
    // force.
    while (next_rate_ < o_.bitrate_at.size() && o_.bitrate_at[next_rate_].frame <= frame_number) {
        const int32_t kbps = Kbps_Of(o_.bitrate_at[next_rate_].bits_per_second);
        if (H263SetOption(encoder_.handle, H263_OPTION_BIT_RATE_KBPS, kbps) != 0) {
            *error = "the encoder refuses --bitrate-at " + std::to_string(o_.bitrate_at[next_rate_].frame) + ":" +
                     std::to_string(o_.bitrate_at[next_rate_].bits_per_second);
            return false;
        }
        // The library works in units of 1024 bits, so the target follows what was really set, not
        // the exact number the user gave.
        rate_in_force_ = kbps * kRateUnit;
        next_rate_++;
    }
    return true;
}

bool Run::Encode_One(const uint8_t* frame, int64_t frame_number, std::string* error) {
    std::vector<uint8_t>& picture = picture_;
    int32_t bytes = 0;
    char* text = encoder_.text.data();
    text[0] = '\0';
    H263EncodeFrame(frame, picture.data(), &bytes, text, encoder_.handle);

    CodedPicture coded;
    coded.data = picture.data();
    coded.bytes = static_cast<size_t>(bytes);
    // Counted from --start, so timing in the sinks begins at 0; the log below gets the input's own
    // frame number.
    coded.frame = frame_number - o_.start;
    char type = '?';
    int32_t quantiser = 0;
    H263PictureInfo info {};
    // The encoder's own account comes first; without a valid one, type and quantiser are read from
    // the coded header.
    if (H263GetPictureInfo(encoder_.handle, &info) == 0 && info.valid) {
        type = info.intra ? 'I' : 'P';
        quantiser = info.quant;
    } else {
        Parse_Picture_Header(picture.data(), bytes, &type, &quantiser);
    }
    coded.intra = type == 'I';
    // Only mode 2 uses --max and minimum quantisers of the settings; elsewhere the bounds are
    // those of H.263, 1 to 31. Check_Rate uses these counts to explain a missed target.
    const int32_t upper = settings_.rate_control == 2 ? settings_.max_q : 31;
    const int32_t lower = settings_.rate_control == 2 ? settings_.min_q : 1;
    at_upper_limit_ += quantiser == upper;
    at_lower_limit_ += quantiser == lower;

    for (auto& sink : sinks_) {
        // The data lies in picture_, which the next encode call overwrites, so a sink can use it
        // only during this call.
        if (!sink->Write(coded, error)) return false;
    }
    // The text of this call reports the previous picture, so it goes in
    // before this one is added.
    if (stats_.Is_Open()) {
        // The progress line and the statistics may share a terminal: the line is cleared before
        // the text, and the flush below brings the text out before the line is drawn again.
        if (stats_.Is_Standard_Output()) progress_->Clear();
        if (!stats_.Write(text, std::strlen(text), error)) return false;
        if (stats_.Is_Standard_Output() && !stats_.Flush(error)) return false;
    }
    if (!log_.Take_Text(text, error)) return false;
    log_.Add_Picture(frame_number, type, bytes, quantiser);
    return true;
}

// The encoder names how many input frames it leaves out before the next call.
Ending Run::Skip_Dropped(int32_t dropped, std::string* error) {
    // The limit is tested on each frame, so a long gap at the end does not run past --frames.
    for (int32_t i = 0; i < dropped && !At_Limit(); i++) {
        if (Stop_Signal() != 0) return Ending::Interrupted;
        const FrameSource::Result result = source_->Read(nullptr, error);
        if (result != FrameSource::Result::Frame) return Take(result);
        Count_Frame();
    }
    return Ending::Complete;
}

bool Run::Finish(std::string* error) {
    // Closing comes first: it gives the text for the last picture, one call behind like the
    // others, and fills the two summary lines in params.
    const char* text = encoder_.Close();
    if (!log_.Take_Text(text, error)) return false;
    // With the close text taken, no picture may still wait for its statistics; otherwise the
    // outputs would be incomplete.
    if (log_.Pending() != 0) {
        *error = "the encoder's statistics did not report every picture";
        return false;
    }
    // Execute discards the outputs in this case, so they need not be finished.
    if (log_.Pictures() == 0) return true;
    if (stats_.Is_Open()) {
        const std::string summary_lines =
            std::string(encoder_.params.speed_text) + "\n" + encoder_.params.bitrate_text + "\n";
        if (stats_.Is_Standard_Output()) progress_->Clear();
        if (!stats_.Write(text, std::strlen(text), error) || !stats_.Write(summary_lines, error)) return false;
    }
    for (auto& sink : sinks_) {
        // consumed_ is one past the last input frame, frames left out included, so the last
        // picture gets its full duration.
        if (!sink->Finish(consumed_, error)) return false;
    }
    return stats_.Finish(error) && csv_.Finish(error);
}

// Every output is finished before the first one replaces anything.
bool Run::Commit(std::string* error) {
    for (auto& sink : sinks_) {
        if (!sink->Commit(error)) return false;
    }
    return stats_.Commit(error) && csv_.Commit(error);
}

void Run::Discard() {
    for (auto& sink : sinks_) sink->Discard();
    stats_.Discard();
    csv_.Discard();
}

void Run::Report(Ending ending) {
    // Requests for frames the run never reached did nothing; say so.
    const int64_t last = o_.start + consumed_ - 1;
    // Requests are served in order, so this is the first one not reached; later ones are not
    // listed.
    if (next_intra_ < o_.intra_at.size()) {
        Warn("--intra-at " + std::to_string(o_.intra_at[next_intra_]) + " is past the last input frame coded (" +
             std::to_string(last) + ")");
    }
    if (next_rate_ < o_.bitrate_at.size()) {
        Warn("--bitrate-at " + std::to_string(o_.bitrate_at[next_rate_].frame) +
             " is past the last input frame coded (" + std::to_string(last) + ")");
    }
    if (!o_.quiet) {
        RunSummary summary;
        // An empty output name with a run under way means that RTP is the only destination.
        summary.output_name = o_.output == "-" ? "standard output" : o_.output.empty() ? "RTP to " + o_.rtp : o_.output;
        summary.frames = consumed_;
        summary.pictures = log_.Pictures();
        summary.intra_pictures = log_.Intra_Pictures();
        summary.bytes = log_.Total_Bytes();
        summary.frame_rate = settings_.frame_rate;
        summary.has_psnr = o_.psnr && Parse_Psnr(encoder_.params.speed_text, summary.psnr);
        summary.seconds = progress_->Seconds();
        if (ending == Ending::Interrupted) std::fprintf(stderr, "h263enc: interrupted; the pictures coded are kept\n");
        Print_Summary(summary);
    }
    Check_Rate();
}

// Rate control aims at a target; a miss of more than a tenth is worth a word.
void Run::Check_Rate() {
    if (settings_.rate_control == 0 || consumed_ == 0 || target_bits_ <= 0) return;
    const double bits = static_cast<double>(log_.Total_Bytes()) * 8.0;
    // 1200000 bits against a target of 1000000 give 0.2, reported as 20% above. The target covers
    // all consumed frames, so those left out by the encoder add to it.
    const double miss = bits / target_bits_ - 1.0;
    if (std::fabs(miss) <= 0.10) return;
    const double seconds = static_cast<double>(consumed_) / settings_.frame_rate.Value();
    char head[200];
    // Printed in units of 1000 bits while the library counts in 1024, so a rate of 64 units
    // appears as 65.5 kbit/s.
    std::snprintf(head, sizeof head, "the average bit rate of %.1f kbit/s is %.0f%% %s the target of %.1f kbit/s",
                  bits / seconds / 1000.0, std::fabs(miss) * 100.0, miss > 0 ? "above" : "below",
                  target_bits_ / seconds / 1000.0);
    const int64_t pictures = log_.Pictures();
    const int64_t at_limit = miss > 0 ? at_upper_limit_ : at_lower_limit_;
    const int32_t limit = miss > 0 ? (settings_.rate_control == 2 ? settings_.max_q : 31)
                                   : (settings_.rate_control == 2 ? settings_.min_q : 1);
    std::string why;
    // At least half of the pictures at the bound, such as 5 of 10, is taken as the reason;
    // otherwise the run's length is given.
    if (at_limit * 2 >= pictures) {
        why = "the quantiser was at its " + std::string(miss > 0 ? "upper" : "lower") + " limit of " +
              std::to_string(limit) + " for " + std::to_string(at_limit) + " of " + std::to_string(pictures) +
              " pictures" +
              (miss > 0 ? ", so this input at this size and frame rate needs more bits than the target"
                        : ", so this input needs fewer bits than the target");
    } else {
        why = "rate control had " + std::to_string(pictures) + " pictures to reach it";
    }
    Warn(std::string(head) + ": " + why);
}

void Print_Version() {
    std::printf("h263enc %s\n", H263ENC_VERSION);
    if (Have_Libav()) {
        std::printf("inputs: raw yuv420p, .y4m, and video files through FFmpeg's libraries (%s);"
                    " outputs: raw H.263, 3GP, MP4, Matroska, AVI\n",
                    Libav_Versions().c_str());
    } else {
        std::printf("built without FFmpeg's libraries: inputs raw yuv420p and .y4m only, output raw H.263 only\n");
    }
    std::printf("kernels: %s\n", H263GetKernelSet());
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
        Print_Version();
        return 0;
    }
    // options lives until main returns, which the reference held by Run needs.
    return Run(options).Execute();
}
