// SPDX-License-Identifier: GPL-3.0-or-later
// The gateway server's answers, byte for byte, against golden request and response files.
//
// Every row starts from the same gateway: uptime 42, the phone (192.168.51.10) holding TCP
// 8080 -> :80 "web" without lease, the laptop (192.168.51.20) holding UDP 5353 -> :53
// "dns" with 100 seconds of lease, the Internet-side address 198.51.100.2, no upstream
// router. The files are tests/data/upnp/soap/<name>.request and <name>.response.
#include "gatewayfixture.h"

#include <QFile>
#include <QtTest>

using namespace gateway;

class TestSoapControl : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void localRequestsFindTheirCodes_data();
    void localRequestsFindTheirCodes();
};

namespace {

QByteArray golden(const QString &name)
{
    QFile file(QStringLiteral(TARNWICK_TEST_DATA "/upnp/soap/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The common starting point of every row.
void preset(Gateway &gateway)
{
    tick(gateway.clock, 42);
    QCOMPARE(gateway.server.addPort(QHostAddress(), 8080, 1, 80, kPhone, true, QStringLiteral("web"), 0), 0);
    QCOMPARE(gateway.server.addPort(QHostAddress(), 5353, 2, 53, kLaptop, true, QStringLiteral("dns"), 100), 0);
}

} // namespace

void TestSoapControl::answers_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QHostAddress>("requester");
    QTest::addColumn<int>("mappings"); // afterwards

    const auto row = [](const char *name, const char *response, const QHostAddress &requester = kPhone,
                        int mappings = 2) {
        QTest::newRow(name) << QString::fromLatin1(name) + ".request" << QString::fromLatin1(response) + ".response"
                            << requester << mappings;
    };
    // Descriptions, and paths that are none.
    row("desc-root", "desc-root");
    row("desc-root-query", "desc-root"); // the query is not part of the path
    row("desc-capital", "not-found");
    row("unknown-path", "not-found");
    row("desc-layer-3-forwarding", "desc-layer-3-forwarding");
    row("desc-wan-common-ifc", "desc-wan-common-ifc");
    row("desc-wan-ip-conn", "desc-wan-ip-conn");
    // Actions without arguments.
    row("get-status-info", "get-status-info");
    row("get-external-ip-address", "get-external-ip-address");
    row("get-connection-type-info", "get-connection-type-info");
    row("get-nat-rsip-status", "get-nat-rsip-status");
    row("get-common-link-properties", "get-common-link-properties");
    row("get-default-connection-service", "get-default-connection-service");
    // Declared, or not for this path: 401.
    row("no-soapaction", "fault-401");
    row("declared-SetConnectionType", "fault-401");
    row("declared-RequestConnection", "fault-401");
    row("declared-ForceTermination", "fault-401");
    row("declared-GetTotalBytesSent", "fault-401");
    row("declared-SetDefaultConnectionService", "fault-401");
    row("wrong-path-action", "fault-401");
    // The table by index and by key.
    row("generic-entry-0", "generic-entry-0");
    row("generic-entry-1", "generic-entry-1");
    row("generic-entry-not-a-number", "generic-entry-0");
    row("generic-entry-2", "fault-713");
    row("generic-entry-negative", "fault-713");
    row("mapping-entry-udp", "mapping-entry-udp");
    row("mapping-entry-missing", "fault-714");
    row("mapping-entry-other-remote", "fault-714");
    // Changes.
    row("add-own", "add-port-mapping", kPhone, 3);
    row("add-header-before-body", "fault-402");
    row("add-missing-argument", "fault-402");
    row("add-malformed-xml", "fault-402");
    row("add-document-type", "fault-402");
    row("add-external-port-0", "fault-716");
    row("add-other-client", "fault-718");
    row("add-conflict", "fault-718", kLaptop);
    row("add-internal-port-0", "fault-501");
    row("add-empty-client", "add-port-mapping", kPhone, 3); // the phone itself
    row("add-empty-client", "fault-501", kStranger);         // not a user
    row("add-own", "fault-718", kStranger);                  // names the phone
    row("delete-own", "delete-port-mapping", kPhone, 1);
    row("delete-missing", "fault-714");
    row("delete-other-client", "fault-606");
}

void TestSoapControl::answers()
{
    QFETCH(QString, request);
    QFETCH(QString, response);
    QFETCH(QHostAddress, requester);
    Gateway gateway;
    preset(gateway);
    const QByteArray sent = golden(request);
    QVERIFY2(!sent.isEmpty(), qPrintable(request));
    const QByteArray expected = golden(response);
    QVERIFY2(!expected.isEmpty(), qPrintable(response));
    QCOMPARE(gateway.handle(sent, requester).toByteArray(), expected);
    QTEST(gateway.server.controlEntries().size(), "mappings");
}

// The user's own requests run through the same SOAP handling; the code comes back out of the
// fault. The user may map to any connected user (there is no requester to compare with).
void TestSoapControl::localRequestsFindTheirCodes_data()
{
    QTest::addColumn<int>("externalPort");
    QTest::addColumn<int>("internalPort");
    QTest::addColumn<QHostAddress>("client");
    QTest::addColumn<int>("code");

    QTest::newRow("laptop, new port") << 9000 << 90 << kLaptop << 0;
    QTest::newRow("external port 0") << 0 << 90 << kLaptop << 716;
    QTest::newRow("no internal client") << 9000 << 90 << QHostAddress() << 501;
    QTest::newRow("not a user") << 9000 << 90 << kStranger << 501;
    QTest::newRow("the phone's port, for the laptop") << 8080 << 80 << kLaptop << 718;
    QTest::newRow("the phone's port, for the phone") << 8080 << 81 << kPhone << 0;
}

void TestSoapControl::localRequestsFindTheirCodes()
{
    QFETCH(int, externalPort);
    QFETCH(int, internalPort);
    QFETCH(QHostAddress, client);
    Gateway gateway;
    preset(gateway);
    QTEST(gateway.server.addPort(QHostAddress(), quint16(externalPort), 1, quint16(internalPort), client, true,
                                 QString(), 0),
          "code");
    QCOMPARE(gateway.server.removePort(QHostAddress(), 7, 1), 714);
}

QTEST_GUILESS_MAIN(TestSoapControl)
#include "tst_soapcontrol.moc"
