// The read-ahead thread of h263enc and its hand-over of frames to the coding
// thread.
#include "ReadAhead.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Room for the frames read ahead, some 2 MiB: 13 frames of CIF, more of the
// smaller sizes. Waking a sleeping thread costs as much as reading a small
// frame, and on a busy machine it may take a millisecond to run: the reader,
// once the ring is full, sleeps until half of it has been taken, then
// refills it in one go while the coder works on the other half.
constexpr size_t kRingBytes = size_t{2} << 20;
constexpr size_t kMinSlots = 4;
constexpr size_t kMaxSlots = 64;

}  // namespace

ReadAhead::ReadAhead(std::unique_ptr<FrameSource> source, int64_t limit)
    : source_(std::move(source)),
      width_(source_->Width()),
      height_(source_->Height()),
      rate_(source_->Rate()),
      limit_(limit),
      frames_left_(source_->Frames_Left()) {
    const size_t bytes = Frame_Bytes();
    ring_.resize(std::clamp(kRingBytes / std::max<size_t>(bytes, 1), kMinSlots, kMaxSlots));
    for (Slot& slot : ring_) slot.data.resize(bytes);
    wake_ = ring_.size() / 2;
}

ReadAhead::~ReadAhead() {
    if (!reader_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancel_ = true;
    }
    freed_.notify_one();
    source_->Cancel();
    reader_.join();
}

bool ReadAhead::Suits(const std::string& path) {
    struct stat info {};
    const int got = path == "-" ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info);
    return got == 0 && S_ISREG(info.st_mode);
}

// The thread inherits a mask that blocks every signal sent to the process,
// so that they all reach the coding thread, where the stop request is
// handled; faults of the thread itself stay deliverable.
void ReadAhead::Start() {
    sigset_t all, old;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    reader_ = std::thread(&ReadAhead::Fill, this);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ReadAhead::Fill() {
    for (int64_t n = 0; limit_ < 0 || n < limit_; n++) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (ready_ + held_ == ring_.size()) {
                // The caller clears the flag as it wakes the reader.
                while (!cancel_ && ring_.size() - ready_ - held_ < wake_) {
                    reader_waits_ = true;
                    freed_.wait(lock);
                }
                reader_waits_ = false;
            }
            if (cancel_) return;
            slot = &ring_[(head_ + ready_) % ring_.size()];
        }
        // The slot is the reader's alone until it is counted ready.
        slot->result = source_->Read(slot->data.data(), &slot->error);
        const bool last = slot->result != Result::Frame;
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_++;
            done_ = last;
            wake = caller_waits_;
        }
        if (wake) filled_.notify_one();
        if (last) return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        wake = caller_waits_;
    }
    if (wake) filled_.notify_one();
}

// Gives the slot the caller held back to the reader and waits for the next
// one; nullptr once reading has ended.
ReadAhead::Slot* ReadAhead::Take() {
    if (!reader_.joinable()) Start();
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = 0;
    if (reader_waits_ && ring_.size() - ready_ >= wake_) {
        reader_waits_ = false;  // one notice is enough
        lock.unlock();
        freed_.notify_one();
        lock.lock();
    }
    if (ready_ == 0 && !done_) {
        caller_waits_ = true;
        filled_.wait(lock, [this] { return ready_ > 0 || done_; });
        caller_waits_ = false;
    }
    if (ready_ == 0) return nullptr;
    Slot* slot = &ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    ready_--;
    held_ = 1;
    return slot;
}

FrameSource::Result ReadAhead::Read_In_Place(uint8_t*, const uint8_t** frame, std::string* error) {
    const Slot* slot = Take();
    if (slot == nullptr) return Result::End;
    if (slot->result == Result::Error) *error = slot->error;
    if (slot->result != Result::Frame) return slot->result;
    if (frames_left_ > 0) frames_left_--;
    *frame = slot->data.data();
    return Result::Frame;
}

FrameSource::Result ReadAhead::Read(uint8_t* frame, std::string* error) {
    const uint8_t* data = nullptr;
    const Result result = Read_In_Place(nullptr, &data, error);
    if (result == Result::Frame && frame != nullptr) std::memcpy(frame, data, Frame_Bytes());
    return result;
}
