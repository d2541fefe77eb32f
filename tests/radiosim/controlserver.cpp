// SPDX-License-Identifier: GPL-3.0-or-later
// ControlServer: the daemon's end of one control socket.
#include "tests/radiosim/controlserver.h"

#include "wireless/wpactrl/ctrlprotocol.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

ControlServer::ControlServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

ControlServer::~ControlServer()
{
    // Closing here also unlinks the socket file and drops the monitors, so a destroyed server
    // leaves no path behind.
    close();
}

bool ControlServer::listen(const QString &path)
{
    // Listening again first releases any earlier socket, path and monitors.
    close();
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // The path must leave room for a terminating zero in sun_path; the zero-initialised address
    // supplies that zero after the copied bytes.
    if (name.isEmpty() || name.size() >= int(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // The socket is non-blocking, so the loop in readable() ends when recvfrom finds the queue
    // empty instead of waiting.
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return false;
    ::unlink(name.constData());
    // bind fails when a file already exists at the path, which is why any old socket file was
    // unlinked just before.
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    ::chmod(name.constData(), 0770);
    m_path = path;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ControlServer::readable);
    return true;
}

void ControlServer::close()
{
    // The notifier is destroyed before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_path.isEmpty())
        ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
    m_monitors.clear();
}

void ControlServer::readable()
{
    // One notification may stand for several queued datagrams, so reading goes on until recvfrom
    // fails.
    for (;;) {
        // A datagram longer than kMaxMessage is cut to that size.
        QByteArray buffer(CtrlProtocol::kMaxMessage, '\0');
        sockaddr_un from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer.data(), size_t(buffer.size()), 0,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0)
            return;
        // The sender is kept as the raw sockaddr bytes recvfrom filled in, so it can be compared
        // byte for byte and passed back to sendto unchanged.
        const QByteArray peer(reinterpret_cast<const char *>(&from), int(fromLength));
        answer(buffer.left(int(n)), peer);
    }
}

void ControlServer::answer(const QByteArray &command, const QByteArray &peer)
{
    // An unbound sender has nothing but the address family: nowhere to answer.
    if (peer.size() <= int(sizeof(sa_family_t)))
        return;
    QByteArray reply;
    // A repeated ATTACH keeps a single entry, and a DETACH from a peer that never attached answers
    // FAIL.
    if (command == CtrlProtocol::kAttach) {
        if (!m_monitors.contains(peer))
            m_monitors.append(peer);
        reply = "OK\n";
    } else if (command == CtrlProtocol::kDetach) {
        reply = m_monitors.removeAll(peer) > 0 ? "OK\n" : "FAIL\n";
    } else {
        reply = m_handler(command);
    }
    if (!reply.isEmpty())
        sendTo(peer, reply);
}

bool ControlServer::sendTo(const QByteArray &peer, const QByteArray &message)
{
    const ssize_t n = ::sendto(m_fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr *>(peer.constData()), socklen_t(peer.size()));
    // A whole send, or a full receive queue (EAGAIN), counts as delivered; any other failure tells
    // sendEvent to drop that monitor.
    return n == ssize_t(message.size()) || errno == EAGAIN;
}

void ControlServer::sendEvent(const QByteArray &message)
{
    // Walking backwards keeps the indexes of monitors not yet visited valid when one is removed.
    for (int i = m_monitors.size() - 1; i >= 0; --i)
        if (!sendTo(m_monitors.at(i), message))
            m_monitors.removeAt(i); // its socket is gone
}
