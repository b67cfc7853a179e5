// CPU detection for the kernel tables.
#include "api/CpuFeatures.h"

int32_t Detect_Kernel_Isa() {
#if defined(VXH263_X86)
    // Reads what the CPU reports; nothing is stored, so any thread may ask.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return kIsaAvx2;
    return kIsaSse2;
#else
    return kIsaPlain;
#endif
}
