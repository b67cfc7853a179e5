// CPU detection for the kernel tables.
#include "base/CpuFeatures.h"

uint32_t Detect_Cpu_Flags() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    uint32_t flags = 0;
    if (__builtin_cpu_supports("sse2")) flags |= kCpuX86Sse2;
    if (__builtin_cpu_supports("avx2")) flags |= kCpuX86Avx2;
    return flags;
#else
    return 0;
#endif
}
