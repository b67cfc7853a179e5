// FFmpeg's libraries for h263enc through its module, opened on first use
// from the tool's own folder or, installed, from the library folder's
// h263enc/ beside it. Without the module the tool works as one built
// without the libraries.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "LibavInput.h"
#include "LibavModule.h"
#include "Signals.h"

namespace {

std::string Executable_Folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    const std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

const LibavModule* Open_Module() {
    static const LibavHost host{Stop_Signal, Register_Temporary, Release_Temporary};
    const std::string folder = Executable_Folder();
    const std::string candidates[] = {folder + "/" H263ENC_LIBAV_MODULE,
                                      folder + "/" H263ENC_LIBAV_INSTALLED "/" H263ENC_LIBAV_MODULE};
    for (const std::string& path : candidates) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) continue;
        const auto entry = reinterpret_cast<LibavEntryFn>(dlsym(handle, H263ENC_LIBAV_ENTRY));
        if (entry != nullptr) return entry(&host);
        dlclose(handle);
    }
    return nullptr;
}

// Opened once and kept for the life of the process: the objects it makes
// live as long as the run.
const LibavModule* Module() {
    static const LibavModule* const module = Open_Module();
    return module;
}

}  // namespace

bool Have_Libav() { return Module() != nullptr; }

std::string Libav_Versions() { return Have_Libav() ? Module()->versions() : ""; }

std::unique_ptr<FrameSource> Open_Libav_Source(const std::string& path, std::string* error) {
    if (!Have_Libav()) {
        *error = "cannot read '" + path + "': FFmpeg's libraries are not available to this h263enc";
        return nullptr;
    }
    return Module()->open_source(path, error);
}

std::unique_ptr<FrameSource> Scale_Source(std::unique_ptr<FrameSource> source, int32_t width, int32_t height,
                                          std::string* error) {
    if (!Have_Libav()) {
        *error = "scaling needs FFmpeg's libraries, which are not available to this h263enc";
        return nullptr;
    }
    return Module()->scale_source(std::move(source), width, height, error);
}

std::unique_ptr<PictureSink> Make_Container_Sink(const std::string& path, const std::string& format,
                                                 std::string* error) {
    if (!Have_Libav()) {
        *error = "the " + format + " format needs FFmpeg's libraries, which are not available to this h263enc";
        return nullptr;
    }
    return Module()->make_container_sink(path, format, error);
}
