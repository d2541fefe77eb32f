// SPDX-License-Identifier: GPL-3.0-or-later
// A small upstream router on loopback for the cases a real one cannot be made to produce.
#pragma once

#include "upnp/httprequest.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUdpSocket>
#include <QUrl>
#include <functional>

class QTcpSocket;

// It answers an M-SEARCH on its UDP port with a LOCATION, serves a description, answers the
// WANIPConnection actions the upstream client uses (GetExternalIPAddress,
// GetGenericPortMappingEntry, AddPortMapping, DeletePortMapping) from a table of its own,
// grants SUBSCRIBE, and sends event messages on request. What it received is recorded;
// what it answers is scripted by the public members. Everything is on 127.0.0.1.
class ScriptedRouter : public QObject
{
    Q_OBJECT
public:
    struct Mapping {
        QString remoteHost;
        int externalPort = 0;
        QString protocol = QStringLiteral("TCP");
        int internalPort = 0;
        QString internalClient;
        QString enabled = QStringLiteral("1");
        QString description;
        int lease = 0;
    };

    ScriptedRouter();
    bool start();

    quint16 ssdpPort() const { return m_ssdp.localPort(); }
    quint16 httpPort() const { return m_http.serverPort(); }
    QString base() const;

    // A description whose WANConnectionDevice lists `services` (pairs of service type and
    // path stem, e.g. {"WANIPConnection", "IPConn"}), control at /ctl/<stem>, events at
    // /evt/<stem>; the friendly name is "Scripted Router".
    static QByteArray description(const QList<QPair<QString, QString>> &services);
    // Sends an event message with these properties to the callback; the answer's status
    // line, or empty when none came within a second.
    QByteArray sendEvent(const QUrl &callback, const QList<QPair<QString, QString>> &properties, int seq = 1);

    // Script.
    bool answerSearch = true;
    QString location;            // LOCATION of the search response; empty: <base>/rootDesc.xml
    QByteArray descriptionBody = description({{QStringLiteral("WANIPConnection"), QStringLiteral("IPConn")}});
    QString externalAddress = QStringLiteral("203.0.113.7");
    QList<Mapping> mappings;
    int addError = 0;            // AddPortMapping answered with this fault code
    QSet<QString> silent;        // actions (or "SUBSCRIBE") never answered
    QByteArray grantedTimeout = "Second-1800";
    bool refuseRenewal = false;  // SUBSCRIBE with SID: 412
    bool refuseSubscription = false;
    int padding = 0;             // bytes of white space added to every SOAP answer
    int delayMs = 0;             // SOAP answers leave this much later
    std::function<void()> onRequest; // called after each complete request is recorded

    // Records.
    QList<QByteArray> searches;
    QList<HttpRequest> requests; // in the order they were complete
    QStringList actions() const; // the SOAP action names of `requests`, in order
    QList<int> indices() const;  // the GetGenericPortMappingEntry indices asked for
    QList<HttpRequest> subscriptions() const;

private slots:
    void searchArrived();
    void connectionArrived();

private:
    void serve(QTcpSocket *socket, const HttpRequest &request);
    QByteArray soapAnswer(const QString &action, const HttpRequest &request, int *status);
    static void reply(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &headers = {});

    QUdpSocket m_ssdp;
    QTcpServer m_http;
    QList<QTcpSocket *> m_held; // connections left unanswered
    int m_sidCounter = 0;
};
