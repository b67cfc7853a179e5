// The encoder's allocator, with a per-thread failure hook for tests.
#include "base/Memory.h"

#include <cstdlib>

namespace {
// Allocations still to succeed before one fails on this thread; 0 = never.
thread_local int32_t fail_countdown = 0;
thread_local int32_t alloc_calls = 0;
}  // namespace

void* Enc_Alloc(size_t bytes) {
    alloc_calls++;
    if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
    return std::malloc(bytes);
}

void Enc_Free(void* block) { std::free(block); }

int32_t Enc_Alloc_Fail_After(int32_t n) {
    const int32_t made = alloc_calls;
    alloc_calls = 0;
    fail_countdown = n > 0 ? n : 0;
    return made;
}
