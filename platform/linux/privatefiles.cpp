// SPDX-License-Identifier: GPL-3.0-or-later
// Files in a folder that only the effective user can enter, reached without following links.
//
// The folder is checked through a descriptor opened with O_NOFOLLOW | O_DIRECTORY, so the
// owner and mode that are checked are those of the folder itself. Files are created with
// O_CREAT | O_EXCL | O_NOFOLLOW after the old entry is unlinked: O_EXCL never follows a link
// and fails if anything appeared in between. Reading opens with O_NOFOLLOW and checks the
// descriptor (fstat), never the path again.
#include "platform/privatefiles.h"

#include "platform/linux/ownedfd.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

namespace {

constexpr mode_t kPrivateMode = 0700;

bool refuse(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

bool refuseErrno(QString *why, const QString &what, const QString &path)
{
    return refuse(why, what + QStringLiteral(" ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
}

std::unique_ptr<QFile> wrap(int fd, QIODevice::OpenMode mode)
{
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

} // namespace

bool makeDirectory(const QString &path, QString *why)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    const QString parent = QFileInfo(QDir::cleanPath(path)).path();
    if (!QDir().mkpath(parent))
        return refuse(why, QStringLiteral("cannot make ") + parent);
    if (::mkdir(native.constData(), kPrivateMode) != 0 && errno != EEXIST)
        return refuseErrno(why, QStringLiteral("cannot make"), path);
    OwnedFd dir(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.isValid())
        return refuseErrno(why, QStringLiteral("not a directory of its own"), path);
    struct stat info{};
    if (::fstat(dir.get(), &info) != 0)
        return refuseErrno(why, QStringLiteral("cannot inspect"), path);
    if (info.st_uid != ::geteuid())
        return refuse(why, path + QStringLiteral(" belongs to another user"));
    if ((info.st_mode & 07777) != kPrivateMode && ::fchmod(dir.get(), kPrivateMode) != 0)
        return refuseErrno(why, QStringLiteral("cannot restrict"), path);
    return true;
}

std::unique_ptr<QFile> create(const QString &path, QString *why)
{
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        refuseErrno(why, QStringLiteral("cannot remove"), path);
        return nullptr;
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
    if (fd < 0) {
        refuseErrno(why, QStringLiteral("cannot create"), path);
        return nullptr;
    }
    ::fchmod(fd, kPrivateMode); // the umask may have taken bits away
    return wrap(fd, QIODevice::WriteOnly);
}

std::unique_ptr<QFile> openForReading(const QString &path, QString *why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        refuseErrno(why, QStringLiteral("cannot open"), path);
        return nullptr;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(why, path + QStringLiteral(" is not a regular file"));
        return nullptr;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        refuse(why, path + QStringLiteral(" may be changed by another user"));
        return nullptr;
    }
    return wrap(fd, QIODevice::ReadOnly);
}

bool replace(const QString &from, const QString &to, QString *why)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return refuseErrno(why, QStringLiteral("cannot rename to"), to);
    return true;
}

void remove(const QString &path)
{
    ::unlink(QFile::encodeName(path).constData());
}

} // namespace PrivateFiles
