// Temporary-name output files of h263enc and their removal on a signal.
#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Temporary files the signal handler removes; a slot is live while its
// flag is set, and its path is written before the flag.
constexpr int kSlots = 4;
char temp_names[kSlots][PATH_MAX];
volatile sig_atomic_t temp_live[kSlots];

void Remove_Temporaries(int signal_number) {
    for (int i = 0; i < kSlots; i++) {
        if (temp_live[i]) unlink(temp_names[i]);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

int Claim_Slot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; i++) {
        if (!temp_live[i]) {
            std::memcpy(temp_names[i], path.c_str(), path.size() + 1);
            temp_live[i] = 1;
            return i;
        }
    }
    return -1;
}

}  // namespace

void OutputFile::Install_Signal_Cleanup() {
    struct sigaction action {};
    action.sa_handler = Remove_Temporaries;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

std::string OutputFile::Failure(const char* what) const {
    const std::string name = path_ == "-" ? "standard output" : "'" + path_ + "'";
    return std::string("cannot ") + what + " " + name + ": " + std::strerror(errno);
}

bool OutputFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            *error = Failure("write");
            return false;
        }
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) *error = Failure("open");
        return file_ != nullptr;
    }

    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "." + base + ".partial-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        *error = Failure("create");
        return false;
    }
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    slot_ = Claim_Slot(temp);
    temp_path_ = temp;
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        *error = Failure("open");
        close(fd);
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* data, size_t bytes, std::string* error) {
    if (bytes == 0 || std::fwrite(data, 1, bytes, file_) == bytes) return true;
    *error = Failure("write");
    return false;
}

bool OutputFile::Commit(std::string* error) {
    if (file_ == nullptr) return true;
    bool good = std::fflush(file_) == 0;
    if (good && file_ == stdout) {
        file_ = nullptr;
        return true;
    }
    if (!good) {
        *error = Failure("write");
        Discard();
        return false;
    }
    FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
        *error = Failure("write");
        Discard();
        return false;
    }
    if (!temp_path_.empty() && std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        *error = Failure("create");
        Discard();
        return false;
    }
    if (slot_ >= 0) temp_live[slot_] = 0;
    slot_ = -1;
    temp_path_.clear();
    return true;
}

void OutputFile::Discard() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    if (slot_ >= 0) temp_live[slot_] = 0;
    slot_ = -1;
    temp_path_.clear();
}
