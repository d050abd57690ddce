#pragma once
// Standard output and standard error of `tivaro` as streams that notice a
// failed write. Each is written to its descriptor line by line, so a result
// reaches its reader as soon as its line is complete; the first write the
// system refuses (a full disk, a closed pipe) throws OutputError out of the
// stream operation, naming the stream and the reason; a flush with nothing
// written since the last one also fails once the reader of a pipe has gone.
// With an InterruptWatch, a write that has to wait for a slow reader stops
// with Interrupted once a signal came. Main thread.

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace tivaro::cli {

class InterruptWatch;

class OutputError : public std::runtime_error {
public:
    // "cannot write to standard output: No space left on device"
    OutputError(const std::string& stream, int error);
    int error() const noexcept { return m_error; }

private:
    int m_error;
};

class CheckedOutput {
public:
    // name: what messages call the stream ("standard output").
    CheckedOutput(int fd, const std::string& name);
    ~CheckedOutput();
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;

    std::ostream& Stream() { return *m_stream; }
    void SetInterrupts(const InterruptWatch* watch);

private:
    class Buffer;
    std::unique_ptr<Buffer> m_buffer;
    std::unique_ptr<std::ostream> m_stream;
};

// Whether fd is an open descriptor.
bool IsOpenFd(int fd);
// Puts /dev/null, opened for reading only, on each of the standard
// descriptors 0..2 that is closed: files and sockets opened later do not take
// their numbers, and a write to a closed stdout or stderr still fails.
void HoldClosedStandardFds();

}  // namespace tivaro::cli
