// Reading ahead: the frames of a source read on a thread of their own into a
// ring of buffers while the caller codes the frame before. The results come
// in the order the source gave them, errors and the end included, so a run
// sees the same frames and messages as when it reads them itself.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameSource.h"

class ReadAhead : public FrameSource {
public:
    // limit: frames the caller will ask for at most, -1 when unbounded; none
    // past it is read. The buffers are allocated here, the thread started by
    // the first read.
    ReadAhead(std::unique_ptr<FrameSource> source, int64_t limit);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() override;

    Result Read(uint8_t* frame, std::string* error) override;
    // *frame points into the ring, valid until the next read.
    Result Read_In_Place(uint8_t* buffer, const uint8_t** frame, std::string* error) override;

    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    Rational Rate() const override { return rate_; }
    int64_t Frames_Left() const override { return frames_left_; }

    // Whether the input path is one that is safe to read ahead: a regular
    // file, whose reads end soon and are not meant to be cut short by a
    // signal (standard input when it is one).
    static bool Suits(const std::string& path);

private:
    struct Slot {
        std::vector<uint8_t> data;
        Result result = Result::End;
        std::string error;
    };

    Slot* Take();
    void Release_Held();
    void Start();
    void Fill();

    std::unique_ptr<FrameSource> source_;
    const int32_t width_, height_;
    const Rational rate_;
    const int64_t limit_;
    int64_t frames_left_;  // the caller's view, counted as it takes frames

    std::vector<Slot> ring_;
    size_t wake_ = 1;  // free slots that wake a waiting reader
    std::mutex mutex_;
    std::condition_variable filled_;  // to the caller: a slot is ready or reading ended
    std::condition_variable freed_;   // to the reader: room in the ring, or cancel
    // Guarded by mutex_. The caller takes slots at head_, the reader fills
    // them at head_ + ready_ (mod the ring's size); ready_ + held_ slots are
    // not the reader's to fill.
    size_t head_ = 0;
    size_t ready_ = 0;
    size_t held_ = 0;    // 1 while the caller works on the slot before head_
    bool done_ = false;  // the reader has given its last slot
    bool cancel_ = false;
    bool reader_waits_ = false;
    bool caller_waits_ = false;
    std::thread reader_;
};
