// Decoded input of h263enc: libavformat demuxes, libavcodec decodes and
// libswscale converts every frame to 4:2:0 at the coded size.
#include "LibavInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <vector>

#include "Signals.h"

namespace {

// av_strerror writes a generic text even for codes it does not know, so the result is usable
// whatever it returns.
std::string Av_Error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Converts pictures of any size and pixel format into packed planar 4:2:0.
class Scaler {
public:
    // The size given here is the output size; the input size and format come with each Scale call.
    // Both dimensions must be even for the chroma planes to fit the packed layout.
    Scaler(int32_t width, int32_t height) : width_(width), height_(height) {}
    ~Scaler() { sws_freeContext(context_); }
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    bool Scale(const uint8_t* const planes[], const int strides[], int width, int height, AVPixelFormat format,
               uint8_t* out) {
        // The cached context is reused while size and format stay the same and replaced when they
        // change, so a stream may switch resolution midway. On failure the old context is already
        // freed and null is stored, which keeps the destructor correct.
        context_ = sws_getCachedContext(context_, width, height, format, width_, height_, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (context_ == nullptr) return false;
        // The planes lie back to back: at 176x144, Y takes 25344 bytes, U starts at 25344 and V at
        // 31680, 38016 bytes in all. out must have room for that.
        uint8_t* dst[4] = {out, out + width_ * height_, out + width_ * height_ + width_ * height_ / 4, nullptr};
        const int dst_strides[4] = {width_, width_ / 2, width_ / 2, 0};
        return sws_scale(context_, planes, strides, 0, height, dst, dst_strides) == height_;
    }

private:
    int32_t width_, height_;
    SwsContext* context_ = nullptr;
};

// opaque: the source's cancel flag.
int Interrupt_Requested(void* opaque) {
    // libavformat polls this during blocking calls, and a nonzero value aborts them. Relaxed order
    // is enough because the flag publishes no other data.
    return Stop_Signal() != 0 || static_cast<const std::atomic<bool>*>(opaque)->load(std::memory_order_relaxed);
}

// Decodes one video stream by pulling: Read asks the decoder for a picture first and feeds it
// packets only when it has none. Open must have succeeded before Read, since it creates the
// decoder and the scaler.
class LibavSource : public FrameSource {
public:
    ~LibavSource() override {
        // Each of these calls accepts a null pointer, so an object whose Open failed halfway is
        // released the same way.
        sws_.reset();
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
        avformat_close_input(&format_);
    }

    bool Open(const std::string& path, std::string* error) {
        name_ = "'" + path + "'";
        av_log_set_level(AV_LOG_QUIET);
        format_ = avformat_alloc_context();
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (format_ == nullptr || packet_ == nullptr || frame_ == nullptr) return Fail("out of memory", error);
        // The callback has to be set before avformat_open_input, because opening can already
        // block. This is why the context is allocated by hand.
        format_->interrupt_callback.callback = Interrupt_Requested;
        format_->interrupt_callback.opaque = &cancelled_;
        // On failure this call frees the context and sets format_ to null, so the destructor does
        // not free it twice.
        int result = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
        if (result < 0) {
            *error = "cannot read " + name_ + ": " + Av_Error(result) +
                     " (raw yuv420p input needs the name ending .yuv)";
            return false;
        }
        result = avformat_find_stream_info(format_, nullptr);
        if (result < 0) return Fail(Av_Error(result), error);
        const AVCodec* codec = nullptr;
        // A negative result tells apart a file without video from one whose video no decoder
        // handles; the message depends on it.
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream_ < 0 || codec == nullptr) {
            return Fail(stream_ == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "it has no video", error);
        }
        AVStream* stream = format_->streams[stream_];
        decoder_ = avcodec_alloc_context3(codec);
        if (decoder_ == nullptr || avcodec_parameters_to_context(decoder_, stream->codecpar) < 0) {
            return Fail("out of memory", error);
        }
        result = avcodec_open2(decoder_, codec, nullptr);
        if (result < 0) return Fail("cannot open its decoder: " + Av_Error(result), error);
        width_ = stream->codecpar->width;
        height_ = stream->codecpar->height;
        // Odd sizes are refused because 4:2:0 chroma is stored here at exactly half the width and
        // height.
        if (width_ <= 0 || height_ <= 0 || width_ % 2 != 0 || height_ % 2 != 0) {
            return Fail("its video has no usable frame size", error);
        }
        const AVRational rate = av_guess_frame_rate(format_, stream, nullptr);
        // Without a usable rate, rate_ keeps its default value.
        if (rate.num > 0 && rate.den > 0) rate_ = Reduce(rate.num, rate.den);
        // Containers that store no frame count report 0, which becomes -1 for unknown.
        frames_left_ = stream->nb_frames > 0 ? stream->nb_frames : -1;
        // This scaler keeps the stream's own size: it converts the pixel format and evens out
        // frames that differ in size. Scaling to the coded size is left to ScaledSource.
        sws_ = std::make_unique<Scaler>(width_, height_);
        return true;
    }

