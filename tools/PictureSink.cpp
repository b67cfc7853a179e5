// Output formats of h263enc and the raw H.263 stream.
#include "PictureSink.h"

#include <sys/stat.h>

#include <cctype>

#include "FrameSource.h"
#include "OutputFile.h"

namespace {

// Settles which format an output gets and makes the sink that writes it. Output_Format turns the
// -f value, or failing that the path's extension, into one of the names in kFormats, and
// Make_File_Sink expects that name. Raw H.263 goes through RawSink to an OutputFile; the other
// formats go to Make_Container_Sink.
struct FormatName {
    const char* name;  // as for -f; FFmpeg's muxer names
    const char* extensions[3];
};
constexpr FormatName kFormats[] = {
    {"h263", {"263", "h263", nullptr}},
    {"3gp", {"3gp", "3g2", nullptr}},
    {"mp4", {"mp4", "m4v", "mov"}},
    {"matroska", {"mkv", nullptr, nullptr}},
    {"avi", {"avi", nullptr, nullptr}},
};

// Writes the pictures' bytes one after another with nothing added, so the stream info and the end
// frame go unused. The file is opened in Start, not in the constructor, so that a failure can be
// reported.
class RawSink : public PictureSink {
public:
    explicit RawSink(const std::string& path) : path_(path) {}
    bool Start(const StreamInfo&, std::string* error) override { return file_.Open(path_, error); }
    bool Write(const CodedPicture& picture, std::string* error) override {
        return file_.Write(picture.data, picture.bytes, error);
    }
    bool Finish(int64_t, std::string* error) override { return file_.Finish(error); }
    bool Commit(std::string* error) override { return file_.Commit(error); }
    void Discard() override { file_.Discard(); }

private:
    std::string path_;
    OutputFile file_;
};

}  // namespace

bool Output_Format(const std::string& path, const std::string& format, std::string* name, std::string* error) {
    std::string wanted = format == "mkv" ? "matroska" : format == "263" || format == "raw" ? "h263" : format;
    if (wanted.empty()) {
        struct stat info {};
        const size_t dot = path.rfind('.');
        // A dot before a slash belongs to a directory: out.d/video has no extension.
        std::string extension = dot == std::string::npos || path.find('/', dot) != std::string::npos
                                    ? ""
                                    : path.substr(dot + 1);
        // tolower is undefined for negative values, which a plain char can hold.
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const FormatName& f : kFormats) {
            for (const char* e : f.extensions) {
                // Each extension stands in one row only, so the search can run on after a match.
                if (e != nullptr && extension == e) wanted = f.name;
            }
        }
        const bool special = path == "-" || (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode));
        // The extension comes first: a pipe named x.mp4 still gets mp4.
        if (wanted.empty() && special) wanted = "h263";
        if (wanted.empty()) {
            *error = "cannot tell the output format from the name '" + path +
                     "': end it in .263, .3gp, .mp4, .mkv or .avi, or give -f h263, 3gp, mp4, matroska or avi";
            return false;
        }
    }
    // A name given with -f has not been checked until here; one that matches no row falls through
    // to the error.
    for (const FormatName& f : kFormats) {
        if (wanted != f.name) continue;
        if (wanted != "h263" && !Have_Libav()) {
            *error = "the " + wanted + " format needs FFmpeg's libraries, which this h263enc was built without;" +
                     " it writes raw H.263 (-f h263, .263) only";
            return false;
        }
        *name = wanted;
        return true;
    }
    *error = "unknown output format '" + format + "': -f takes h263, 3gp, mp4, matroska (mkv) or avi";
    return false;
}

std::unique_ptr<PictureSink> Make_File_Sink(const std::string& path, const std::string& format, std::string* error) {
    // Aliases such as raw are not known here and would go to the container sink.
    if (format == "h263") return std::make_unique<RawSink>(path);
    return Make_Container_Sink(path, format, error);
}
