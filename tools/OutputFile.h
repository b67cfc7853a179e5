// Output files of h263enc. A file is written under a temporary name in its
// own directory and renamed into place only once it is complete, so a failed
// or interrupted run never leaves a partial file under the name asked for.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { Discard(); }

    // path "-" writes standard output; a path naming a device or a pipe is
    // written directly.
    bool Open(const std::string& path, std::string* error);
    bool Is_Open() const { return file_ != nullptr; }
    bool Write(const void* data, size_t bytes, std::string* error);
    bool Write(const std::string& text, std::string* error) { return Write(text.data(), text.size(), error); }
    // Flushes and closes the file and gives it its name.
    bool Commit(std::string* error);
    // Closes the file and removes the temporary one.
    void Discard();

    // Removes the temporary files of every open OutputFile when the process
    // is stopped by SIGINT, SIGTERM or SIGHUP; SIGPIPE becomes a write error.
    static void Install_Signal_Cleanup();

private:
    std::string Failure(const char* what) const;

    FILE* file_ = nullptr;
    std::string path_;
    std::string temp_path_;  // empty when written directly
    int slot_ = -1;          // entry in the table the signal handler clears
};
