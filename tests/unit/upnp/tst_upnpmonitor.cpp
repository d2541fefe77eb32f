// SPDX-License-Identifier: GPL-3.0-or-later
// The event monitor: what it keeps from each request, and what it answers.
#include "upnp/upnpmonitor.h"

#include <QSignalSpy>
#include <QtTest>

// Data-driven test: each row sends the monitor a fixed first message, then the row's request, and
// checks the address and count the monitor keeps afterwards.
class TestUPnPMonitor : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheEventedValues_data();
    void keepsTheEventedValues();
};

namespace {

// Builds a complete NOTIFY request around a propertyset body. Content-Length comes from
// body.size(), so the header always matches the body the caller passes in.
QByteArray notify(const QByteArray &properties)
{
    const QByteArray body = "<?xml version=\"1.0\"?>\n<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
        + properties + "</e:propertyset>";
    return "NOTIFY /upnp/eventing/tarnwick HTTP/1.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:1\r\n"
           "SEQ: 1\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Wraps one name and value in an e:property element with no escaping, so a value such as "&a;"
// reaches the parser as an entity reference.
QByteArray eventProperty(const char *name, const char *value)
{
    return QByteArray("<e:property><") + name + '>' + value + "</" + name + "></e:property>";
}

} // namespace

// Each row follows a first message holding 198.51.100.1 and 2 mappings.
void TestUPnPMonitor::keepsTheEventedValues_data()
{
    // "request" is the second message. "address" and "count" are the values the monitor should
    // hold after that message.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("count");

    QTest::newRow("both") << notify(eventProperty("ExternalIPAddress", "203.0.113.7")
                                    + eventProperty("PortMappingNumberOfEntries", "4"))
                          << "203.0.113.7" << 4;
    QTest::newRow("count only") << notify(eventProperty("PortMappingNumberOfEntries", "3")) << "198.51.100.1" << 3;
    QTest::newRow("address only, among others")
        << notify(eventProperty("ConnectionStatus", "Connected") + eventProperty("ExternalIPAddress", "203.0.113.8"))
        << "203.0.113.8" << 2;
    // An unreadable count does not keep the previous 2. It is read as 0.
    QTest::newRow("count not a number") << notify(eventProperty("PortMappingNumberOfEntries", "many")) << "198.51.100.1"
                                        << 0;
    // A request with no body, or one whose body is not XML, leaves both values exactly as the
    // first message set them.
    QTest::newRow("GET without body") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << "198.51.100.1" << 2;
    QTest::newRow("not XML") << QByteArray("NOTIFY / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << "198.51.100.1"
                             << 2;
    QByteArray typed = notify(eventProperty("ExternalIPAddress", "&a;"));
    // Puts a DOCTYPE with an internal entity before the root. The row expects the first address,
    // so the entity is never expanded into 203.0.113.66.
    typed.replace("<e:propertyset", "<!DOCTYPE e:propertyset [<!ENTITY a \"203.0.113.66\">]><e:propertyset");
    QTest::newRow("document type refused") << typed << "198.51.100.1" << 2;
}

void TestUPnPMonitor::keepsTheEventedValues()
{
    QFETCH(QByteArray, request);
    UPnPMonitor monitor;
    // The spy is made before the first message so that it counts both requests.
    QSignalSpy changed(&monitor, &UPnPMonitor::changed);
    HttpResponse first(200, "OK");
    monitor.processResponse(HttpRequest(notify(eventProperty("ExternalIPAddress", "198.51.100.1")
                                               + eventProperty("PortMappingNumberOfEntries", "2"))),
                            &first);

    HttpResponse response(200, "OK");
    monitor.processResponse(HttpRequest(request), &response);
    QTEST(monitor.values().externalIPAddress, "address");
    QTEST(int(monitor.values().portMappingNumberOfEntries), "count");
    // Every row expects two signals, including rows the monitor refuses. So changed comes once per
    // request handled, not only when a value changes.
    QCOMPARE(changed.count(), 2);
    // The reply is the same bare 200 with Connection: close for every row, whether the request was
    // a GET, a refused document or a valid event.
    QCOMPARE(response.toByteArray(), QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nServer: Tarnwick UPnP\r\n\r\n"));
}

QTEST_GUILESS_MAIN(TestUPnPMonitor)
#include "tst_upnpmonitor.moc"
