// The bridge's table of encoders without a JVM, so that ThreadSanitizer
// sees it: threads coding on one record while others close it by handle
// and by id, requests coming in without the lock, and records created and
// closed all the while.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BridgedEncoders.h"
#include "support/TestSupport.h"

namespace {

BridgedPtr New_Record(const std::vector<uint8_t>& frame) {
    BridgedPtr record;
    EXPECT_EQ(Create_Bridged(nullptr, Default_Params(1), true, nullptr, 0, &record), CreateResult::created);
    EXPECT_EQ(H263GetFrameSize(record->handle), static_cast<int32_t>(frame.size()));
    return record;
}

// Codes one frame the way the Java entry points do; the picture's size, or
// 0 when the record was closed meanwhile.
// The record found is the caller's only reference when the close came in
// between, so the lock must not outlive it.
int32_t Code_On(uint64_t id, const std::vector<uint8_t>& frame, std::vector<uint8_t>* out) {
    LockedRecord call(Find_By_Id(id));
    if (!call.live()) return 0;
    int32_t count = 0;
    H263EncodeFrame(frame.data(), out->data(), &count, call->text, call->handle);
    return count;
}

}  // namespace

TEST(Threads, BridgeRecordsCloseWhileOtherThreadsCode) {
    const auto frames = Read_Yuv_Frames(Test_Data_Path("foreman_qcif.yuv"), 176, 144, 4);
    ASSERT_EQ(frames.size(), 4u);
    for (int round = 0; round < 40; round++) {
        BridgedPtr record = New_Record(frames[0]);
        const H263Handle handle = record->handle;
        const uint64_t id = record->id;
        record = nullptr;  // the table's reference alone keeps it
        std::atomic<int> coded{0}, malformed{0};
        std::vector<std::thread> coders;
        for (int t = 0; t < 4; t++) {
            coders.emplace_back([&, t] {
                std::vector<uint8_t> out(40960);
                for (int i = 0; i < 50; i++) {
                    const int32_t count = Code_On(id, frames[(t + i) % 4], &out);
                    if (count == 0) break;
                    // A picture starts with the picture start code.
                    if (out[0] != 0 || out[1] != 0 || (out[2] & 0xfc) != 0x80) malformed++;
                    coded++;
                }
            });
        }
        // Requests go in without the record's lock, as the Java side sends them.
        std::atomic<bool> done{false};
        std::thread requester([&] {
            while (!done.load()) {
                BridgedPtr live = Find_By_Id(id);
                if (live == nullptr) break;
                H263SetOption(live->handle, H263_OPTION_FORCE_INTRA, 1);
                H263SetOption(live->handle, H263_OPTION_GOB_HEADERS, 1 + round % 8);
            }
        });
        while (coded.load() < 2 * round) std::this_thread::yield();
        std::atomic<int> closes{0};
        std::thread by_id([&] { closes += Close_By_Id(id, nullptr) ? 1 : 0; });
        closes += Close_By_Handle(handle) ? 1 : 0;
        by_id.join();
        for (std::thread& coder : coders) coder.join();
        done = true;
        requester.join();
        EXPECT_EQ(closes.load(), 1) << "round " << round << ": one close closes, the other finds nothing";
        EXPECT_EQ(malformed.load(), 0);
        EXPECT_EQ(Find_By_Id(id), nullptr);
        EXPECT_FALSE(Close_By_Handle(handle));
    }
}

TEST(Threads, BridgeIdsOfClosedRecordsNameNothing) {
    const auto frames = Read_Yuv_Frames(Test_Data_Path("foreman_qcif.yuv"), 176, 144, 1);
    ASSERT_EQ(frames.size(), 1u);
    std::vector<std::thread> threads;
    std::atomic<int> stale_found{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                BridgedPtr record = New_Record(frames[0]);
                const uint64_t id = record->id;
                record = nullptr;
                EXPECT_TRUE(Close_By_Id(id, nullptr));
                // A handle may come back for a new record; the old id never does.
                stale_found += Find_By_Id(id) != nullptr ? 1 : 0;
                stale_found += Close_By_Id(id, nullptr) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(stale_found.load(), 0);
}
