// The entry of h263enc's FFmpeg module, and the tool's signal and
// temporary-file functions as the module's code calls them: through the
// host table the tool hands over, so that both share one state.
#include "LibavModule.h"

#include "LibavInput.h"
#include "Signals.h"

namespace {

LibavHost host{};

}  // namespace

int Stop_Signal() { return host.stop_signal(); }
int Register_Temporary(const char* path) { return host.register_temporary(path); }
void Release_Temporary(int slot) { host.release_temporary(slot); }

extern "C" __attribute__((visibility("default"))) const LibavModule* H263enc_Libav_Entry(const LibavHost* from) {
    static const LibavModule module{Open_Libav_Source, Scale_Source, Make_Container_Sink, Libav_Versions};
    host = *from;
    return &module;
}
