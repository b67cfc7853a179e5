// Temporary-name output files of h263enc: creation beside the file they
// replace, with its mode and owner, and the commit.
#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Signals.h"

namespace {

std::string Directory_Of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// path with every symbolic link of its last component followed; a link to a
// file that does not exist yet names that file.
std::string Follow_Links(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; depth++) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t length = readlink(current.c_str(), link.data(), PATH_MAX);
        if (length <= 0) return current;
        const std::string target(link.data(), static_cast<size_t>(length));
        current = target[0] == '/' ? target : Directory_Of(current) + target;
    }
    return current;
}

bool Write_All(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t written = write(fd, data, bytes);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

std::string OutputFile::Failure(const char* what) const {
    const std::string name = path_ == "-" ? "standard output" : "'" + path_ + "'";
    return std::string("cannot ") + what + " " + name + ": " + std::strerror(errno);
}

bool OutputFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    finished_ = false;
    if (path == "-") {
        file_ = stdout;
        seekable_ = lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0;
        return true;
    }
    struct stat info {};
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            *error = Failure("write");
            return false;
        }
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) *error = Failure("open");
        return file_ != nullptr;
    }

    target_ = Follow_Links(path);
    const size_t slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string temp = Directory_Of(target_) + "." + base + ".partial-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        *error = Failure("create");
        return false;
    }
    slot_ = Register_Temporary(temp.c_str());
    temp_path_ = temp;
    if (exists) {
        // The owner first: a change of owner may clear the set-id bits.
        const bool same_owner = info.st_uid == geteuid() && info.st_gid == getegid();
        const bool owned = same_owner || fchown(fd, info.st_uid, info.st_gid) == 0 ||
                           (info.st_uid == geteuid() && fchown(fd, static_cast<uid_t>(-1), info.st_gid) == 0);
        in_place_ = !owned || info.st_nlink > 1;
        // Copied in place, the content stays private until then.
        if (!in_place_) fchmod(fd, info.st_mode & 07777);
    } else {
        // mkstemp makes the file private; give it the mode a new file would get.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    file_ = fdopen(fd, "w+b");
    if (file_ == nullptr) {
        *error = Failure("open");
        close(fd);
        Discard();
        return false;
    }
    seekable_ = true;
    return true;
}

bool OutputFile::Write(const void* data, size_t bytes, std::string* error) {
    if (bytes == 0 || std::fwrite(data, 1, bytes, file_) == bytes) return true;
    *error = Failure("write");
    return false;
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
    if (!seekable_ || fseeko(file_, static_cast<off_t>(offset), whence) != 0) return -1;
    return static_cast<int64_t>(ftello(file_));
}

bool OutputFile::Finish(std::string* error) {
    if (file_ == nullptr || finished_) return true;
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        *error = Failure("write");
        return false;
    }
    if (file_ == stdout) {
        finished_ = true;
        return true;
    }
    if (!temp_path_.empty() && fsync(fileno(file_)) != 0) {
        *error = Failure("write");
        return false;
    }
    if (!temp_path_.empty() && in_place_) {
        // Kept open for the copy at commit.
        finished_ = true;
        return true;
    }
    FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
        *error = Failure("write");
        return false;
    }
    finished_ = true;
    return true;
}

bool OutputFile::Copy_Into_Target(std::string* error) {
    const int fd = open(target_.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) {
        *error = Failure("replace");
        return false;
    }
    std::rewind(file_);
    std::vector<char> buffer(1 << 16);
    bool good = true;
    size_t got = 0;
    while (good && (got = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0) {
        good = Write_All(fd, buffer.data(), got);
    }
    good = good && !std::ferror(file_) && fsync(fd) == 0;
    if (!good) *error = Failure("write");
    if (close(fd) != 0 && good) {
        *error = Failure("write");
        good = false;
    }
    return good;
}

bool OutputFile::Commit(std::string* error) {
    if (!finished_ && !Finish(error)) return false;
    if (temp_path_.empty()) {
        file_ = nullptr;
        return true;
    }
    const bool good = in_place_ ? Copy_Into_Target(error) : std::rename(temp_path_.c_str(), target_.c_str()) == 0;
    if (!good && !in_place_) *error = Failure("create");
    if (good && !in_place_) temp_path_.clear();
    Discard();
    return good;
}

void OutputFile::Discard() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    Release_Temporary(slot_);
    slot_ = -1;
    temp_path_.clear();
}
