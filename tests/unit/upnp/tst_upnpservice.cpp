// SPDX-License-Identifier: GPL-3.0-or-later
// The service's choice of parts, its relays, the user's requests and its failures. The
// gateway server with its responder on port 1900 is run end to end in a lab host; here the
// client alone runs against the scripted router, and the server's start is made to fail.
#include "gatewayfixture.h"
#include "scriptedrouter.h"
#include "upnp/upnpservice.h"

#include <QSignalSpy>
#include <QtTest>

using namespace gateway;

Q_DECLARE_METATYPE(UPnPService::Error)

namespace {

constexpr int kSecond = 50; // ms

struct Service {
    UpTime clock;
    ARPTable users{&clock};
    NATService translator{&clock};
    UPnPService service{&users, &translator, &clock};
    ScriptedRouter router;
    QSignalSpy errors{&service, &UPnPService::error};
    QSignalSpy entriesChanged{&service, &UPnPService::controlEntriesChanged};
    QSignalSpy addressChanged{&service, &UPnPService::remoteAddressChanged};

    Service()
    {
        router.start();
        UPnPTuning tuning;
        tuning.millisecondsPerSecond = kSecond;
        tuning.searchAddress = QHostAddress(QHostAddress::LocalHost);
        tuning.searchPort = router.ssdpPort();
        service.setTuning(tuning);
        service.setInternetAddress(QHostAddress(QHostAddress::LocalHost));
        service.setLocalAddress(QHostAddress("192.0.2.77")); // held by no interface here
    }

    bool startClientOnly()
    {
        service.setFlags(UPnPService::ClientFlag);
        return service.start() && QTest::qWaitFor([this] { return service.client()->isSubscribed(); }, 5000);
    }
};

} // namespace

class TestUPnPService : public QObject
{
    Q_OBJECT

private slots:
    void clientOnlyServesTheUpstreamTable();
    void requestsWithoutAnyPartFailWithMinusOne_data();
    void requestsWithoutAnyPartFailWithMinusOne();
    void aServerThatCannotListenStopsEverything();
    void stopDropsTheRelays();
};

// Flag 1: the table is the router's, the user's requests go straight to the client, and
// the router's refusal comes back as the error's code.
void TestUPnPService::clientOnlyServesTheUpstreamTable()
{
    Service s;
    s.router.mappings = {ScriptedRouter::Mapping{QString(), 8080, "TCP", 8080, "127.0.0.1", "1", "web", 0}};
    QVERIFY(s.startClientOnly());
    QTRY_COMPARE(s.service.controlEntries().size(), 1);
    QVERIFY(s.entriesChanged.count() >= 1);
    QCOMPARE(s.addressChanged.count(), 1);

    QVERIFY(s.service.addPort(QHostAddress(), 9000, 2, 9000, QHostAddress("127.0.0.1"), true, "game", 0));
    QCOMPARE(s.router.mappings.size(), 2);
    s.router.addError = 718;
    QVERIFY(!s.service.addPort(QHostAddress(), 9001, 2, 9001, QHostAddress("127.0.0.1"), true, "game", 0));
    QCOMPARE(s.errors.count(), 1);
    QCOMPARE(s.errors.first().at(0).value<UPnPService::Error>(), UPnPService::AddPortError);
    QCOMPARE(s.errors.first().at(1).toInt(), 718);
    QVERIFY(s.service.removePort(QHostAddress(), 9000, 2));
    QVERIFY(!s.service.removePort(QHostAddress(), 9000, 2));
    QCOMPARE(s.errors.last().at(0).value<UPnPService::Error>(), UPnPService::RemovePortError);
    QCOMPARE(s.errors.last().at(1).toInt(), 714);
}

void TestUPnPService::requestsWithoutAnyPartFailWithMinusOne_data()
{
    QTest::addColumn<bool>("started");
    QTest::newRow("never started") << false;
    QTest::newRow("client searching, no router yet") << true;
}

void TestUPnPService::requestsWithoutAnyPartFailWithMinusOne()
{
    QFETCH(bool, started);
    Service s;
    s.router.answerSearch = false;
    s.service.setFlags(UPnPService::ClientFlag);
    if (started)
        QVERIFY(s.service.start());
    QVERIFY(!s.service.addPort(QHostAddress(), 9000, 1, 90, kPhone, true, "x", 0));
    QVERIFY(!s.service.removePort(QHostAddress(), 9000, 1));
    QCOMPARE(s.errors.count(), 2);
    QCOMPARE(s.errors.at(0).at(1).toInt(), -1);
    QCOMPARE(s.errors.at(1).at(1).toInt(), -1);
    QVERIFY(s.router.requests.isEmpty());
}

// Flags 3 with a private address no interface holds: the listener fails, start() reports
// it, and the client that had already started is stopped again.
void TestUPnPService::aServerThatCannotListenStopsEverything()
{
    Service s;
    s.service.setFlags(UPnPService::ClientFlag | UPnPService::ServerFlag);
    QVERIFY(!s.service.start());
    QVERIFY(!s.service.isRunning());
    QVERIFY(!s.service.server()->isListening());
    QVERIFY(!s.service.ssdpServer()->isRunning());
    QTest::qWait(kSecond); // the one search sent before the server failed arrives
    QCOMPARE(s.router.searches.size(), 1);
    QTest::qWait(8 * kSecond);
    QCOMPARE(s.router.searches.size(), 1); // the client searches no more
    QCOMPARE(s.service.client()->status(), UPnPClient::Disconnected);
}

void TestUPnPService::stopDropsTheRelays()
{
    Service s;
    QVERIFY(s.startClientOnly());
    s.service.stop();
    s.entriesChanged.clear();
    s.addressChanged.clear();
    emit s.service.client()->controlEntriesChanged();
    emit s.service.client()->remoteAddressChanged();
    QCOMPARE(s.entriesChanged.count(), 0);
    QCOMPARE(s.addressChanged.count(), 0);
    QVERIFY(s.service.controlEntries().isEmpty());
}

QTEST_GUILESS_MAIN(TestUPnPService)
#include "tst_upnpservice.moc"
