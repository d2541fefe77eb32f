// SPDX-License-Identifier: GPL-3.0-or-later
// Hairpinning (RFC 5382 section 7.2) and the host's own services on the public address,
// seen from the hotspot's clients. Topology and addresses: upnplab.h.
//
// A client that connects to the public address reaches a mapped port's client through the
// engine, and the hotspot's own services on ports no mapping claims, without a packet going
// out to the upstream router and back (which a router that forwards on the interface it
// received on would otherwise make look like hairpinning). A counter on the router sees
// every packet from the public address to itself. The same ports from the Internet side are
// the control.
#include "upnplab.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

QByteArray token(const char *what)
{
    return what + QByteArray("-") + QByteArray::number(QRandomGenerator::global()->generate());
}

constexpr int kHostServicePort = 7000;

// Counts, on the router, packets from the hotspot's public address to itself.
const QByteArray kProbe = "table ip hairpin_probe {\n"
                          "  chain seen { type filter hook prerouting priority -300; policy accept;\n"
                          "    ip saddr 198.51.100.2 ip daddr 198.51.100.2 counter; }\n"
                          "}\n";

} // namespace

class TestUPnPHairpin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void mappedPortFromTheInternetSide();
    void hostServiceFromTheInternetSide();
    void mappedPortFromAnotherClient();
    void hostServiceFromAClient();

private:
    quint64 bounced();

    std::unique_ptr<UPnPLab> m_upnp;
    QByteArray m_phone;
    QByteArray m_laptop;
};

void TestUPnPHairpin::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_upnp = std::make_unique<UPnPLab>();
    QVERIFY(m_upnp->build());
    QVERIFY(m_upnp->startRouter());
    QVERIFY(m_upnp->dir().write("probe.nft", kProbe));
    QCOMPARE(m_upnp->lab().run(m_upnp->router, {"nft", "-f", m_upnp->dir().path("probe.nft")}).exitCode, 0);
    QVERIFY2(m_upnp->startRunner(), m_upnp->runner().output().constData());
    m_phone = m_upnp->lease(m_upnp->phone, "phone1");
    QVERIFY(!m_phone.isEmpty());
    m_laptop = m_upnp->lease(m_upnp->laptop, "laptop1");
    QVERIFY(!m_laptop.isEmpty());
    QVERIFY(m_upnp->runner().waitFor("user " + m_phone + " 02:00:00:51:00:01 phone1", 10000) >= 0);
    QVERIFY(m_upnp->startEchoServer(m_upnp->phone, 8000));
    QVERIFY(m_upnp->startEchoServer(m_upnp->hotspot, kHostServicePort));
    const Lab::Result added = m_upnp->upnpc(m_upnp->phone, {"-e", "web", "-a", QString::fromLatin1(m_phone), "8000", "18000", "TCP"});
    QVERIFY2(added.out.contains("is redirected to internal " + m_phone + ":8000"), added.out.constData());
}

// The router's count of packets from the public address to itself.
quint64 TestUPnPHairpin::bounced()
{
    const Lab::Result listed = m_upnp->lab().run(m_upnp->router, {"nft", "list", "table", "ip", "hairpin_probe"});
    const int at = listed.out.indexOf("counter packets ");
    return at < 0 ? ~quint64(0) : listed.out.mid(at + 16).split(' ').value(0).toULongLong();
}

void TestUPnPHairpin::cleanupTestCase()
{
    m_upnp.reset();
}

void TestUPnPHairpin::mappedPortFromTheInternetSide()
{
    QCOMPARE(bounced(), quint64(0));
    const QByteArray sent = token("outside");
    QCOMPARE(m_upnp->echo(m_upnp->internet, UPnPLab::kHotspotPublic, 18000, sent), UPnPLab::kInternet.toLatin1() + ' ' + sent);
}

void TestUPnPHairpin::hostServiceFromTheInternetSide()
{
    const QByteArray sent = token("outside");
    QCOMPARE(m_upnp->echo(m_upnp->internet, UPnPLab::kHotspotPublic, kHostServicePort, sent),
             UPnPLab::kInternet.toLatin1() + ' ' + sent);
}

void TestUPnPHairpin::mappedPortFromAnotherClient()
{
    const quint64 before = bounced();
    const QByteArray sent = token("hairpin");
    const QByteArray answer = m_upnp->echo(m_upnp->laptop, UPnPLab::kHotspotPublic, 18000, sent);
    // The phone sees the connection come from the public address (RFC 5382 section 7.2).
    QCOMPARE(answer, UPnPLab::kHotspotPublic.toLatin1() + ' ' + sent);
    QCOMPARE(bounced(), before);
}

void TestUPnPHairpin::hostServiceFromAClient()
{
    const quint64 before = bounced();
    const QByteArray sent = token("own-service");
    const QByteArray answer = m_upnp->echo(m_upnp->laptop, UPnPLab::kHotspotPublic, kHostServicePort, sent);
    // The host takes it untranslated: its service sees the laptop's own address.
    QCOMPARE(answer, m_laptop + ' ' + sent);
    QCOMPARE(bounced(), before);
}

QTEST_GUILESS_MAIN(TestUPnPHairpin)
#include "tst_upnphairpin.moc"