    Result Read(uint8_t* out, std::string* error) override {
        for (;;) {
            // One packet may yield no picture or several, so the decoder is emptied before another
            // packet is read.
            int result = avcodec_receive_frame(decoder_, frame_);
            if (result == 0) {
                // A dropped frame is still decoded, since later frames may refer to it; only the
                // conversion is skipped.
                const bool good = out == nullptr ||
                                  sws_->Scale(frame_->data, frame_->linesize, frame_->width, frame_->height,
                                              static_cast<AVPixelFormat>(frame_->format), out);
                av_frame_unref(frame_);
                if (!good) {
                    *error = "cannot convert frame " + std::to_string(frames_read_) + " of " + name_;
                    return Result::Error;
                }
                frames_read_++;
                // The test leaves an unknown count at -1 and stops at 0 if the container announced
                // too few frames.
                if (frames_left_ > 0) frames_left_--;
                return Result::Frame;
            }
            if (result == AVERROR_EOF) return Result::End;
            if (result != AVERROR(EAGAIN)) return Damaged(result, error);
            // Reached only when the decoder needs more data, so pictures it already holds are
            // delivered before a stop takes effect.
            if (Stop_Signal() != 0) return Result::Interrupted;
            result = av_read_frame(format_, packet_);
            if (result == AVERROR_EOF) {
                // The null packet starts draining: the decoder hands out the pictures it held back
                // and then reports AVERROR_EOF, which ends the loop above.
                avcodec_send_packet(decoder_, nullptr);
                continue;
            }
            if (result < 0) {
                // A stop signal makes the interrupt callback abort the read, which shows up here
                // as an error, so it is told apart from a real failure.
                if (Stop_Signal() != 0) return Result::Interrupted;
                *error = "cannot read " + name_ + " after frame " + std::to_string(frames_read_) + ": " +
                         Av_Error(result);
                return Result::Error;
            }
            // For packets of other streams result stays non-negative from av_read_frame, so they
            // are just released below.
            if (packet_->stream_index == stream_) result = avcodec_send_packet(decoder_, packet_);
            av_packet_unref(packet_);
            if (result < 0 && result != AVERROR(EAGAIN)) return Damaged(result, error);
        }
    }

    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    Rational Rate() const override { return rate_; }
    int64_t Frames_Left() const override { return frames_left_; }
    // The flag is never cleared, so a cancelled source is not meant to be read further. It works
    // through the interrupt callback and not through the loop in Read.
    void Cancel() override { cancelled_.store(true, std::memory_order_relaxed); }

private:
    bool Fail(const std::string& why, std::string* error) {
        *error = "cannot read " + name_ + ": " + why;
        return false;
    }
    Result Damaged(int code, std::string* error) {
        *error = "cannot decode " + name_ + " after frame " + std::to_string(frames_read_) + ": " + Av_Error(code);
        return Result::Error;
    }

    std::string name_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::unique_ptr<Scaler> sws_;
    int stream_ = -1;
    int32_t width_ = 0, height_ = 0;
    Rational rate_;
    int64_t frames_left_ = -1;
    int64_t frames_read_ = 0;
    std::atomic<bool> cancelled_{false};
};

// Gives one output frame for each source frame, which is why rate, frames left and cancelling pass
// straight through.
class ScaledSource : public FrameSource {
public:
    // source_ is declared before input_ and so is initialised first; input_ must take its size
    // from the member because the parameter has been moved from.
    ScaledSource(std::unique_ptr<FrameSource> source, int32_t width, int32_t height)
        : source_(std::move(source)), width_(width), height_(height), scaler_(width, height),
          input_(source_->Frame_Bytes()) {}

    Result Read(uint8_t* out, std::string* error) override {
        // With a null out the null is handed on, so skipped frames are neither stored nor scaled.
        // End, errors and interruptions return unchanged with the source's own message.
        const Result result = source_->Read(out != nullptr ? input_.data() : nullptr, error);
        if (result != Result::Frame || out == nullptr) return result;
        const int w = source_->Width(), h = source_->Height();
        // Same packed layout as Scaler writes, but at the source's size: for 352x288, U starts at
        // 101376 and V at 126720.
        const uint8_t* planes[4] = {input_.data(), input_.data() + w * h, input_.data() + w * h + w * h / 4, nullptr};
        const int strides[4] = {w, w / 2, w / 2, 0};
        if (!scaler_.Scale(planes, strides, w, h, AV_PIX_FMT_YUV420P, out)) {
            *error = "cannot scale the input to " + std::to_string(width_) + "x" + std::to_string(height_);
            return Result::Error;
        }
        return Result::Frame;
    }

    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    Rational Rate() const override { return source_->Rate(); }
    int64_t Frames_Left() const override { return source_->Frames_Left(); }
    void Cancel() override { source_->Cancel(); }

private:
    std::unique_ptr<FrameSource> source_;
    int32_t width_, height_;
    Scaler scaler_;
    // Holds one unscaled frame, sized once at construction, so the wrapped source must keep its
    // size.
    std::vector<uint8_t> input_;
};

}  // namespace

std::unique_ptr<FrameSource> Open_Libav_Source(const std::string& path, std::string* error) {
    auto source = std::make_unique<LibavSource>();
    if (!source->Open(path, error)) return nullptr;
    return source;
}

std::unique_ptr<FrameSource> Scale_Source(std::unique_ptr<FrameSource> source, int32_t width, int32_t height,
                                          std::string*) {
    // The error parameter is unused: the swscale context is created at the first Scale call, so a
    // failure there is reported by Read.
    return std::make_unique<ScaledSource>(std::move(source), width, height);
}

// The version macros become string literals at compile time, so this names the headers built
// against and does not query the loaded libraries.
std::string Libav_Versions() {
    return std::string("libavformat ") + AV_STRINGIFY(LIBAVFORMAT_VERSION) + ", libavcodec " +
           AV_STRINGIFY(LIBAVCODEC_VERSION) + ", libswscale " + AV_STRINGIFY(LIBSWSCALE_VERSION) + ", libavutil " +
           AV_STRINGIFY(LIBAVUTIL_VERSION);
}
