// SPDX-License-Identifier: GPL-3.0-or-later
// CtrlSocket: a client's end of one control socket of wpa_supplicant (or of the radio simulator).
#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>

// A Unix datagram socket bound to a path of its own ("tarnwick-<pid>-<random>" in the
// local directory) and connected to the daemon's socket. request() sends one command and
// returns the first datagram that is not an event message; event messages that arrive
// meanwhile (after ATTACH) are kept in order for nextEvent(). A reply that comes after its
// request gave up is thrown away before the next request, so replies never shift. The
// bound path is removed again by close() and the destructor; sweepStale() removes those
// that a process which no longer exists left behind.
class CtrlSocket
{
public:
    CtrlSocket() = default;
    ~CtrlSocket();
    CtrlSocket(const CtrlSocket &) = delete;
    CtrlSocket &operator=(const CtrlSocket &) = delete;

    // Binds and connects; false when the daemon's socket does not exist or refuses.
    bool open(const QString &serverPath, const QString &localDirectory = defaultLocalDirectory());
    void close();
    bool isOpen() const { return m_fd >= 0; }
    QString serverPath() const { return m_serverPath; }
    int fd() const { return m_fd; }

    // The reply to `command`; no value when it could not be sent or no reply came in time.
    std::optional<QByteArray> request(const QByteArray &command, int timeoutMs = 3000);
    // ATTACH (DETACH): true when the daemon answered OK.
    bool attach(int timeoutMs = 3000);
    bool detach(int timeoutMs = 3000);

    // Reads what has arrived without waiting; false when the socket failed.
    bool readPending();
    // The oldest event message received, waiting at most timeoutMs for one.
    std::optional<QByteArray> nextEvent(int timeoutMs = 0);
    bool hasEvents() const { return !m_events.empty(); }

    // $XDG_RUNTIME_DIR when it is set and exists, else /tmp.
    static QString defaultLocalDirectory();
    // Removes sockets of this naming in `directory` whose process is gone.
    static void sweepStale(const QString &directory = defaultLocalDirectory());

private:
    enum class Received { Message, Nothing, Failed };
    Received receive(int timeoutMs, QByteArray *message);
    void drain();

    int m_fd = -1;
    QString m_localPath;
    QString m_serverPath;
    std::deque<QByteArray> m_events;
};
