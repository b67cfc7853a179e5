// The read-ahead of h263enc against a scripted source: the frames, the end
// and errors in order, no read past the limit, and a prompt end while the
// reader waits for room.
#include "ReadAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// QCIF frames whose bytes all hold the frame number; after `frames` frames
// it gives `last` (with a message for an error).
class ScriptedSource : public FrameSource {
public:
    ScriptedSource(int64_t frames, Result last, std::atomic<int64_t>* reads)
        : frames_(frames), last_(last), reads_(reads) {}

    Result Read(uint8_t* frame, std::string* error) override {
        const int64_t n = reads_->fetch_add(1);
        if (n >= frames_) {
            if (last_ == Result::Error) *error = "broken at frame " + std::to_string(n);
            return last_;
        }
        if (frame != nullptr) std::memset(frame, static_cast<int>(n & 0xff), Frame_Bytes());
        return Result::Frame;
    }
    int32_t Width() const override { return 176; }
    int32_t Height() const override { return 144; }
    Rational Rate() const override { return Rational{}; }
    int64_t Frames_Left() const override { return frames_; }

private:
    int64_t frames_;
    Result last_;
    std::atomic<int64_t>* reads_;
};

constexpr size_t kQcifBytes = 176 * 144 * 3 / 2;

TEST(ReadAhead, GivesEveryFrameThenTheSourcesLastResult) {
    struct Case {
        int64_t frames;
        FrameSource::Result last;
        const char* message;
    };
    // More frames than the ring holds, so the reader waits for room too.
    const Case cases[] = {{200, FrameSource::Result::End, ""},
                          {130, FrameSource::Result::Error, "broken at frame 130"},
                          {0, FrameSource::Result::Error, "broken at frame 0"},
                          {7, FrameSource::Result::Interrupted, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::atomic<int64_t> reads{0};
        ReadAhead ahead(std::make_unique<ScriptedSource>(c.frames, c.last, &reads), -1);
        EXPECT_EQ(ahead.Frames_Left(), c.frames);
        std::vector<uint8_t> copy(kQcifBytes);
        std::string error;
        for (int64_t n = 0; n < c.frames; n++) {
            const uint8_t* frame = nullptr;
            // In place, copied, and dropped in turn.
            FrameSource::Result result;
            if (n % 3 == 0) {
                result = ahead.Read_In_Place(copy.data(), &frame, &error);
            } else {
                result = ahead.Read(n % 3 == 1 ? copy.data() : nullptr, &error);
                frame = n % 3 == 1 ? copy.data() : nullptr;
            }
            ASSERT_EQ(result, FrameSource::Result::Frame) << n;
            if (frame != nullptr) {
                ASSERT_EQ(frame[0], n & 0xff);
                ASSERT_EQ(frame[kQcifBytes - 1], n & 0xff);
            }
        }
        EXPECT_EQ(ahead.Frames_Left(), 0);
        EXPECT_EQ(ahead.Read(copy.data(), &error), c.last);
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(reads.load(), c.frames + 1);  // nothing read after the last result
    }
}

TEST(ReadAhead, ReadsNoFramePastTheLimit) {
    for (const int64_t limit : {1, 5, 100}) {
        SCOPED_TRACE(limit);
        std::atomic<int64_t> reads{0};
        {
            ReadAhead ahead(std::make_unique<ScriptedSource>(1000, FrameSource::Result::End, &reads), limit);
            std::string error;
            for (int64_t n = 0; n < limit; n++) ASSERT_EQ(ahead.Read(nullptr, &error), FrameSource::Result::Frame);
            // A caller that asks for more than it said it would gets the end.
            EXPECT_EQ(ahead.Read(nullptr, &error), FrameSource::Result::End);
        }
        EXPECT_EQ(reads.load(), limit);
    }
}

TEST(ReadAhead, EndsWhileTheReaderWaitsForRoom) {
    std::atomic<int64_t> reads{0};
    {
        ReadAhead ahead(std::make_unique<ScriptedSource>(1000000, FrameSource::Result::End, &reads), -1);
        std::string error;
        ASSERT_EQ(ahead.Read(nullptr, &error), FrameSource::Result::Frame);
        // The ring fills; the destructor must not wait for the rest.
        while (reads.load() < 4) std::this_thread::yield();
    }
    EXPECT_LT(reads.load(), 100);
}

TEST(ReadAhead, ANeverStartedReaderReadsNothing) {
    std::atomic<int64_t> reads{0};
    { ReadAhead ahead(std::make_unique<ScriptedSource>(10, FrameSource::Result::End, &reads), -1); }
    EXPECT_EQ(reads.load(), 0);
}

}  // namespace
