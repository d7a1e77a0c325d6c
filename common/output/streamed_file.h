// A file a run writes (the recording, the report), in two steps, so that a program that
// never plays leaves it as it was: prepare() checks before the program starts that it
// can be written (an existing file is opened, not emptied; a new one's folder must take
// it), and create() empties or creates it once the program plays. A FIFO or a device is
// a stream: never emptied, written in order, and a FIFO with no reader is waited for.
#pragma once
#include <stddef.h>

#include <string>

namespace output {

class streamed_file {
   public:
    // A wait that may last (a FIFO with no reader yet) asks this before it starts and every
    // 10 ms after, with what it waits for (first is true the first time): false gives up.
    // Without one the open simply waits.
    using waiting = bool (*)(const std::string &what, bool first);

    streamed_file() = default;
    ~streamed_file();
    streamed_file(const streamed_file &) = delete;
    streamed_file &operator=(const streamed_file &) = delete;

    // false with why ("cannot be created: Permission denied") when it cannot be written.
    bool prepare(const std::string &path, waiting wait, std::string &why);
    bool prepared() const { return !path_.empty(); }
    // Once: empties an existing regular file, or creates the file. false with why.
    bool create(std::string &why);
    bool created() const { return created_; }  // create() was called
    bool is_open() const { return fd_ >= 0; }
    bool seekable() const { return regular_; }  // a regular file: its header can be written last
    // A regular file, or a new one, which create() makes regular.
    bool will_be_regular() const { return regular_ || (prepared() && fd_ < 0 && !created_); }
    const std::string &path() const { return path_; }

    // Writes all n bytes; after a failure nothing more is written. Returns the bytes the file took.
    size_t write(const void *p, size_t n);
    bool write_at_start(const void *p, size_t n);  // a seekable file's first n bytes, again
    bool failed() const { return errno_ != 0; }
    int error_number() const { return errno_; }
    // Closes it; false (and error_number()) when the close reported a failed write.
    bool close();
    // A regular file that could not be written whole: the path no longer names it.
    void remove();
    // Not created: closes what prepare() opened, and the file stays as it was.
    void discard();

   private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool regular_ = false;
    int errno_ = 0;
};

}  // namespace output
