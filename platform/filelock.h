// SPDX-License-Identifier: GPL-3.0-or-later
// FileLock: an exclusive lock between processes, tied to a file and released by the end of its holder.
#pragma once

#include <QString>

// The lock is held from lock() until unlock(), the destructor, or the end of the process
// however it ends (the system releases it with the holder's descriptor), so a killed holder
// never leaves it taken. The file itself stays: removing a lock file would let two processes
// lock two different files of one name. The file is opened without following a link and
// created readable by its owner only.
class FileLock
{
public:
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Waits until the lock is ours; false when the file cannot be opened or locked.
    bool lock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

private:
    QString m_path;
    int m_fd = -1;
};
