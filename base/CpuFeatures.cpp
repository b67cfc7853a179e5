// CPU detection for the kernel tables.
#include "base/CpuFeatures.h"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

uint32_t Detect_Cpu_Flags() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    uint32_t flags = 0;
    if (__builtin_cpu_supports("sse2")) flags |= kCpuX86Sse2;
    if (__builtin_cpu_supports("avx2")) flags |= kCpuX86Avx2;
    // The compiler's check includes the operating system's saving of the
    // wider registers.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        flags |= kCpuX86Avx512;
    return flags;
#elif defined(__aarch64__) && defined(__linux__)
    // Advanced SIMD belongs to every ARMv8-A application core, but a kernel
    // may still hide it; the kernel's word is the one to take.
    return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0 ? kCpuArmNeon : 0;
#elif defined(__aarch64__)
    return kCpuArmNeon;
#else
    return 0;
#endif
}

const char* Cpu_Level_Name(uint32_t flags) {
    const char* name = kCpuLevels[0].name;
    for (const CpuLevel& level : kCpuLevels) {
        if ((flags & level.flags) == level.flags) name = level.name;
    }
    return name;
}
