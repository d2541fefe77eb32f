// SPDX-License-Identifier: GPL-3.0-or-later
// ControlServer: the daemon's end of one control socket, with its attached monitors.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

// A Unix datagram socket bound to a path (an old socket file there is replaced). Each
// datagram is handed to the handler with the sender's address; the handler's answer goes
// back to that address. A sender without an address (an unbound client) gets no answer,
// as with the real daemon. ATTACH and DETACH are handled here: attached senders receive
// every event sent through sendEvent() until they detach or their socket is gone.
class ControlServer : public QObject
{
    Q_OBJECT
public:
    // Returns the reply to `command`; an empty reply sends nothing.
    using Handler = std::function<QByteArray(const QByteArray &command)>;

    explicit ControlServer(Handler handler, QObject *parent = nullptr);
    ~ControlServer() override;

    // Binds to `path` with mode 0770; false on failure.
    bool listen(const QString &path);
    void close();
    QString path() const { return m_path; }
    int monitorCount() const { return m_monitors.size(); }

    // Sends `message` to every attached monitor.
    void sendEvent(const QByteArray &message);

private:
    void readable();
    void answer(const QByteArray &command, const QByteArray &peer);
    bool sendTo(const QByteArray &peer, const QByteArray &message);

    Handler m_handler;
    int m_fd = -1;
    QString m_path;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<QByteArray> m_monitors; // raw socket addresses
};
