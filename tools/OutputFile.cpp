// Temporary-name output files of h263enc: creation beside the file they
// replace, with its mode and owner, and the commit.
#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Signals.h"

namespace {

// Puts an output together under a temporary name beside its target and moves it into place at
// commit. Open picks one of three routes: standard output, a direct write to an existing path that
// is not a regular file, or a temporary file. temp_path_ stays empty on the first two, and Finish,
// Commit and Discard branch on that. Data passes from Write through buffer_ and Flush to
// Write_All, while large blocks skip the buffer. Commit calls Finish itself if that has not been
// done.
std::string Directory_Of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// path with every symbolic link of its last component followed; a link to a
// file that does not exist yet names that file.
std::string Follow_Links(const std::string& path) {
    std::string current = path;
    // The count ends a cycle of links: after 40 steps the name reached is returned as it stands.
    for (int depth = 0; depth < 40; depth++) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t length = readlink(current.c_str(), link.data(), PATH_MAX);
        if (length <= 0) return current;
        const std::string target(link.data(), static_cast<size_t>(length));
        // A relative target counts from the link's own directory: /a/b/link to ../x.263 gives
        // /a/b/../x.263.
        current = target[0] == '/' ? target : Directory_Of(current) + target;
    }
    return current;
}

// Buffered output is handed over in pieces of this size.
constexpr size_t kBufferBytes = 1 << 16;

bool Write_All(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t written = write(fd, data, bytes);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // write may take less than asked: if 60 of 100 bytes go, the next round sends the other
        // 40.
        data += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

// The reason comes from errno, so call this before another system call can overwrite it.
std::string OutputFile::Failure(const char* what) const {
    const std::string name = path_ == "-" ? "standard output" : "'" + path_ + "'";
    return std::string("cannot ") + what + " " + name + ": " + std::strerror(errno);
}

bool OutputFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    finished_ = false;
    buffer_.reserve(kBufferBytes);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        standard_output_ = true;
        seekable_ = lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0;
        return true;
    }
    struct stat info {};
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            // stat succeeded and left no error, so the reason for Failure is set by hand.
            errno = EISDIR;
            *error = Failure("write");
            return false;
        }
        fd_ = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) *error = Failure("open");
        return fd_ >= 0;
    }

    // rename would replace a link itself, so the name behind it is needed.
    target_ = Follow_Links(path);
    const size_t slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // The same directory keeps rename within one file system. out/a.263 gives
    // out/.a.263.partial-XXXXXX, and mkostemp fills in the X's inside temp.
    std::string temp = Directory_Of(target_) + "." + base + ".partial-XXXXXX";
    fd_ = mkostemp(&temp[0], O_CLOEXEC);
    if (fd_ < 0) {
        *error = Failure("create");
        return false;
    }
    slot_ = Register_Temporary(temp.c_str());
    temp_path_ = temp;
    if (exists) {
        // The owner first: a change of owner may clear the set-id bits.
        const bool same_owner = info.st_uid == geteuid() && info.st_gid == getegid();
        // Tried in order until one holds: nothing to change, owner and group together, then the
        // group alone if the owner already matches; -1 leaves the owner as it is.
        const bool owned = same_owner || fchown(fd_, info.st_uid, info.st_gid) == 0 ||
                           (info.st_uid == geteuid() && fchown(fd_, static_cast<uid_t>(-1), info.st_gid) == 0);
        in_place_ = !owned || info.st_nlink > 1;
        // Copied in place, the content stays private until then.
        if (!in_place_) fchmod(fd_, info.st_mode & 07777);
    } else {
        // mkstemp makes the file private; give it the mode a new file would get.
        const mode_t mask = umask(0);
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // mode 0644.
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
    }
    seekable_ = true;
    return true;
}

bool OutputFile::Write(const void* data, size_t bytes, std::string* error) {
    const char* bytes_in = static_cast<const char*>(data);
    // With 65,000 bytes buffered, 1,000 more would pass 65,536, so the old ones go out first.
    if (buffer_.size() + bytes > kBufferBytes && !Flush(error)) return false;
    // The buffer is empty here, so writing directly keeps the order.
    if (bytes >= kBufferBytes) {
        if (Write_All(fd_, bytes_in, bytes)) return true;
        *error = Failure("write");
        return false;
    }
    buffer_.insert(buffer_.end(), bytes_in, bytes_in + bytes);
    return true;
}

bool OutputFile::Flush(std::string* error) {
    if (buffer_.empty()) return true;
    const bool good = Write_All(fd_, buffer_.data(), buffer_.size());
    // Emptied after a failure too, so that a later Flush does not repeat bytes that got through.
    buffer_.clear();
    if (!good) *error = Failure("write");
    return good;
}

int64_t OutputFile::Seek(int64_t offset, int whence) {
    std::string error;
    // Buffered bytes belong at the old position and must go out before the move.
    if (!seekable_ || !Flush(&error)) return -1;
    return static_cast<int64_t>(lseek(fd_, static_cast<off_t>(offset), whence));
}

void OutputFile::Close() {
    if (fd_ >= 0 && !standard_output_) close(fd_);
    fd_ = -1;
    standard_output_ = false;
    buffer_.clear();
}

bool OutputFile::Finish(std::string* error) {
    if (fd_ < 0 || finished_) return true;
    if (!Flush(error)) return false;
    if (!temp_path_.empty() && fsync(fd_) != 0) {
        *error = Failure("write");
        return false;
    }
    finished_ = true;
    // A file copied in place stays open for the copy at commit.
    if (standard_output_ || in_place_) return true;
    // fd_ is reset first, so Close cannot close the same number again, even if this close fails.
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        *error = Failure("write");
        return false;
    }
    return true;
}

bool OutputFile::Copy_Into_Target(std::string* error) {
    const int fd = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        *error = Failure("replace");
        return false;
    }
    std::vector<char> buffer(kBufferBytes);
    bool good = true;
    off_t offset = 0;
    ssize_t got = 0;
    // pread keeps its own offset, so it starts at byte 0 wherever writing left fd_.
    while (good && (got = pread(fd_, buffer.data(), buffer.size(), offset)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        good = got > 0 && Write_All(fd, buffer.data(), static_cast<size_t>(got));
        offset += got;
    }
    good = good && fsync(fd) == 0;
    if (!good) *error = Failure("write");
    // An earlier error keeps its message; the descriptor is closed either way.
    if (close(fd) != 0 && good) {
        *error = Failure("write");
        good = false;
    }
    return good;
}

bool OutputFile::Commit(std::string* error) {
    if (!finished_ && !Finish(error)) return false;
    if (temp_path_.empty()) {
        Close();
        return true;
    }
    const bool good = in_place_ ? Copy_Into_Target(error) : std::rename(temp_path_.c_str(), target_.c_str()) == 0;
    if (!good && !in_place_) *error = Failure("create");
    // After a rename the temporary name is gone, and Discard must not unlink it. After a copy it
    // remains for Discard to remove.
    if (good && !in_place_) temp_path_.clear();
    Discard();
    return good;
}

void OutputFile::Discard() {
    Close();
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    // Released after the unlink, so a signal in between still finds the entry.
    Release_Temporary(slot_);
    slot_ = -1;
    temp_path_.clear();
}
