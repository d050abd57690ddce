#pragma once
// A hostile local client of a manager copy's guard socket (its "message
// window"), for tests and benchmarks: it writes raw bytes and reads an answer
// only when asked to. Every wait is bounded. Any thread, one owner.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>

#include "shell/instance_guard.h"

namespace tivaro {

class RawGuardClient {
public:
    explicit RawGuardClient(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(addr.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
        m_connected =
            m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawGuardClient() { ::close(m_fd); }
    RawGuardClient(const RawGuardClient&) = delete;
    RawGuardClient& operator=(const RawGuardClient&) = delete;

    bool Connected() const { return m_connected; }
    // Bytes the window's end has taken so far.
    qint64 Sent() const { return m_sent; }
    // Writes bytes; false once the window has closed the connection or ms
    // have passed before all of them were taken.
    bool Write(const QByteArray& bytes, int ms) {
        QDeadlineTimer until(ms);
        qsizetype done = 0;
        while (m_connected && done < bytes.size() && !until.hasExpired()) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(until.remainingTime())) <= 0) break;
            const ssize_t n =
                ::send(m_fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (n > 0) done += n;
            if (n > 0) m_sent += n;
        }
        return done == bytes.size();
    }
    // Whether the window has closed its end, waiting up to ms for it.
    bool ClosedByWindow(int ms) const {
        pollfd p{m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

private:
    int m_fd;
    bool m_connected = false;
    qint64 m_sent = 0;
};

// count copies of one message record of the kind.
inline QByteArray GuardRecords(GuardMessage kind, qint64 senderPid, int count) {
    GuardRecord r;
    r.kind = static_cast<std::uint32_t>(kind);
    r.senderPid = senderPid;
    return r.Encode().repeated(count);
}

}  // namespace tivaro
