// SPDX-License-Identifier: GPL-3.0-or-later
// UPnP in bridge mode end to end: only the upstream client runs; it finds miniupnpd through
// the hotspot's Internet side and follows the router's table by its events. Topology:
// upnplab.h; the phone's lease comes from the router's DHCP server across the bridge.
#include "upnplab.h"

#include <QRandomGenerator>
#include <QtTest>

class TestUPnPBridgeEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void upstreamClientFindsTheRouter();
    void noGatewayOfOurOwn();
    void routerMappingReachesOurCopyByItsEvents();
    void routerDeletionReachesOurCopy();
    void stopEndsCleanly();

private:
    std::unique_ptr<UPnPLab> m_upnp;
    QByteArray m_phone;
};

void TestUPnPBridgeEndToEnd::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_upnp = std::make_unique<UPnPLab>();
    QVERIFY(m_upnp->build());
    QVERIFY(m_upnp->startRouter(true));
    QVERIFY2(m_upnp->startRunner({{"networkMode", "bridge"}}), m_upnp->runner().output().constData());
    m_phone = m_upnp->lease(m_upnp->phone, "phone1");
    QVERIFY(m_phone.startsWith("198.51.100."));
    QVERIFY(m_upnp->startEchoServer(m_upnp->phone, 8000));
}

void TestUPnPBridgeEndToEnd::cleanupTestCase()
{
    m_upnp.reset();
}

void TestUPnPBridgeEndToEnd::upstreamClientFindsTheRouter()
{
    const QByteArray line = "upstream " + UPnPLab::kRouterExternal.toLatin1() + " Lab Router";
    QVERIFY2(m_upnp->runner().waitFor(line, 20000, m_upnp->started) >= 0, m_upnp->runner().output().constData());
}

// No responder on port 1900 and no gateway server: the phone's search finds the router only.
void TestUPnPBridgeEndToEnd::noGatewayOfOurOwn()
{
    const Lab::Result ssdp = m_upnp->lab().run(m_upnp->hotspot, {"ss", "-H", "-uan", "sport", "=", ":1900"});
    QCOMPARE(ssdp.exitCode, 0);
    QVERIFY2(ssdp.out.trimmed().isEmpty(), ssdp.out.constData());
    const Lab::Result found = m_upnp->upnpc(m_upnp->phone, {"-s"});
    QVERIFY2(found.out.contains("desc: http://198.51.100.1:5000/rootDesc.xml"), found.out.constData());
    QVERIFY2(!found.out.contains("/desc/root"), found.out.constData());
}

// Added by the phone at the router itself: only the router's event can tell our client.
void TestUPnPBridgeEndToEnd::routerMappingReachesOurCopyByItsEvents()
{
    const Lab::Result added = m_upnp->upnpc(m_upnp->phone, {"-e", "direct", "-a", QString::fromLatin1(m_phone), "8000",
                                                            "18000", "TCP"});
    QVERIFY2(added.out.contains("is redirected to internal " + m_phone + ":8000"), added.out.constData());
    const QByteArray line = "port 18000/TCP " + m_phone + ":8000 direct";
    QVERIFY2(m_upnp->runner().waitFor(line, 10000, m_upnp->started) >= 0, m_upnp->runner().output().constData());
    m_upnp->miniupnpd().read();
    QVERIFY(m_upnp->miniupnpd().seen().contains("NOTIFY /upnp/eventing/tarnwick"));

    // And it works: from beyond the router to the phone across the bridge.
    const QByteArray sent = "bridged-" + QByteArray::number(QRandomGenerator::global()->generate());
    QCOMPARE(m_upnp->echo(m_upnp->internet, UPnPLab::kRouterWan, 18000, sent), UPnPLab::kInternet.toLatin1() + ' ' + sent);
}

void TestUPnPBridgeEndToEnd::routerDeletionReachesOurCopy()
{
    const Lab::Result deleted = m_upnp->upnpc(m_upnp->phone, {"-d", "18000", "TCP"});
    QVERIFY2(deleted.out.contains("returned : 0"), deleted.out.constData());
    QVERIFY2(m_upnp->runner().waitFor("port 18000/TCP gone", 10000, m_upnp->started) >= 0,
             m_upnp->runner().output().constData());
}

void TestUPnPBridgeEndToEnd::stopEndsCleanly()
{
    QVERIFY2(m_upnp->runner().stop(15000), m_upnp->runner().output().constData());
    QVERIFY(m_upnp->runner().output().endsWith("state Stopped\n"));
}

QTEST_GUILESS_MAIN(TestUPnPBridgeEndToEnd)
#include "tst_upnpbridgee2e.moc"
