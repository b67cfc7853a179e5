// The multiplier lanes of the 16-bit forward DCT kernels.
#include "transform/TransformLanes.h"
#include "transform/x86/TransformKernelsX86.h"

namespace {

constexpr FdctMultiplierLanes Lanes_Of(int32_t c) {
    FdctMultiplierLanes lanes{};
    for (uint16_t& lane : lanes.lane) lane = static_cast<uint16_t>(c << (8 - Pre_Shift(c)));
    return lanes;
}

}  // namespace

// Defined apart from the kernels that read it, so that they take each
// multiplier as a memory operand.
const FdctMultiplierLanes kFdctMultiplierLanes[11] = {
    Lanes_Of(kFdctMultipliers[0]), Lanes_Of(kFdctMultipliers[1]), Lanes_Of(kFdctMultipliers[2]),
    Lanes_Of(kFdctMultipliers[3]), Lanes_Of(kFdctMultipliers[4]), Lanes_Of(kFdctMultipliers[5]),
    Lanes_Of(kFdctMultipliers[6]), Lanes_Of(kFdctMultipliers[7]), Lanes_Of(kFdctMultipliers[8]),
    Lanes_Of(kFdctMultipliers[9]), Lanes_Of(kFdctMultipliers[10])};
