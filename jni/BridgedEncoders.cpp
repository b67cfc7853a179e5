// The table of bridged encoders, their creation with one retry after the
// Java side has released collected encoders, and their close.
#include "BridgedEncoders.h"

#include <atomic>
#include <new>
#include <unordered_map>

namespace {

constexpr const char* kCleanerClass = "com/zarvo/media/codec/video/h263/EncoderCleaner";

// Live records by handle. Encoders are created and closed from any thread
// (the Cleaner's among them), hence the lock; it is never held while an
// encoder codes or closes.
struct BridgeTable {
    std::mutex lock;
    std::unordered_map<H263Handle, BridgedPtr> live;
    std::atomic<uint32_t> serial{0};
};

BridgeTable& Table() {
    static BridgeTable table;
    return table;
}

uint64_t Next_Id(H263Handle handle) {
    uint32_t serial = Table().serial.fetch_add(1, std::memory_order_relaxed) + 1;
    if (serial == 0) serial = Table().serial.fetch_add(1, std::memory_order_relaxed) + 1;
    return (uint64_t{serial} << 32) | handle;
}

void Close_Record(BridgedEncoder& record) {
    std::lock_guard<std::mutex> guard(record.calls);
    if (!record.open) return;
    record.open = false;
    record.text[0] = 0;  // the encoder writes nothing when statistics text is off
    H263CloseEncoder(record.text, record.handle);  // writes into record.params
}

BridgedPtr Take(H263Handle handle, uint64_t id) {
    BridgeTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.live.find(handle);
    if (found == table.live.end() || (id != 0 && found->second->id != id)) return nullptr;
    BridgedPtr record = std::move(found->second);
    table.live.erase(found);
    return record;
}

BridgedPtr Find(H263Handle handle, uint64_t id) {
    BridgeTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.live.find(handle);
    if (found == table.live.end() || (id != 0 && found->second->id != id)) return nullptr;
    return found->second;
}

H263Handle Handle_Of_Id(uint64_t id) { return static_cast<H263Handle>(id & 0xffffffffu); }

// Runs EncoderCleaner.reclaim(): a collection, then the Cleaner's work on
// what it found. Native memory never makes the JVM collect by itself.
void Reclaim_Collected(JNIEnv* env) {
    jclass cleaner = env->FindClass(kCleanerClass);
    if (cleaner == nullptr) return;
    jmethodID reclaim = env->GetStaticMethodID(cleaner, "reclaim", "()V");
    if (reclaim != nullptr) env->CallStaticVoidMethod(cleaner, reclaim);
    env->DeleteLocalRef(cleaner);
}

}  // namespace

CreateResult Create_Bridged(JNIEnv* env, const EncoderParams& params, bool staging, char* reason,
                            int32_t reason_size, BridgedPtr* created) {
    if (H263CheckParams(&params, reason, reason_size) != 0) return CreateResult::bad_params;
    BridgedPtr record(new (std::nothrow) BridgedEncoder());
    if (record == nullptr) return CreateResult::no_encoder;
    record->params = params;
    record->handle = H263InitEncoder(&record->params);
    if (record->handle == 0) {
        Reclaim_Collected(env);
        if (env->ExceptionCheck()) return CreateResult::no_encoder;
        record->handle = H263InitEncoder(&record->params);
        if (record->handle == 0) return CreateResult::no_encoder;
    }
    record->open = true;
    record->id = Next_Id(record->handle);
    try {
        if (staging) {
            record->input.reset(new uint8_t[H263GetFrameSize(record->handle)]);
            record->output.reset(new uint8_t[H263GetMaxSizeOutputPerFrame(record->handle)]);
        }
        BridgeTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        table.live[record->handle] = record;
    } catch (const std::bad_alloc&) {
        Close_Record(*record);
        return CreateResult::no_encoder;
    }
    *created = std::move(record);
    return CreateResult::created;
}

BridgedPtr Find_By_Handle(H263Handle handle) { return handle == 0 ? nullptr : Find(handle, 0); }

BridgedPtr Find_By_Id(uint64_t id) { return id == 0 ? nullptr : Find(Handle_Of_Id(id), id); }

bool Close_By_Handle(H263Handle handle) {
    BridgedPtr record = handle == 0 ? nullptr : Take(handle, 0);
    if (record == nullptr) return false;
    Close_Record(*record);
    return true;
}

bool Close_By_Id(uint64_t id, BridgedPtr* closed) {
    BridgedPtr record = id == 0 ? nullptr : Take(Handle_Of_Id(id), id);
    if (record == nullptr) return false;
    Close_Record(*record);
    if (closed != nullptr) *closed = std::move(record);
    return true;
}

void Throw_Java(JNIEnv* env, const char* class_name, const char* message) {
    jclass error = env->FindClass(class_name);
    if (error != nullptr) {  // otherwise FindClass left its own error pending
        env->ThrowNew(error, message);
        env->DeleteLocalRef(error);
    }
}
