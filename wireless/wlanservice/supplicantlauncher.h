// SPDX-License-Identifier: GPL-3.0-or-later
// SupplicantLauncher: a wpa_supplicant of the WLAN service's own, with a global socket.
#pragma once

#include <QString>
#include <sys/types.h>

// Started when the hosted network needs a global socket and the store names none. The
// daemon runs in the foreground as a child of this process, ends with it (parent death
// signal), and gets the capabilities it needs for its radios as ambient capabilities
// (CAP_NET_ADMIN, CAP_NET_RAW) when this process is not root but holds them. stop() asks it
// to terminate through its socket and, should it not, ends it by signal.
class SupplicantLauncher
{
public:
    SupplicantLauncher() = default;
    ~SupplicantLauncher();
    SupplicantLauncher(const SupplicantLauncher &) = delete;
    SupplicantLauncher &operator=(const SupplicantLauncher &) = delete;

    // Starts `program` with its global socket at `globalSocket` and waits until the socket
    // answers; false when it did not come up in time (it is then ended).
    bool start(const QString &program, const QString &globalSocket, int timeoutMs = 5000);
    void stop();
    bool running() const { return m_pid > 0; }
    QString globalSocket() const { return m_globalSocket; }

private:
    pid_t m_pid = -1;
    QString m_globalSocket;
};
