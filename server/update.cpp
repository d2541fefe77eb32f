// SPDX-License-Identifier: GPL-3.0-or-later
// The update check, the installer download with its progress, and the installer's start.
#include "server/update.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

const QString Update::kInstallArgument = QStringLiteral("/UPDATE");

namespace {

const QString kUpdateAction = QStringLiteral("update");
constexpr qint64 kReadAheadBytes = 1 << 20;

// Only the web schemes: a signed answer still never makes the program read a local file.
bool isDownloadUrl(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

} // namespace

Update::Update(QObject *parent)
    : Update(ServiceEndpoint::builtIn(), InstallerStore::defaultDirectory(), parent)
{
}

Update::Update(const ServiceEndpoint &endpoint, const QString &installerDirectory, QObject *parent)
    : QObject(parent)
    , m_serverAccess(new MainServerAccess(endpoint, this))
    , m_manager(new QNetworkAccessManager(this))
    , m_store(installerDirectory)
{
    connect(m_serverAccess, &MainServerAccess::finished, this, &Update::mainServerAccessFinished);
    connect(m_manager, &QNetworkAccessManager::finished, this, &Update::managerFinished);
    connect(m_serverAccess, &MainServerAccess::proxyAuthenticationRequired, this,
            &Update::proxyAuthenticationRequired);
    connect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &Update::proxyAuthenticationRequired);
}

Update::~Update()
{
    if (m_reply) {
        m_manager->disconnect(this);
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void Update::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void Update::setVersion(const QString &version)
{
    if (m_version == version)
        return;
    m_version = version;
    emit versionChanged();
}

void Update::setUrl(const QString &url)
{
    if (m_url == url)
        return;
    m_url = url;
    emit urlChanged();
}

void Update::setBytesReceived(qint64 value)
{
    if (m_bytesReceived == value)
        return;
    m_bytesReceived = value;
    emit bytesReceivedChanged();
}

void Update::setBytesTotal(qint64 value)
{
    if (m_bytesTotal == value)
        return;
    m_bytesTotal = value;
    emit bytesTotalChanged();
}

void Update::checkForUpdate()
{
    m_serverAccess->send(kUpdateAction);
}

// An answer without a version offers nothing: there would be nothing to show or compare.
void Update::mainServerAccessFinished(const QJsonObject &response, MainServerAccess::Error error)
{
    if (error != MainServerAccess::NoError || response.value(QStringLiteral("code")).toInt(-1) != 0)
        return;
    const QString offered = response.value(QStringLiteral("version")).toString();
    if (offered.isEmpty())
        return;
    setVersion(offered);
    setUrl(response.value(QStringLiteral("url")).toString());
    m_hash = response.value(QStringLiteral("hash")).toString();
    if (offered != QCoreApplication::applicationVersion())
        setStatus(UpdateAvailable);
}

void Update::download()
{
    if (m_reply)
        return; // one download at a time
    if (m_store.matches(m_hash)) {
        setStatus(ReadyToInstall);
        return;
    }
    setStatus(Downloading);
    const QUrl url(m_url, QUrl::TolerantMode);
    if (!isDownloadUrl(url)) {
        setStatus(DownloadError);
        return;
    }
    if (!m_store.beginWriting()) {
        setStatus(FileError);
        return;
    }
    setBytesReceived(0);
    setBytesTotal(1);
    m_stop = Stop::None;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The body as sent, so that what is counted, announced and written are the same bytes.
    request.setRawHeader("Accept-Encoding", "identity");
    m_reply = m_manager->get(request);
    // Qt reads ahead only this far, so the size limits act as the bytes come in, not after
    // a whole body has piled up in memory.
    m_reply->setReadBufferSize(kReadAheadBytes);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Update::replyDownloadProgress);
    connect(m_reply, &QNetworkReply::readyRead, this, &Update::replyReadyRead);
}

void Update::replyDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    setBytesReceived(bytesReceived);
    setBytesTotal(bytesTotal);
    if (bytesTotal > kMaximumInstallerBytes || bytesReceived > kMaximumInstallerBytes
        || (bytesTotal >= 0 && bytesReceived > bytesTotal))
        stopDownload(Stop::TooLarge);
}

// Nothing past the limit reaches the disk: a piece that would cross it stops the download.
void Update::replyReadyRead()
{
    if (!m_reply || m_stop != Stop::None)
        return;
    const QByteArray data = m_reply->readAll();
    if (m_store.bytesWritten() + data.size() > kMaximumInstallerBytes)
        stopDownload(Stop::TooLarge);
    else if (!m_store.write(data))
        stopDownload(Stop::WriteFailed);
}

void Update::stopDownload(Stop reason)
{
    if (!m_reply || m_stop != Stop::None)
        return;
    m_stop = reason;
    m_reply->abort();
}

void Update::abort()
{
    if (m_reply)
        m_reply->abort();
}

void Update::managerFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    replyReadyRead(); // whatever arrived with the end
    m_reply = nullptr;
    const Status status = finishedStatus(reply);
    if (status != ReadyToInstall)
        m_store.discard();
    setStatus(status);
}

// A download ends complete only with no error and exactly the announced number of bytes.
Update::Status Update::finishedStatus(QNetworkReply *reply)
{
    if (m_stop == Stop::WriteFailed)
        return FileError;
    if (m_stop == Stop::TooLarge || reply->error() != QNetworkReply::NoError)
        return DownloadError;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() != m_store.bytesWritten())
        return DownloadError;
    return m_store.finishWriting() ? ReadyToInstall : FileError;
}

void Update::install()
{
    setStatus(Installing);
    if (!m_store.start(m_hash, {kInstallArgument})) {
        setStatus(FileError);
        return;
    }
    QCoreApplication::quit();
}
