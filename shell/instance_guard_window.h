#pragma once
// The listening side of the guard's "message window": a local socket that
// takes framed records from other processes and hands each to the guard, whose
// answer goes back on the connection that asked. Nothing a client does can
// grow it without bound or silence it: at most kMaxConnections connections
// (the one idle longest gives way to a new one, also when the process has run
// out of descriptors, and a connection that cannot be taken at all is refused
// while the window keeps listening), at most one record of unread input per
// connection, at most kMaxUnreadReplyBytes of replies the client has not read
// (past that the client is dropped), and at most kRecordsPerPass records of one
// connection per event-loop pass, so a flood never holds up the window or the
// other connections. UI thread only.

#include <sys/types.h>

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "protocol/unique_fd.h"

class QLocalSocket;
class QSocketNotifier;

namespace tivaro {

struct GuardRecord;

class GuardWindow final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 32;
    static constexpr qint64 kMaxUnreadReplyBytes = qint64{64} * 1024;
    static constexpr int kRecordsPerPass = 64;

    // The process at the other end of a connection, as the system reports it.
    struct Peer {
        pid_t pid = 0;
    };
    // Handles one record; the answer, if any, is written back to the sender.
    using Handler = std::function<std::optional<GuardRecord>(const GuardRecord&, const Peer&)>;

    explicit GuardWindow(Handler handler, QObject* parent = nullptr);
    ~GuardWindow() override;

    // Listens at the socket path; false with the cause in *error.
    bool Listen(const QString& path, QString* error);
    // Stops listening, drops every connection and removes the socket.
    void Close();
    int Connections() const { return static_cast<int>(m_connections.size()); }

private:
    struct Connection;
    void onIncoming();
    // Makes room for one more descriptor; false when there is none to free.
    bool dropLongestIdle();
    void refuseOne();
    void serve(Connection* c);
    void drop(Connection* c);

    Handler m_handler;
    QString m_path;
    UniqueFd m_listen;
    UniqueFd m_spare;  // given up for a moment to refuse a connection when descriptors run out
    QSocketNotifier* m_notifier = nullptr;
    QList<Connection*> m_connections;  // oldest activity first
};

}  // namespace tivaro
