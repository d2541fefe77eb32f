// SPDX-License-Identifier: GPL-3.0-or-later
// FileLock on Linux: flock() on a descriptor of the file.
#include "platform/filelock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// A second lock() on a holder returns at once. Opening the file again would give a new open file
// description, and flock() on it would wait for our own lock forever.
FileLock::FileLock(const QString &path)
    : m_path(path)
{
}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock()
{
    if (m_fd >= 0)
        return true;
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Only EINTR repeats the wait; any other error closes the descriptor, so a failed lock() holds
    // nothing.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return false;
        }
    }
    m_fd = fd;
    return true;
}

void FileLock::unlock()
{
    if (m_fd < 0)
        return;
    ::close(m_fd); // releases the lock
    // Resetting to -1 makes isLocked() false and a second unlock() (as in the destructor) a no-op.
    m_fd = -1;
}
