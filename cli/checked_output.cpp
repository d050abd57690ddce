#include "cli/checked_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <streambuf>

#include "cli/interrupt_watch.h"

namespace tivaro::cli {

namespace {

// A write that can be told to stop must not block long: after poll() says a
// pipe has room, one page fits without waiting.
constexpr std::size_t kWriteStep = 4096;

}  // namespace

OutputError::OutputError(const std::string& stream, int error)
    : std::runtime_error("cannot write to " + stream + ": " +
                         (error == EBADF ? std::string("it is closed") : std::strerror(error))),
      m_error(error) {}

// Unbuffered towards the stream; keeps what is written until a line ends (or
// a flush) and then writes it all to the descriptor.
class CheckedOutput::Buffer : public std::streambuf {
public:
    Buffer(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}
    void SetInterrupts(const InterruptWatch* watch) { m_interrupts = watch; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        m_pending.append(s, static_cast<std::size_t>(n));
        const auto lineEnd = m_pending.rfind('\n');
        if (lineEnd != std::string::npos) writeOut(lineEnd + 1);
        return n;
    }
    // A flush that follows a write ends there: the write has shown the reader
    // was there. One with nothing written since the last flush asks.
    int sync() override {
        writeOut(m_pending.size());
        if (!m_wrote) probe();
        m_wrote = false;
        return 0;
    }

private:
    // Writes the first n pending bytes; throws OutputError or Interrupted.
    void writeOut(std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            if (m_interrupts) waitForRoom();
            const std::size_t step = m_interrupts ? std::min(n - done, kWriteStep) : n - done;
            const ssize_t w = ::write(m_fd, m_pending.data() + done, step);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                m_pending.clear();  // nothing of it is tried again
                throw OutputError(m_name, errno);
            }
            done += static_cast<std::size_t>(w);
            m_wrote = true;
        }
        m_pending.erase(0, n);
    }
    // A pipe whose reader has gone fails a flush even with nothing to write,
    // so that a caller can ask before it does something it could not report.
    void probe() {
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) throw OutputError(m_name, EPIPE);
    }
    void waitForRoom() {
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_interrupts->WakeFd(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
            if (fds[0].revents != 0) return;  // room, or an error the write will report
            if (fds[1].revents != 0) m_interrupts->Check();
        }
    }

    int m_fd;
    std::string m_name;
    std::string m_pending;
    bool m_wrote = false;  // since the last flush
    const InterruptWatch* m_interrupts = nullptr;
};

CheckedOutput::CheckedOutput(int fd, const std::string& name)
    : m_buffer(std::make_unique<Buffer>(fd, name)), m_stream(std::make_unique<std::ostream>(m_buffer.get())) {
    m_stream->exceptions(std::ios::badbit);  // the buffer's OutputError comes through
}

CheckedOutput::~CheckedOutput() = default;

void CheckedOutput::SetInterrupts(const InterruptWatch* watch) { m_buffer->SetInterrupts(watch); }

bool IsOpenFd(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void HoldClosedStandardFds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (IsOpenFd(fd)) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            ::close(held);
        }
    }
}

}  // namespace tivaro::cli
