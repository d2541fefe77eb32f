// SPDX-License-Identifier: GPL-3.0-or-later
// Starts an already opened executable file as a process that outlives the program.
//
// Double fork: the first child starts a grandchild and ends at once, so the grandchild is
// adopted by init and never becomes a zombie of ours. The grandchild leaves our session
// (setsid), restores a default signal state and runs the open descriptor with fexecve(), so
// the file that runs is the one whose content was checked through that descriptor. The
// descriptor stays open across the exec, because the interpreter of a script reads the
// script through /dev/fd. A close-on-exec pipe reports the exec's failure back: end of file
// without data means the file runs. Between fork and exec only async-signal-safe calls are
// made; everything they need is prepared before the fork.
#include "platform/detachedstart.h"

#include <QByteArray>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

[[noreturn]] void failInChild(int reportFd)
{
    const int error = errno;
    ssize_t written;
    do
        written = ::write(reportFd, &error, sizeof error);
    while (written < 0 && errno == EINTR);
    ::_exit(127);
}

[[noreturn]] void runGrandchild(int fd, char *const argv[], int reportFd)
{
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
        failInChild(reportFd);
    ::fexecve(fd, argv, environ);
    failInChild(reportFd);
}

bool fail(QString *why, const char *what, int error)
{
    if (why)
        *why = QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    return false;
}

} // namespace

bool startDetached(const QFile &executable, const QString &name, const QStringList &arguments, QString *why)
{
    const int fd = executable.handle();
    if (fd < 0)
        return fail(why, "no open file", EBADF);

    std::vector<QByteArray> strings{QFile::encodeName(name)};
    for (const QString &argument : arguments)
        strings.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(why, "cannot make a pipe", errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            runGrandchild(fd, argv.data(), report[1]);
        if (grandchild < 0)
            failInChild(report[1]);
        ::_exit(0);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return fail(why, "cannot fork", forkError);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do
        got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == 0)
        return true;
    return fail(why, "cannot start", got == sizeof error ? error : EIO);
}
