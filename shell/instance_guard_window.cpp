#include "shell/instance_guard_window.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "shell/instance_guard.h"

namespace tivaro {

namespace {

// How many waiting connections one event-loop pass takes off the queue.
constexpr int kAcceptsPerPass = 8;
// With no descriptor to spare, the listener rests this long instead of spinning.
constexpr int kRestMs = 100;

UniqueFd openSpare() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

}  // namespace

struct GuardWindow::Connection {
    QLocalSocket* socket = nullptr;
    Peer peer;
    QByteArray buffer;  // at most one record, framing included
    bool passQueued = false;
};

GuardWindow::GuardWindow(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler)) {}

GuardWindow::~GuardWindow() { Close(); }

bool GuardWindow::Listen(const QString& path, QString* error) {
    Close();
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (native.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) {
        *error = QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));
        return false;
    }
    std::memcpy(addr.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.Get(), 64) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_path = path;
    m_listen = std::move(fd);
    m_spare = openSpare();
    m_notifier = new QSocketNotifier(m_listen.Get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &GuardWindow::onIncoming);
    return true;
}

void GuardWindow::Close() {
    delete m_notifier;
    m_notifier = nullptr;
    while (!m_connections.isEmpty()) drop(m_connections.front());
    if (m_listen.Valid()) {
        m_listen.Reset();
        ::unlink(QFile::encodeName(m_path).constData());
    }
    m_spare.Reset();
}

void GuardWindow::onIncoming() {
    for (int i = 0; i < kAcceptsPerPass && m_listen.Valid(); ++i) {
        const int fd = ::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return;
            // Out of descriptors: the connection idle longest makes room for
            // the new one; with none to give up, the new one is refused.
            if (!dropLongestIdle()) refuseOne();
            continue;
        }
        if (m_connections.size() >= kMaxConnections) dropLongestIdle();
        auto* c = new Connection;
        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) c->peer.pid = cred.pid;
        c->socket = new QLocalSocket(this);
        if (!c->socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete c->socket;
            delete c;
            continue;
        }
        // Qt reads ahead no further than one record.
        c->socket->setReadBufferSize(GuardRecord::kMaxFrameBytes);
        m_connections.append(c);
        connect(c->socket, &QLocalSocket::readyRead, this, [this, c] { serve(c); });
        connect(c->socket, &QLocalSocket::disconnected, this, [this, c] {
            serve(c);  // what it sent before it went is still answered where it can be
            drop(c);
        });
        if (c->socket->bytesAvailable() > 0) serve(c);
    }
}

bool GuardWindow::dropLongestIdle() {
    if (m_connections.isEmpty()) return false;
    drop(m_connections.front());
    return true;
}

void GuardWindow::refuseOne() {
    if (m_spare.Valid()) {
        m_spare.Reset();
        const int fd = ::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) ::close(fd);
        m_spare = openSpare();
        if (m_spare.Valid()) return;
    }
    // Not even the spare descriptor is left: rest, then listen again.
    m_notifier->setEnabled(false);
    QTimer::singleShot(kRestMs, this, [this] {
        if (!m_spare.Valid()) m_spare = openSpare();
        if (m_notifier) m_notifier->setEnabled(true);
    });
}

void GuardWindow::serve(Connection* c) {
    if (!m_connections.contains(c)) return;
    // Activity moves the connection to the back of the idle order.
    m_connections.removeOne(c);
    m_connections.append(c);
    c->passQueued = false;
    int handled = 0;
    while (handled < kRecordsPerPass) {
        std::optional<GuardRecord> record;
        try {
            record = GuardRecord::Decode(c->buffer);
        } catch (const std::exception&) {
            drop(c);  // a stranger's bytes
            return;
        }
        if (!record) {
            const qint64 room = GuardRecord::kMaxFrameBytes - c->buffer.size();
            if (room <= 0 || c->socket->bytesAvailable() <= 0) return;
            c->buffer += c->socket->read(room);
            continue;
        }
        ++handled;
        const std::optional<GuardRecord> reply = m_handler(*record, c->peer);
        if (!m_connections.contains(c)) return;
        if (reply && c->socket->state() == QLocalSocket::ConnectedState) {
            c->socket->write(reply->Encode());
            if (c->socket->bytesToWrite() > kMaxUnreadReplyBytes) {
                drop(c);  // it does not read what it asked for
                return;
            }
        }
    }
    // The rest waits for the next pass, after every other event.
    if (!c->passQueued) {
        c->passQueued = true;
        QPointer<QLocalSocket> socket(c->socket);
        QMetaObject::invokeMethod(
            this,
            [this, socket] {
                for (Connection* open : m_connections)
                    if (open->socket == socket) return serve(open);
            },
            Qt::QueuedConnection);
    }
}

void GuardWindow::drop(Connection* c) {
    if (!m_connections.removeOne(c)) return;
    QObject::disconnect(c->socket, nullptr, this, nullptr);
    c->socket->abort();
    c->socket->deleteLater();
    delete c;
}

}  // namespace tivaro
