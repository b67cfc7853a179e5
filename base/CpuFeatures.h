// Instruction-set flags of the pixel kernels, one bit per extension and
// numbered per architecture, and what the running CPU has.
#pragma once
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
constexpr uint32_t kCpuX86Sse2 = 1u << 0;
constexpr uint32_t kCpuX86Avx2 = 1u << 1;
// AVX-512 foundation, byte and word, and vector length extensions together.
constexpr uint32_t kCpuX86Avx512 = 1u << 2;
#elif defined(__aarch64__)
constexpr uint32_t kCpuArmNeon = 1u << 0;
#endif

// The flags of this CPU's architecture that the CPU reports; 0 elsewhere.
// Reads the CPU only: any thread may ask.
uint32_t Detect_Cpu_Flags();

// The levels the kernel tests and benchmarks walk, each a set of flags that
// includes the one before; the first is the plain C++ reference.
struct CpuLevel {
    const char* name;
    uint32_t flags;
};
#if defined(__x86_64__) || defined(__i386__)
constexpr CpuLevel kCpuLevels[] = {{"c", 0},
                                   {"sse2", kCpuX86Sse2},
                                   {"avx2", kCpuX86Sse2 | kCpuX86Avx2},
                                   {"avx512", kCpuX86Sse2 | kCpuX86Avx2 | kCpuX86Avx512}};
#elif defined(__aarch64__)
constexpr CpuLevel kCpuLevels[] = {{"c", 0}, {"neon", kCpuArmNeon}};
#else
constexpr CpuLevel kCpuLevels[] = {{"c", 0}};
#endif

// The name of the highest level whose flags are all in `flags` ("c" for
// none): the kernel set an encoder given these flags runs with, as long as
// the kernels of its architecture are built.
const char* Cpu_Level_Name(uint32_t flags);
