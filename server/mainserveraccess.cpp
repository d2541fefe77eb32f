// SPDX-License-Identifier: GPL-3.0-or-later
// The signed JSON client of the maker's service: one GET per call, under a time-out.
#include "server/mainserveraccess.h"

#include "server/networksettingskeys.h"
#include "server/serverrequest.h"
#include "server/signatureverifier.h"
#include "server/signedanswer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>
#include <QUuid>

// Delegates to the endpoint constructor with the built-in host and key, so both constructors share
// one setup path.
MainServerAccess::MainServerAccess(QObject *parent)
    : MainServerAccess(ServiceEndpoint::builtIn(), parent)
{
}

MainServerAccess::MainServerAccess(const ServiceEndpoint &endpoint, QObject *parent)
    : QObject(parent)
    , m_host(endpoint.host)
    , m_verifier(std::make_unique<SignatureVerifier>(endpoint.publicKeyPem))
    , m_manager(new QNetworkAccessManager(this))
    , m_timer(new QTimer(this))
{
    // Registering Error lets finished() carry it across a queued connection, which needs the type
    // known to Qt's meta-type system.
    qRegisterMetaType<MainServerAccess::Error>("MainServerAccess::Error");
    // One single-shot timer serves every pending request; armTimer() restarts it each time for
    // whichever deadline is earliest.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &MainServerAccess::managerTimeout);
    connect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &MainServerAccess::managerProxyAuthenticationRequired);
    connect(m_manager, &QNetworkAccessManager::sslErrors, this, &MainServerAccess::managerSslErrors);
    connect(m_manager, &QNetworkAccessManager::finished, this, &MainServerAccess::managerFinished);
}

MainServerAccess::~MainServerAccess()
{
    // Disconnecting the manager first keeps managerFinished() from running for the replies aborted
    // below, so destruction emits no finished(); m_pending is emptied before the aborts so any
    // late progress callback finds no entry.
    m_manager->disconnect(this);
    const QList<QNetworkReply *> replies = m_pending.keys();
    m_pending.clear();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
}

void MainServerAccess::send(const QString &action, const QVariantMap &parameters)
{
    ServerRequest request;
    // A fresh QSettings handle per call, so a change to the secure setting applies from the next
    // send().
    request.secure = settingValue(QSettings(), NetworkSettingsKeys::secureConnectionEnabled);
    request.host = m_host;
    request.action = action;
    request.parameters = parameters;
    request.version = QCoreApplication::applicationVersion();
    // A new nonce for each request lands in the query that SignedAnswer::check() binds the
    // signature to, so an answer to an earlier request does not verify for this one.
    request.nonce = QUuid::createUuid();

    QNetworkReply *reply = m_manager->get(QNetworkRequest(request.url()));
    if (reply->isFinished())
        return; // already reported through managerFinished()
    // Inserting an already finished reply would leave an entry that no later finished signal takes
    // out again.
    m_pending.insert(reply, Pending{QDeadlineTimer(kTimeoutMs), false});
    // The lambda captures the reply because downloadProgress does not say which reply sent it.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 received, qint64) { replyDownloadProgress(reply, received); });
    // Run for its armTimer() call: with another request 4000 ms from its deadline, the new 10000
    // ms one leaves the timer at 4000 ms.
    managerTimeout();
}

void MainServerAccess::replyDownloadProgress(QNetworkReply *reply, qint64 bytesReceived)
{
    auto it = m_pending.find(reply);
    if (it == m_pending.end() || bytesReceived <= kMaximumAnswerBytes || it->oversized)
        return;
    // The flag is set before abort(), since the abort ends the reply and managerFinished() reads
    // it to report InvalidResponseError rather than NetworkError.
    it->oversized = true;
    reply->abort();
}

void MainServerAccess::managerProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    // Only the outermost prompt stops the timer and starts the clock; a prompt nested inside a
    // receiver's event loop just counts.
    if (m_promptDepth++ == 0) {
        m_timer->stop();
        m_promptClock.start();
    }
    emit proxyAuthenticationRequired(proxy, authenticator);
    // Inner prompts return here, so deadlines move once, by the whole time of the outermost
    // prompt.
    if (--m_promptDepth > 0)
        return;
    const qint64 paused = m_promptClock.elapsed();
    for (Pending &pending : m_pending)
        pending.deadline = QDeadlineTimer(pending.deadline.remainingTime() + paused);
    armTimer();
}

void MainServerAccess::managerSslErrors(QNetworkReply *reply, const QList<QSslError> &)
{
    reply->ignoreSslErrors();
}

void MainServerAccess::managerFinished(QNetworkReply *reply)
{
    // A reply never put into m_pending yields a default Pending here, so it counts as not
    // oversized.
    const bool oversized = m_pending.take(reply).oversized;
    reply->deleteLater();
    // Re-armed after the removal so the timer no longer waits for this request; with none left it
    // stops.
    armTimer();

    // Checked before the error code, because the size abort also sets an error that would
    // otherwise read as NetworkError.
    if (oversized) {
        emit finished(QJsonObject(), InvalidResponseError);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        emit finished(QJsonObject(), NetworkError);
        return;
    }
    // Taken from this reply's own request, so the signed text holds the nonce of exactly this
    // request.
    const QString query = reply->request().url().query(QUrl::FullyEncoded);
    const SignedAnswer::Checked answer = SignedAnswer::check(reply->readAll(), query, *m_verifier);
    emit finished(answer.object, answer.error);
}

void MainServerAccess::managerTimeout()
{
    QList<QNetworkReply *> expired;
    // Collected first and aborted afterwards, because each abort runs managerFinished(), which
    // removes entries from m_pending while it would be iterated.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        if (it->deadline.hasExpired())
            expired.append(it.key());
    for (QNetworkReply *reply : expired)
        reply->abort(); // finishes the reply, which reports NetworkError
    armTimer();
}

// The timer runs to the earliest deadline left, unless a prompt holds the clock.
void MainServerAccess::armTimer()
{
    if (m_promptDepth > 0)
        return;
    // -1 means no pending request; an expired deadline gives 0, so the timer fires at once.
    // Deadlines of 2500 and 7000 ms left give 2500 ms.
    qint64 earliest = -1;
    for (const Pending &pending : qAsConst(m_pending)) {
        const qint64 left = pending.deadline.remainingTime();
        if (earliest < 0 || left < earliest)
            earliest = left;
    }
    if (earliest < 0)
        m_timer->stop();
    else
        m_timer->start(int(earliest));
}
