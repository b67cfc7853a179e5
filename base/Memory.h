// The encoder's only allocator. Tests can make the n-th allocation of the
// calling thread fail, to walk every failure path of creation.
#pragma once
#include <cstddef>
#include <cstdint>

void* Enc_Alloc(size_t bytes);
void Enc_Free(void* block);

// n > 0: the n-th Enc_Alloc from now on this thread returns nullptr.
// 0: no failure. Returns the number of allocations made since the last call.
int32_t Enc_Alloc_Fail_After(int32_t n);
