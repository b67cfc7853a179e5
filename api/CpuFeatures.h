// The instruction sets the pixel kernels may use, and the one this CPU has.
#pragma once
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define VXH263_X86 1
#endif

enum KernelIsa : int32_t { kIsaPlain = 0, kIsaSse2 = 1, kIsaAvx2 = 2 };

// The best instruction set that both this build and this CPU have.
int32_t Detect_Kernel_Isa();
