// SPDX-License-Identifier: GPL-3.0-or-later
// The downloaded installer: kept in a folder private to the user, checked, and started.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>

// The folder (by default "update" in the user's cache folder, e.g.
// ~/.cache/Orrinsby/Tarnwick/update) is made with mode 0700 and checked to be the user's
// own before anything is written into it, so no other local user can plant a link there or
// swap the file. A download is written to "tarnwick-setup.part" and renamed to
// "tarnwick-setup" only when complete, so an earlier complete installer is replaced in one
// step and a failed download leaves nothing behind. Nothing here follows a link.
class InstallerStore
{
public:
    explicit InstallerStore(const QString &directory = defaultDirectory());
    ~InstallerStore();

    static QString defaultDirectory();
    QString path() const;

    // The installer check: the installer is a regular file of the user, and the lower-case
    // hexadecimal MD5 of its content equals `md5Hex` exactly (an upper-case hash never does).
    bool matches(const QString &md5Hex) const;

    // Starts a new download file (dropping an unfinished one); false when the folder or the
    // file cannot be made.
    bool beginWriting();
    bool write(const QByteArray &data);
    qint64 bytesWritten() const { return m_written; }
    // Closes the download and makes it the installer; false (and nothing kept) on failure.
    bool finishWriting();
    // Drops an unfinished download.
    void discard();

    // Opens the installer once, checks the MD5 of that open file against `md5Hex` and starts
    // that same file detached with `arguments`. False when the check fails or the start does.
    bool start(const QString &md5Hex, const QStringList &arguments) const;

private:
    QString partialPath() const;
    std::unique_ptr<QFile> openInstaller() const;

    QString m_directory;
    std::unique_ptr<QFile> m_partial;
    qint64 m_written = 0;
};
