// SPDX-License-Identifier: GPL-3.0-or-later
// The update check, the installer download with its progress, and the installer's start.
#pragma once

#include "server/installerstore.h"
#include "server/mainserveraccess.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// States:
//   UpToDate         at start; stays so when the service offers the program's own version
//   UpdateAvailable  the check found another version (any other text, an older one too)
//   Downloading      download() sends the request; progress in bytesReceived/bytesTotal
//   ReadyToInstall   the download is complete (its MD5 is not compared yet), or download()
//                    found a matching installer from an earlier download
//   Installing       install() checks the installer's MD5 and starts it with "/UPDATE",
//                    then quits the event loop so that the installer can replace the program
//   DownloadError    the download failed, was aborted, or grew larger than announced or
//                    than 512 MiB
//   FileError        the installer could not be written, or is missing or does not match
//                    the announced MD5 at install()
// The check fails silently: an error, an unsigned answer or a "code" other than 0 changes
// nothing. Each setter stores and signals only a real change.
//
// A proxy that asks for credentials, for the check or for the download, is reported through
// proxyAuthenticationRequired() while the request waits: a receiver fills the authenticator
// before it returns (it may run a nested event loop to ask the user), or leaves it empty.
class Update : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    Q_PROPERTY(qint64 bytesReceived READ bytesReceived WRITE setBytesReceived NOTIFY bytesReceivedChanged)
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal WRITE setBytesTotal NOTIFY bytesTotalChanged)

public:
    enum Status {
        UpToDate = 0,
        UpdateAvailable = 1,
        Downloading = 2,
        ReadyToInstall = 3,
        Installing = 4,
        DownloadError = 5,
        FileError = 6,
    };
    Q_ENUM(Status)

    static constexpr qint64 kMaximumInstallerBytes = qint64(512) * 1024 * 1024;
    static const QString kInstallArgument; // "/UPDATE"

    // The service built into the program, the installer in the user's cache folder.
    explicit Update(QObject *parent = nullptr);
    Update(const ServiceEndpoint &endpoint, const QString &installerDirectory, QObject *parent = nullptr);
    ~Update() override;

    Status status() const { return m_status; }
    QString version() const { return m_version; }
    QString url() const { return m_url; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 bytesTotal() const { return m_bytesTotal; }
    void setBytesReceived(qint64 value);
    void setBytesTotal(qint64 value);

    QString installerPath() const { return m_store.path(); }

public slots:
    void checkForUpdate();
    void download();
    void install();
    void abort();

signals:
    void statusChanged();
    void versionChanged();
    void urlChanged();
    void bytesReceivedChanged();
    void bytesTotalChanged();
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private slots:
    void mainServerAccessFinished(const QJsonObject &response, MainServerAccess::Error error);
    void managerFinished(QNetworkReply *reply);
    void replyDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void replyReadyRead();

private:
    enum class Stop { None, TooLarge, WriteFailed };

    void setStatus(Status status);
    void setVersion(const QString &version);
    void setUrl(const QString &url);
    void stopDownload(Stop reason);
    Status finishedStatus(QNetworkReply *reply);

    Status m_status = UpToDate;
    QString m_version;
    QString m_url;
    QString m_hash;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 1; // 1, so that the progress ratio is 0 before the first report
    MainServerAccess *m_serverAccess;
    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    Stop m_stop = Stop::None;
    InstallerStore m_store;
};
