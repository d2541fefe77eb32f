// SPDX-License-Identifier: GPL-3.0-or-later
// CtrlChannel: the library's end of one wpa_supplicant control socket.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

// A Unix datagram socket bound to a path of its own ("wyndlink-<pid>-<random>" in
// $XDG_RUNTIME_DIR, else /tmp) and connected to the daemon's socket: the daemon answers
// only a client with an address. request() sends one command and returns the first
// datagram that is not an event message; event messages that come meanwhile are kept for
// takeEvents(). A reply that comes after its request gave up is dropped before the next
// request, so replies never shift. The bound path goes with close() and the destructor;
// open() removes paths of this naming that processes which no longer exist left behind.
class CtrlChannel
{
public:
    CtrlChannel() = default;
    ~CtrlChannel();
    CtrlChannel(const CtrlChannel &) = delete;
    CtrlChannel &operator=(const CtrlChannel &) = delete;

    // 0, or the negative errno value of the step that failed.
    int open(const std::string &serverPath);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const std::string &serverPath() const { return m_serverPath; }

    // The reply, or the negative errno value: -ETIMEDOUT when none came in time.
    struct Reply {
        std::string text;
        int error = 0;
        bool ok() const { return error == 0; }
    };
    Reply request(const std::string &command, int timeoutMs);
    // ATTACH, answered "OK": 0, else a negative errno value.
    int attach(int timeoutMs);

    // Reads what has arrived without waiting; false when the socket failed.
    bool readPending();
    // The event messages received so far, oldest first; they are handed over once.
    std::vector<std::string> takeEvents();

    // Whether a datagram is an event message ("<level>TEXT") rather than a reply.
    static bool isEvent(const std::string &message);

private:
    enum class Received { Message, Nothing, Failed };
    Received receive(int timeoutMs, std::string *message);

    int m_fd = -1;
    std::string m_localPath;
    std::string m_serverPath;
    std::deque<std::string> m_events;
};
