// SPDX-License-Identifier: GPL-3.0-or-later
// SupplicantLauncher: starting and ending a wpa_supplicant of our own.
#include "wireless/wlanservice/supplicantlauncher.h"

#include "wireless/wpactrl/wpaclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kNetAdmin = 12;
constexpr int kNetRaw = 13;

// In the child, before exec: the capabilities the daemon needs become ambient, so they
// survive the exec of a program without file capabilities. Without them in the permitted
// set nothing happens, and the daemon runs with what it has.
void raiseAmbientCapabilities()
{
    // Version 3 keeps two 32-bit words per set. Both capabilities are below 32, so only data[0] is
    // touched.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    // A capability can become inheritable, and then ambient, only when it is permitted. Ones not
    // held are left out, and raising them as ambient fails without effect.
    for (const int capability : {kNetAdmin, kNetRaw})
        if (data[0].permitted & (1u << capability))
            data[0].inheritable |= 1u << capability;
    if (syscall(SYS_capset, &header, data) != 0)
        return;
    for (const int capability : {kNetAdmin, kNetRaw})
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0);
}

} // namespace

SupplicantLauncher::~SupplicantLauncher()
{
    stop();
}

bool SupplicantLauncher::start(const QString &program, const QString &globalSocket, int timeoutMs)
{
    // Any daemon this launcher already runs is ended first, so it owns at most one child.
    stop();
    const QByteArray path = QFile::encodeName(program);
    const QByteArray socket = "-g" + QFile::encodeName(globalSocket);
    // The pid is read before fork so the child can tell whether the parent died before
    // PR_SET_PDEATHSIG took hold. In that case getppid() differs and the child leaves.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // Root keeps its capabilities across exec, so ambient capabilities are raised only for
        // other users.
        if (geteuid() != 0)
            raiseAmbientCapabilities();
        const char *arguments[] = {path.constData(), socket.constData(), "-qq", nullptr};
        execv(path.constData(), const_cast<char *const *>(arguments));
        // This is reached only when execv failed. _exit skips the atexit handlers and stdio
        // buffers the child copied from the parent.
        _exit(127);
    }
    m_pid = pid;
    m_globalSocket = globalSocket;
    QElapsedTimer timer;
    timer.start();
    // The loop polls every 50 ms and succeeds once the global socket answers a ping. If the child
    // has already exited, it is reaped and start fails at once, without waiting out the timeout.
    while (timer.elapsed() < timeoutMs) {
        WpaClient client(globalSocket);
        if (client.open() && client.ping())
            return true;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        QThread::msleep(50);
    }
    // On timeout the child, still running, is ended as stop() does it.
    stop();
    return false;
}

void SupplicantLauncher::stop()
{
    if (m_pid <= 0)
        return;
    // The daemon is first asked to terminate over its global socket. stop() then waits up to 40 ×
    // 50 ms = 2 s for it to exit, and after that kills it with SIGKILL and reaps it with a
    // blocking waitpid.
    WpaClient client(m_globalSocket);
    if (client.open())
        client.terminate();
    for (int i = 0; i < 40; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        QThread::msleep(50);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
