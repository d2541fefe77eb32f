// SPDX-License-Identifier: GPL-3.0-or-later
// The downloaded installer: kept in a folder private to the user, checked, and started.
#include "server/installerstore.h"

#include "platform/detachedstart.h"
#include "platform/privatefiles.h"

#include <QCryptographicHash>
#include <QStandardPaths>

namespace {

const QString kInstallerName = QStringLiteral("tarnwick-setup");
const QString kPartialSuffix = QStringLiteral(".part");

// The lower-case hexadecimal MD5 of everything `file` holds from its start.
QString md5Hex(QFile &file)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Seeking to the start makes the hash cover the whole file, whatever was read before. On a
    // failed seek or read, the empty result never equals a non-empty expected hash.
    if (!file.seek(0) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

InstallerStore::InstallerStore(const QString &directory)
    : m_directory(directory)
{
}

InstallerStore::~InstallerStore()
{
    // Removes a download left unfinished, so an interrupted one leaves no .part file behind.
    discard();
}

QString InstallerStore::defaultDirectory()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // With no cache location the store gets an empty folder, which openInstaller and beginWriting
    // refuse.
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/update");
}

QString InstallerStore::path() const
{
    return m_directory + QLatin1Char('/') + kInstallerName;
}

QString InstallerStore::partialPath() const
{
    return path() + kPartialSuffix;
}

// The folder is checked (and made private again) before each use of the installer.
std::unique_ptr<QFile> InstallerStore::openInstaller() const
{
    if (m_directory.isEmpty() || !PrivateFiles::makeDirectory(m_directory))
        return nullptr;
    return PrivateFiles::openForReading(path());
}

bool InstallerStore::matches(const QString &md5Hex) const
{
    const std::unique_ptr<QFile> file = openInstaller();
    // The leading :: calls the file-local helper rather than the parameter of the same name. An
    // empty expected hash fails before any hashing.
    return file && !md5Hex.isEmpty() && ::md5Hex(*file) == md5Hex;
}

bool InstallerStore::beginWriting()
{
    discard();
    if (m_directory.isEmpty() || !PrivateFiles::makeDirectory(m_directory))
        return false;
    // create unlinks any stale .part file first, including one left by an earlier run, then makes
    // it afresh.
    m_partial = PrivateFiles::create(partialPath());
    return m_partial != nullptr;
}

bool InstallerStore::write(const QByteArray &data)
{
    // A short write returns false without being counted; the partial file stays open until
    // finishWriting or discard.
    if (!m_partial || m_partial->write(data) != data.size())
        return false;
    m_written += data.size();
    return true;
}

bool InstallerStore::finishWriting()
{
    if (!m_partial)
        return false;
    // Flushing before the close lets a failed flush be seen. The rename then replaces the
    // installer in one step, and on any failure the .part file is removed.
    const bool flushed = m_partial->flush();
    m_partial.reset();
    m_written = 0;
    if (flushed && PrivateFiles::replace(partialPath(), path()))
        return true;
    PrivateFiles::remove(partialPath());
    return false;
}

void InstallerStore::discard()
{
    m_written = 0;
    if (!m_partial)
        return;
    m_partial.reset();
    PrivateFiles::remove(partialPath());
}

bool InstallerStore::start(const QString &md5Hex, const QStringList &arguments) const
{
    const std::unique_ptr<QFile> file = openInstaller();
    if (!file || md5Hex.isEmpty() || ::md5Hex(*file) != md5Hex)
        return false;
    return startDetached(*file, path(), arguments);
}
