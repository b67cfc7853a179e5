// Handles: the low bits select a slot, the high bits a generation, so a
// closed handle stays dead after its slot has been reused. Lookups are one
// atomic load and a compare; registration and release take a lock.
#include "api/HandleTable.h"

#include <atomic>
#include <mutex>

namespace {

constexpr uint32_t kSlotBits = 12;
constexpr uint32_t kSlots = 1u << kSlotBits;
constexpr uint32_t kSlotMask = kSlots - 1;

struct Slot {
    std::atomic<uint32_t> handle{0};
    std::atomic<EncoderContext*> ctx{nullptr};
    uint32_t generation = 0;
};

Slot slots[kSlots];
std::mutex table_lock;

}  // namespace

uint32_t Handle_Register(EncoderContext* ctx) {
    std::lock_guard<std::mutex> guard(table_lock);
    for (uint32_t i = 0; i < kSlots; i++) {
        Slot& slot = slots[i];
        if (slot.handle.load(std::memory_order_relaxed) != 0) continue;
        // Generations start at 1 and skip 0, so no handle is ever 0.
        slot.generation = (slot.generation + 1) & ((1u << (32 - kSlotBits)) - 1);
        if (slot.generation == 0) slot.generation = 1;
        const uint32_t handle = (slot.generation << kSlotBits) | i;
        slot.ctx.store(ctx, std::memory_order_relaxed);
        slot.handle.store(handle, std::memory_order_release);
        return handle;
    }
    return 0;
}

EncoderContext* Handle_Lookup(uint32_t handle) {
    if (handle == 0) return nullptr;
    const Slot& slot = slots[handle & kSlotMask];
    if (slot.handle.load(std::memory_order_acquire) != handle) return nullptr;
    return slot.ctx.load(std::memory_order_relaxed);
}

EncoderContext* Handle_Release(uint32_t handle) {
    if (handle == 0) return nullptr;
    std::lock_guard<std::mutex> guard(table_lock);
    Slot& slot = slots[handle & kSlotMask];
    if (slot.handle.load(std::memory_order_relaxed) != handle) return nullptr;
    EncoderContext* ctx = slot.ctx.load(std::memory_order_relaxed);
    slot.handle.store(0, std::memory_order_release);
    slot.ctx.store(nullptr, std::memory_order_relaxed);
    return ctx;
}
