// Containers of h263enc through libavformat: 3GP and MP4 (the 3GP muxer,
// which stores H.263 as 's263'), Matroska and AVI. Timestamps count input
// frame periods, so dropped and left-out frames keep their time; intra
// pictures are the sync samples.
#include <cstring>

#include "OutputFile.h"
#include "PictureSink.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <vector>

namespace {

constexpr int kIoBufferBytes = 1 << 16;

class ContainerSink : public PictureSink {
public:
    ContainerSink(const std::string& path, const std::string& format) : path_(path), format_(format) {}
    ~ContainerSink() override { Discard(); }

    bool Start(const StreamInfo& info, std::string* error) override {
        if (!file_.Open(path_, error)) return false;
        const bool mov = format_ == "3gp" || format_ == "mp4";
        if (!file_.Seekable() && format_ == "avi") {
            *error = "AVI output needs a file it can seek in, not a pipe; use -f matroska or 3gp";
            return false;
        }
        // FFmpeg's mp4 muxer refuses H.263; its 3GP muxer writes the same file structure.
        const char* muxer = mov ? "3gp" : format_.c_str();
        if (avformat_alloc_output_context2(&context_, nullptr, muxer, nullptr) < 0 || context_ == nullptr) {
            return Fail("cannot set up the " + format_ + " muxer", error);
        }
        uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        io_ = buffer == nullptr ? nullptr
                                : avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, Write_Packet,
                                                     file_.Seekable() ? Seek : nullptr);
        if (io_ == nullptr) {
            av_free(buffer);
            return Fail("out of memory", error);
        }
        io_->seekable = file_.Seekable() ? AVIO_SEEKABLE_NORMAL : 0;
        context_->pb = io_;
        context_->flags |= AVFMT_FLAG_CUSTOM_IO;

        stream_ = avformat_new_stream(context_, nullptr);
        if (stream_ == nullptr) return Fail("out of memory", error);
        frame_period_ = AVRational{static_cast<int>(info.frame_rate.den), static_cast<int>(info.frame_rate.num)};
        stream_->time_base = frame_period_;
        stream_->avg_frame_rate = av_inv_q(frame_period_);
        stream_->r_frame_rate = stream_->avg_frame_rate;
        AVCodecParameters* par = stream_->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H263;
        par->width = info.width;
        par->height = info.height;
        par->format = 0;  // yuv420p
        AVDictionary* options = nullptr;
        if (mov && !file_.Seekable()) av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
        if (format_ == "mp4") av_dict_set(&options, "brand", "mp42", 0);
        const int result = avformat_write_header(context_, &options);
        av_dict_free(&options);
        if (result < 0) return Fail("cannot write the " + format_ + " header: " + Io_Or(result), error);
        return true;
    }

    // A picture is held until the next one gives its duration.
    bool Write(const CodedPicture& picture, std::string* error) override {
        if (held_ && !Send(picture.frame, error)) return false;
        held_data_.assign(picture.data, picture.data + picture.bytes);
        held_frame_ = picture.frame;
        held_intra_ = picture.intra;
        held_ = true;
        return true;
    }

    bool Finish(int64_t end_frame, std::string* error) override {
        if (held_ && !Send(std::max(end_frame, held_frame_ + 1), error)) return false;
        const int result = av_write_trailer(context_);
        if (result < 0) return Fail("cannot finish the " + format_ + " file: " + Io_Or(result), error);
        avio_flush(io_);
        if (!write_error_.empty()) return Fail(write_error_, error);
        return file_.Finish(error);
    }

    bool Commit(std::string* error) override { return file_.Commit(error); }

    void Discard() override {
        if (context_ != nullptr) avformat_free_context(context_);
        context_ = nullptr;
        if (io_ != nullptr) av_freep(&io_->buffer);
        avio_context_free(&io_);
        file_.Discard();
    }

private:
    bool Send(int64_t next_frame, std::string* error) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr || av_new_packet(packet, static_cast<int>(held_data_.size())) < 0) {
            av_packet_free(&packet);
            return Fail("out of memory", error);
        }
        std::memcpy(packet->data, held_data_.data(), held_data_.size());
        packet->stream_index = 0;
        packet->pts = packet->dts = av_rescale_q(held_frame_, frame_period_, stream_->time_base);
        packet->duration = av_rescale_q(next_frame, frame_period_, stream_->time_base) - packet->pts;
        if (held_intra_) packet->flags |= AV_PKT_FLAG_KEY;
        const int result = av_write_frame(context_, packet);
        av_packet_free(&packet);
        held_ = false;
        if (result < 0) return Fail("cannot write a picture: " + Io_Or(result), error);
        return true;
    }

    std::string Io_Or(int code) const {
        if (!write_error_.empty()) return write_error_;
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        return text;
    }

    bool Fail(const std::string& why, std::string* error) const {
        *error = why.compare(0, 7, "cannot ") == 0 ? why : "'" + path_ + "': " + why;
        return false;
    }

#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int Write_Packet(void* opaque, const uint8_t* data, int bytes) {
#else
    static int Write_Packet(void* opaque, uint8_t* data, int bytes) {
#endif
        auto* self = static_cast<ContainerSink*>(opaque);
        std::string error;
        if (!self->file_.Write(data, static_cast<size_t>(bytes), &error)) {
            if (self->write_error_.empty()) self->write_error_ = error;
            return AVERROR(EIO);
        }
        return bytes;
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<ContainerSink*>(opaque);
        if (whence == AVSEEK_SIZE) return -1;
        return self->file_.Seek(offset, whence & ~AVSEEK_FORCE);
    }

    std::string path_, format_;
    OutputFile file_;
    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVStream* stream_ = nullptr;
    AVRational frame_period_{1, 30};
    std::string write_error_;
    std::vector<uint8_t> held_data_;
    int64_t held_frame_ = 0;
    bool held_intra_ = false;
    bool held_ = false;
};

}  // namespace

std::unique_ptr<PictureSink> Make_Container_Sink(const std::string& path, const std::string& format, std::string*) {
    return std::make_unique<ContainerSink>(path, format);
}
