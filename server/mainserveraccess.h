// SPDX-License-Identifier: GPL-3.0-or-later
// The signed JSON client of the maker's service: one GET per call, under a time-out.
#pragma once

#include "server/serviceendpoint.h"

#include <QAuthenticator>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QVariantMap>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class SignatureVerifier;

// send() builds the request URL (see ServerRequest; the scheme follows
// networkSettings/secureConnectionEnabled, read anew for every request) and sends one GET.
// Every request ends in exactly one finished(): the answer's JSON object and NoError when
// its signature holds (or when its "code" is not 0, which the owner reads), or the error
// that stopped it.
//
// Time-out: a request still running 10 seconds after it was sent is aborted and ends in
// NetworkError. While the owner is asked for proxy credentials (proxyAuthenticationRequired,
// whose receiver may run a nested event loop for a dialog) the clock of every pending
// request stands still: the timer stops, and when the last prompt returns, every pending
// deadline moves on by the time the prompt took.
//
// TLS errors are ignored: what the service says is trusted because of its signature, not
// because of the certificate. An answer body larger than 1 MiB is cut off and ends in
// InvalidResponseError.
//
// Destroying the object aborts every pending request without emitting finished().
class MainServerAccess : public QObject
{
    Q_OBJECT

public:
    enum Error { NoError = 0, NetworkError = 1, InvalidResponseError = 2, SignatureError = 3 };
    Q_ENUM(Error)

    // The service and key built into the program.
    explicit MainServerAccess(QObject *parent = nullptr);
    MainServerAccess(const ServiceEndpoint &endpoint, QObject *parent = nullptr);
    ~MainServerAccess() override;

    void send(const QString &action, const QVariantMap &parameters = QVariantMap());

    static constexpr int kTimeoutMs = 10000;
    static constexpr qint64 kMaximumAnswerBytes = 1 << 20;

signals:
    void finished(const QJsonObject &response, MainServerAccess::Error error);
    // Emitted synchronously while Qt waits for the credentials; a receiver fills in
    // `authenticator` (or leaves it empty to refuse) before it returns.
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private slots:
    void managerProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void managerSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void managerFinished(QNetworkReply *reply);
    void managerTimeout();

private:
    struct Pending {
        QDeadlineTimer deadline;
        bool oversized = false;
    };

    void replyDownloadProgress(QNetworkReply *reply, qint64 bytesReceived);
    void armTimer();

    QString m_host;
    std::unique_ptr<SignatureVerifier> m_verifier;
    QNetworkAccessManager *m_manager;
    QTimer *m_timer;
    QHash<QNetworkReply *, Pending> m_pending;
    int m_promptDepth = 0;        // prompts for credentials running, nested ones included
    QElapsedTimer m_promptClock;  // since the outermost prompt began
};
