// Output files of h263enc. A file is written under a temporary name in the
// directory of the file it replaces and takes its place only when the run
// commits, after every output has been finished: a failed run never leaves a
// partial file under the name asked for, nor replaces anything.
//
// An existing file keeps its mode and owner; a symbolic link is followed and
// its target replaced. The new file is renamed into place, unless the old
// one has other hard links or its owner cannot be given to the new one: then
// the finished content is copied into the old file, which keeps its inode.
//
// Writing goes through the file descriptor: a write that a signal
// interrupts goes on, so a stop request never turns into a write error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { Discard(); }

    // path "-" writes standard output; a path naming a device or a pipe is
    // written directly.
    bool Open(const std::string& path, std::string* error);
    bool Is_Open() const { return fd_ >= 0; }
    bool Is_Standard_Output() const { return standard_output_; }
    // Whether Seek works: a regular file, or standard output on one.
    bool Seekable() const { return seekable_; }
    bool Write(const void* data, size_t bytes, std::string* error);
    bool Write(const std::string& text, std::string* error) { return Write(text.data(), text.size(), error); }
    // Hands what is buffered to the system.
    bool Flush(std::string* error);
    // whence as for lseek; the new position, or -1.
    int64_t Seek(int64_t offset, int whence);
    // Flushes everything to the disk and closes the file; nothing is replaced yet.
    bool Finish(std::string* error);
    // Gives a finished file its name.
    bool Commit(std::string* error);
    // Closes the file and removes the temporary one.
    void Discard();

private:
    std::string Failure(const char* what) const;
    bool Copy_Into_Target(std::string* error);
    void Close();

    int fd_ = -1;
    bool standard_output_ = false;
    std::vector<char> buffer_;  // written and not yet handed to the system
    std::string path_;       // as given
    std::string target_;     // the file replaced: path_ with symbolic links followed
    std::string temp_path_;  // empty when written directly
    bool in_place_ = false;  // commit copies into target_ instead of renaming
    bool seekable_ = false;
    bool finished_ = false;
    int slot_ = -1;  // the signal handlers' entry for temp_path_
};
