// The encoders the Java classes hold: one record per encoder, with the
// parameter block the encoder writes into at close, found by handle or by
// the bridge's own id, and closed exactly once.
#pragma once
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "vxh263enc.h"

// Room for the statistics text of one call.
constexpr int32_t kBridgeTextBytes = 5000;
static_assert(kBridgeTextBytes >= H263_TEXT_BUFFER_SIZE, "text buffer too small for the encoder");

// One live encoder. Every call into it holds `calls`, so a close on one
// thread waits for an encode on another instead of freeing its encoder
// under it, and two encodes on one encoder follow one another. Only the
// run-time requests (key frame, GOB headers, bit rate) go in without it:
// the encoder takes them at any time, also while it codes or closes.
struct BridgedEncoder {
    // Names the record for the Cleaner and for H263Encoder: the handle in
    // the low 32 bits and a serial number above, so an id taken from a
    // closed encoder never names a later one that got the same handle.
    uint64_t id = 0;
    H263Handle handle = 0;
    std::mutex calls;
    std::atomic<bool> open{false};  // written under `calls`: false once the encoder is closed
    EncoderParams params{};  // lives until the encoder is closed
    char text[kBridgeTextBytes] = {};  // statistics text of the last call
    // Staging for frames passed in byte[]: input frame bytes, output bound.
    std::unique_ptr<uint8_t[]> input;
    std::unique_ptr<uint8_t[]> output;
    // References: the table's while the encoder is live, and one per call
    // in progress. The last one to go deletes the record.
    std::atomic<int32_t> references{1};
};

// A counted reference to a record (the record is deleted with the last).
class BridgedPtr {
public:
    BridgedPtr() = default;
    BridgedPtr(std::nullptr_t) {}
    // Takes over one reference the caller holds already.
    explicit BridgedPtr(BridgedEncoder* adopted) : record_(adopted) {}
    BridgedPtr(const BridgedPtr& other) : record_(other.record_) { Add(); }
    BridgedPtr(BridgedPtr&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
    BridgedPtr& operator=(BridgedPtr other) noexcept {
        std::swap(record_, other.record_);
        return *this;
    }
    ~BridgedPtr() {
        if (record_ && record_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record_;
    }
    BridgedEncoder* operator->() const { return record_; }
    BridgedEncoder& operator*() const { return *record_; }
    BridgedEncoder* get() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }
    bool operator==(std::nullptr_t) const { return record_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return record_ != nullptr; }

private:
    void Add() {
        if (record_) record_->references.fetch_add(1, std::memory_order_relaxed);
    }
    BridgedEncoder* record_ = nullptr;
};

// A record locked for one call. The reference outlives the lock (members
// go in reverse order), so a record closed meanwhile is not deleted while
// its mutex is held.
class LockedRecord {
public:
    explicit LockedRecord(BridgedPtr record) : record_(std::move(record)) {
        if (record_ != nullptr) {
            guard_ = std::unique_lock<std::mutex>(record_->calls);
            live_ = record_->open.load();
        }
    }
    // False when there was no record or it has been closed.
    bool live() const { return live_; }
    BridgedEncoder* operator->() const { return record_.get(); }

private:
    BridgedPtr record_;
    std::unique_lock<std::mutex> guard_;
    bool live_ = false;
};

enum class CreateResult { created, bad_params, no_encoder };

// Creates an encoder from `params` (checked first; `reason` receives the
// check's reason, `reason_size` bytes at most). When the parameters pass but
// no encoder can be had, the Java side is asked once to release collected
// encoders and creation is tried again; `env` may then hold a pending
// exception. With `staging` the byte[] buffers are allocated as well.
CreateResult Create_Bridged(JNIEnv* env, const EncoderParams& params, bool staging, char* reason,
                            int32_t reason_size, BridgedPtr* created);

// The live record of a handle or an id; null when there is none.
BridgedPtr Find_By_Handle(H263Handle handle);
BridgedPtr Find_By_Id(uint64_t id);

// Takes the record of a handle or an id out of the table and closes its
// encoder, waiting for a call in progress; false when there was none.
// `closed` (may be null) receives the closed record, whose text holds the
// closing statistics and whose parameter block the two summary lines.
bool Close_By_Handle(H263Handle handle);
bool Close_By_Id(uint64_t id, BridgedPtr* closed);

// Throws a new exception of the named class with the message.
void Throw_Java(JNIEnv* env, const char* class_name, const char* message);
