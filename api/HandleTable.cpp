// Handles: a counter over 1 to 2^32 - 1 names each new encoder; an open
// addressed table of twice the live limit maps names to entries. Entries
// never move while live, and each home position keeps how far its keys
// were placed from it, so that lookups need no lock and stop early.
//
// Each entry's state is one 64-bit word: the handle in the high half, and
// in the low half the busy bit of an exclusive call, the closing bit and
// the count of shared calls inside. Entering and leaving a call is one
// atomic read-modify-write each; creation and removal take a lock.
#include "api/HandleTable.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kTableBits = 13;
constexpr uint32_t kTableSize = 1u << kTableBits;
constexpr uint32_t kTableMask = kTableSize - 1;
static_assert(kTableSize >= 2 * kMaxLiveEncoders, "the table stays at most half full");

constexpr uint64_t kBusy = 1;
constexpr uint64_t kClosing = 2;
constexpr uint64_t kOneShared = 4;
constexpr uint64_t kStateMask = 0xFFFFFFFFu;
constexpr uint64_t kSharedMask = kStateMask & ~(kBusy | kClosing);

struct Entry {
    std::atomic<uint64_t> word{0};  // 0: free
    std::atomic<EncoderContext*> ctx{nullptr};
};

Entry entries[kTableSize];
// Per home position: entries to examine from it, one past the farthest of
// the live keys that hash there.
std::atomic<uint32_t> probe_length[kTableSize];

// Written under table_lock only.
std::mutex table_lock;
uint32_t live_count = 0;
uint32_t capacity = kMaxLiveEncoders;
uint32_t last_value = 0xFFFFFFFFu;
uint32_t next_value = 1;

// Fibonacci hashing spreads consecutive handles evenly over the table.
uint32_t Home_Of(uint32_t handle) { return (handle * 0x9E3779B1u) >> (32 - kTableBits); }

uint32_t Handle_Of(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

constexpr uint32_t kNoEntry = kTableSize;

uint32_t Find_Entry(uint32_t handle) {
    if (handle == 0) return kNoEntry;
    const uint32_t home = Home_Of(handle);
    const uint32_t length = probe_length[home].load(std::memory_order_acquire);
    for (uint32_t i = 0; i < length; i++) {
        const uint32_t e = (home + i) & kTableMask;
        if (Handle_Of(entries[e].word.load(std::memory_order_acquire)) == handle) return e;
    }
    return kNoEntry;
}

uint32_t Following_Value(uint32_t value) { return value >= last_value ? 1 : value + 1; }

// Shortens a home's probe length to what its remaining keys need.
void Trim_Probe_Length(uint32_t home) {
    const uint32_t length = probe_length[home].load(std::memory_order_relaxed);
    uint32_t needed = 0;
    for (uint32_t i = 0; i < length; i++) {
        const uint64_t word = entries[(home + i) & kTableMask].word.load(std::memory_order_relaxed);
        if (word != 0 && Home_Of(Handle_Of(word)) == home) needed = i + 1;
    }
    probe_length[home].store(needed, std::memory_order_release);
}

// Waits for the calls inside an entry to leave: they are coding at most
// one picture, or reading a field.
uint64_t Wait_Until_Idle(Entry* entry) {
    for (uint32_t round = 0;; round++) {
        const uint64_t word = entry->word.load(std::memory_order_acquire);
        if ((word & (kBusy | kSharedMask)) == 0) return word;
        if (round < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

}  // namespace

uint32_t Handle_Register(EncoderContext* ctx) {
    std::lock_guard<std::mutex> guard(table_lock);
    if (live_count >= capacity) return 0;
    uint32_t handle = next_value;
    for (uint32_t tried = 1; Find_Entry(handle) != kNoEntry; tried++) {
        if (tried >= last_value) return 0;  // every value live: only a shrunk range comes here
        handle = Following_Value(handle);
    }
    const uint32_t home = Home_Of(handle);
    uint32_t distance = 0;
    while (entries[(home + distance) & kTableMask].word.load(std::memory_order_relaxed) != 0) distance++;
    Entry& entry = entries[(home + distance) & kTableMask];
    entry.ctx.store(ctx, std::memory_order_relaxed);
    entry.word.store(uint64_t{handle} << 32, std::memory_order_release);
    if (probe_length[home].load(std::memory_order_relaxed) <= distance)
        probe_length[home].store(distance + 1, std::memory_order_release);
    live_count++;
    next_value = Following_Value(handle);
    return handle;
}

HandleUse Handle_Enter(uint32_t handle, HandleAccess access) {
    HandleUse use{nullptr, HandleRefusal::kDead, kNoEntry, access};
    const uint32_t e = Find_Entry(handle);
    if (e == kNoEntry) return use;
    Entry& entry = entries[e];
    uint64_t word = entry.word.load(std::memory_order_relaxed);
    for (;;) {
        if (Handle_Of(word) != handle || (word & kClosing)) return use;
        uint64_t wanted;
        if (access == HandleAccess::kExclusive) {
            if (word & kBusy) {
                use.refusal = HandleRefusal::kBusy;
                return use;
            }
            wanted = word | kBusy;
        } else {
            wanted = word + kOneShared;
        }
        // Fails only when another call came or went meanwhile: try again.
        if (entry.word.compare_exchange_weak(word, wanted, std::memory_order_acq_rel, std::memory_order_relaxed)) break;
    }
    use.ctx = entry.ctx.load(std::memory_order_relaxed);
    use.refusal = HandleRefusal::kNone;
    use.entry = e;
    return use;
}

void Handle_Leave(const HandleUse& use) {
    if (!use.ctx) return;
    std::atomic<uint64_t>& word = entries[use.entry].word;
    if (use.access == HandleAccess::kExclusive)
        word.fetch_and(~kBusy, std::memory_order_release);
    else
        word.fetch_sub(kOneShared, std::memory_order_release);
}

EncoderContext* Handle_Release(uint32_t handle) {
    const uint32_t e = Find_Entry(handle);
    if (e == kNoEntry) return nullptr;
    Entry& entry = entries[e];
    uint64_t word = entry.word.load(std::memory_order_relaxed);
    do {
        if (Handle_Of(word) != handle || (word & kClosing)) return nullptr;
    } while (
        !entry.word.compare_exchange_weak(word, word | kClosing, std::memory_order_acq_rel, std::memory_order_relaxed));
    Wait_Until_Idle(&entry);
    EncoderContext* ctx = entry.ctx.load(std::memory_order_relaxed);

    std::lock_guard<std::mutex> guard(table_lock);
    entry.ctx.store(nullptr, std::memory_order_relaxed);
    entry.word.store(0, std::memory_order_release);
    Trim_Probe_Length(Home_Of(handle));
    live_count--;
    return ctx;
}

EncoderContext* Handle_Lookup(uint32_t handle) {
    const uint32_t e = Find_Entry(handle);
    return e == kNoEntry ? nullptr : entries[e].ctx.load(std::memory_order_relaxed);
}

void Handle_Test_Limits(uint32_t* new_capacity, uint32_t* new_last_value, uint32_t* new_next_value) {
    std::lock_guard<std::mutex> guard(table_lock);
    const uint32_t old[3] = {capacity, last_value, next_value};
    capacity = *new_capacity < 1 ? 1 : *new_capacity > kMaxLiveEncoders ? kMaxLiveEncoders : *new_capacity;
    last_value = *new_last_value < 1 ? 1 : *new_last_value;
    next_value = *new_next_value < 1 || *new_next_value > last_value ? 1 : *new_next_value;
    *new_capacity = old[0];
    *new_last_value = old[1];
    *new_next_value = old[2];
}
