// Encoders share no state: eight of them on eight threads at once, half
// with the quality decisions, give the same bytes and the same statistics
// text as the same runs one by one. The test script also runs this under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

struct Job {
    EncoderParams params;
    std::vector<std::vector<uint8_t>> frames;
    bool quality;  // the quality decisions
};

EncodedRun Run_Job(const Job& job) {
    return Encode_Run(job.params, job.frames, true, [&job](H263Handle h, size_t picture, size_t) {
        if (job.quality && picture == 0) H263SetOption(h, H263_OPTION_QUALITY, 1);
    });
}

// Eight runs that differ in format, rate control, quantiser and options.
std::vector<Job> Jobs() {
    struct Setting {
        int32_t format, rate_control, initial_q, key_frame_interval, psnr, chroma, frame_skip;
        bool quality;
    };
    const Setting settings[] = {
        {0, 0, 15, 0, 0, 1, 0, false}, {1, 1, 10, 5, 1, 1, 0, true}, {2, 2, 12, 0, 1, 1, 0, true},
        {3, 0, 4, 3, 0, 1, 1, false},  {1, 2, 20, 4, 0, 0, 0, false}, {0, 1, 2, 2, 1, 1, 0, true},
        {3, 2, 8, 0, 1, 0, 0, true},   {1, 0, 31, 1, 0, 1, 2, false},
    };
    std::vector<Job> jobs;
    for (const Setting& s : settings) {
        Job job{Default_Params(s.format), Clip_For_Format(s.format, s.format == 2 ? 6 : 12), s.quality};
        job.params.rate_control = s.rate_control;
        job.params.initial_q = s.initial_q;
        job.params.key_frame_interval = s.key_frame_interval;
        job.params.psnr_enabled = s.psnr;
        job.params.chroma_coding = s.chroma;
        job.params.frame_skip = s.frame_skip;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// The text without its wall-clock figures: the speed line goes.
std::string Without_Clock(const std::string& text) {
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find("Frames per second") == std::string::npos) kept += line + "\n";
    return kept;
}

}  // namespace

TEST(Threads, EightEncodersAtOnceMatchTheSameRunsOneByOne) {
    const std::vector<Job> jobs = Jobs();
    std::vector<EncodedRun> serial;
    for (const Job& job : jobs) serial.push_back(Run_Job(job));

    std::vector<EncodedRun> parallel(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); i++)
        threads.emplace_back([&, i] { parallel[i] = Run_Job(jobs[i]); });
    for (std::thread& t : threads) t.join();

    for (size_t i = 0; i < jobs.size(); i++) {
        SCOPED_TRACE(testing::Message() << "run " << i);
        ASSERT_FALSE(serial[i].stream.empty());
        EXPECT_EQ(parallel[i].picture_bytes, serial[i].picture_bytes);
        EXPECT_TRUE(parallel[i].stream == serial[i].stream);
        ASSERT_EQ(parallel[i].text.size(), serial[i].text.size());
        for (size_t k = 0; k < serial[i].text.size(); k++)
            EXPECT_EQ(Without_Clock(parallel[i].text[k]), Without_Clock(serial[i].text[k])) << "text " << k;
    }
}

// Another thread asks for key frames, GOB headers and bit rates while the
// encoding thread codes: every key-frame request gives an intra picture
// among the pictures coded from when it was made to the one after the
// picture in progress then.
TEST(Threads, OptionsFromAnotherThreadApplyAtTheNextPictureAndAreNeverLost) {
    EncoderParams p = Default_Params(1);
    p.rate_control = 1;
    p.bit_rate_kbps = 64;
    const H263Handle h = H263InitEncoder(&p);
    ASSERT_NE(h, 0u);
    const auto clip = Clip_For_Format(1, 30);
    constexpr int32_t kPictures = 300;
    std::atomic<int32_t> coded{0};
    std::vector<int32_t> intra(kPictures, 0);

    struct Request {
        int32_t before, after;  // pictures coded before and after it was made
    };
    std::vector<Request> requests;
    std::thread asker([&] {
        std::mt19937 rng(1234);
        std::printf("option thread seed 1234\n");
        while (coded.load() < kPictures - 4) {
            const int32_t before = coded.load();
            EXPECT_EQ(H263SetOption(h, H263_OPTION_FORCE_INTRA, 1), 0);
            requests.push_back({before, coded.load()});
            EXPECT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, static_cast<int32_t>(rng() % 6)), 0);
            EXPECT_EQ(H263SetOption(h, H263_OPTION_BIT_RATE_KBPS, 32 + static_cast<int32_t>(rng() % 64)), 0);
            // Requests that meet between two pictures merge into one intra
            // picture, which serves them all.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
        }
    });
    std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(h));
    for (int32_t i = 0; i < kPictures; i++) {
        int32_t count = 0;
        H263EncodeFrame(clip[i % clip.size()].data(), out.data(), &count, nullptr, h);
        H263PictureInfo info;
        H263GetPictureInfo(h, &info);
        intra[i] = info.intra;
        coded.store(i + 1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    asker.join();
    H263CloseEncoder(nullptr, h);
    ASSERT_GT(requests.size(), 20u);
    for (const Request& r : requests) {
        bool found = false;
        for (int32_t k = r.before; k <= r.after + 1 && k < kPictures; k++) found = found || intra[k];
        EXPECT_TRUE(found) << "request made after " << r.before << " to " << r.after << " pictures";
    }
}
