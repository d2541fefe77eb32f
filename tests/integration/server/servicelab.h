// SPDX-License-Identifier: GPL-3.0-or-later
// The maker's service, an HTTP proxy and a SOCKS 5 proxy in a lab host, and the probe beside.
#pragma once

#include "tests/lab/lab.h"
#include "tests/lab/scratchdir.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

// Hosts: "pc" (eth0 198.51.100.2, eth1 203.0.113.2) runs the probe; "service" (eth0
// 198.51.100.1, eth1 203.0.113.1) runs testservice.py on 198.51.100.1 (HTTPS 443 with a
// self-signed certificate for another name, HTTP 80), tinyproxy on 203.0.113.1:8888 (Basic
// authentication) and microsocks on 203.0.113.1:1080 (user name and password). Both hosts
// resolve the service's host name (the build setting) to 198.51.100.1 through their own
// /etc/hosts, and nothing else: their resolv.conf points at a name server that is not there.
//
// The service sees a direct request from 198.51.100.2 and a request through either proxy
// from 198.51.100.1 (the proxies run on its own host), which is how a test tells them apart.
class ServiceLab
{
public:
    using Settings = QMap<QString, QVariant>;  // networkSettings/<key> = value
    using Environment = QMap<QString, QString>; // variables for the probe

    static constexpr const char *kDirectPeer = "198.51.100.2";
    static constexpr const char *kProxiedPeer = "198.51.100.1";
    static constexpr const char *kProxyAddress = "203.0.113.1";
    static constexpr int kHttpProxyPort = 8888;
    static constexpr int kSocksPort = 1080;
    static constexpr const char *kProxyUser = "tester";
    static constexpr const char *kProxyPassword = "s3cret";

    explicit ServiceLab(const QString &serviceHost);

    // Builds the hosts and starts the service and the proxies; false with the reason in
    // `why`. Also makes sure that the probe's host resolves the service's name to the
    // service, and that the machine itself does not know the name.
    bool start(QString *why);

    // An answer that offers `version` of the installer at /files/setup.
    QJsonObject offer(const QString &version) const;
    // A scenario for setScenario(): `answer`, signed unless `more` says otherwise.
    static QJsonObject scenario(const QJsonObject &answer, const QJsonObject &more = QJsonObject());

    // What the API answers from now on (see testservice.py for the members).
    bool setScenario(const QJsonObject &scenario);
    // A file the service offers under /files/<name>, /slow/<name>, ...
    bool addDownload(const QString &name, const QByteArray &content);
    QString downloadUrl(const QString &kind, const QString &name = QString(), const QString &scheme = "http") const;

    // The requests the service received since the last clear, oldest first.
    QList<QJsonObject> requests() const;
    void clearRequests();

    struct Run {
        int exitCode = -1;
        QByteArrayList lines;
        QByteArray err;
        // The rest of the first line that starts with `prefix` and a blank; null if none.
        QByteArray value(const QByteArray &prefix) const;
        QByteArrayList values(const QByteArray &prefix) const;
        // The error and the object of the "finished <error> <json>" line.
        QByteArray finishedError() const;
        QByteArray finishedObject() const;
        // Everything it printed, for failure messages.
        QString describe() const;
    };
    // Runs the probe in "pc" with the settings store holding `settings` and nothing but
    // `environment` (and its folders) in its environment. The installer folder lives in
    // cache folder `cache`, so runs that name the same one share it.
    Run probe(const QStringList &arguments, const Settings &settings = Settings(),
              const Environment &environment = Environment(), const QString &cache = "cache", int timeoutMs = 60000);

    // Where a probe run with cache folder `cache` keeps its installer, and its temporary folder.
    QString installerFolder(const QString &cache = "cache") const;
    QString tempFolder() const { return m_dir.path("tmp"); }
    const ScratchDir &dir() const { return m_dir; }
    Lab &lab() { return m_lab; }
    QString pc() const { return m_pc; }

private:
    bool startPeer(const QStringList &command, const QString &port, QString *why);

    QString m_serviceHost;
    Lab m_lab;
    ScratchDir m_dir;
    QString m_pc;
    QString m_service;
};

namespace ServerLab {

inline QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace ServerLab
