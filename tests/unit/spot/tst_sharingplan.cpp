// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing the sides of a run, and the interface list the worker offers.
#include "spot/interfaceoffer.h"
#include "spot/sharingplan.h"

#include <QtTest>

namespace {

// Interfaces need a framework interface behind them, so every value made here stands on
// one of this machine's (loopback at least) and differs by its adapter record.
QNetworkInterface frameworkInterface(int position = 0)
{
    // Gives an invalid interface when position is past the end of the list, which initTestCase and
    // offerChangeIgnoresAddresses detect with isValid().
    const auto all = QNetworkInterface::allInterfaces();
    return position < all.size() ? all.at(position) : QNetworkInterface();
}

NetworkInterface make(const QString &name, int hardwareType, const QString &description = QString(),
                      int position = 0)
{
    // The record takes its index from a framework interface, so values made with the same position
    // share an index and differ only in name, type and description.
    const QNetworkInterface fw = frameworkInterface(position);
    platform::AdapterRecord r;
    r.index = fw.index();
    r.name = name;
    // An empty description becomes the name plus " adapter", e.g. "eth0 adapter".
    r.description = description.isEmpty() ? name + QStringLiteral(" adapter") : description;
    r.hardwareType = hardwareType;
    // classify may return no interface for the record, and then a default NetworkInterface is
    // returned.
    const auto list = NetworkInterface::classify({r}, {fw}, NetworkInterface::EthernetAndWireless);
    return list.isEmpty() ? NetworkInterface() : list.first();
}

// Builds the settings the way the rows name them: "nosharing" as public name turns sharing off,
// "accesspoint" as private name asks for an access point, and repeater forces both sharing and an
// access point.
SharingConfig config(const QString &publicName, const QString &privateName, bool repeater = false)
{
    SharingConfig c;
    c.repeater = repeater;
    c.sharing = repeater || publicName != QLatin1String("nosharing");
    // A side that is not used keeps no name, e.g. "nosharing" leaves publicName empty.
    c.publicName = c.sharing ? publicName : QString();
    c.useAccessPoint = repeater || privateName == QLatin1String("accesspoint");
    // When an access point is used, no private name is kept, so the "eth1" in the repeater rows is
    // never looked up.
    c.privateName = c.useAccessPoint ? QString() : privateName;
    return c;
}

} // namespace

class TestSharingPlan : public QObject
{
    Q_OBJECT

private slots:
    // Every interface made here stands on a framework interface, so without one no test in this
    // class can run.
    void initTestCase()
    {
        if (!frameworkInterface().isValid())
            QSKIP("the framework lists no interface here");
    }
    void choosesSides_data();
    void choosesSides();
    void problemNamesTheSetting_data();
    void problemNamesTheSetting();
    void offerDropsUnlistedWireless();
    void offerChangeIgnoresAddresses();
    void directAdapterByDescription_data();
    void directAdapterByDescription();
};

void TestSharingPlan::choosesSides_data()
{
    // kind, chosenPublic and chosenPrivate are compared only for rows where valid is true.
    QTest::addColumn<QString>("publicName");
    QTest::addColumn<QString>("privateName");
    QTest::addColumn<bool>("repeater");
    QTest::addColumn<bool>("direct");
    QTest::addColumn<bool>("hosted");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("chosenPublic");
    QTest::addColumn<QString>("chosenPrivate");

    // Names are matched without regard to case, and the chosen names come back as offered, in
    // lower case, as the next row shows.
    QTest::newRow("wired") << "eth0" << "eth1" << false << true << true << true << int(WiredInterface) << "eth0"
                           << "eth1";
    QTest::newRow("names ignore case") << "ETH0" << "Eth1" << false << false << false << true
                                       << int(WiredInterface) << "eth0" << "eth1";
    // A wireless private interface gives AdHocNetwork instead of WiredInterface.
    QTest::newRow("wireless private is ad hoc") << "eth0" << "wlan0" << false << false << false << true
                                                << int(AdHocNetwork) << "eth0" << "wlan0";
    // With sharing off there is no public side, and the plan is still valid.
    QTest::newRow("nosharing needs no public") << "nosharing" << "eth1" << false << false << false << true
                                               << int(WiredInterface) << "" << "eth1";
    // A name that is not on offer, or no name at all, makes the plan invalid.
    QTest::newRow("unknown public") << "eth9" << "eth1" << false << true << true << false << 0 << "" << "";
    QTest::newRow("public not chosen") << "" << "eth1" << false << true << true << false << 0 << "" << "";
    QTest::newRow("unknown private") << "eth0" << "eth9" << false << true << true << false << 0 << "" << "";
    // With direct and hosted both true the plan is DirectAccessPoint, with only hosted it is
    // HostedNetwork, and with neither an access point plan is invalid.
    QTest::newRow("both access points: Wi-Fi Direct") << "eth0" << "accesspoint" << false << true << true << true
                                                      << int(DirectAccessPoint) << "eth0" << "";
    QTest::newRow("hosted network only") << "eth0" << "accesspoint" << false << false << true << true
                                         << int(HostedNetwork) << "eth0" << "";
    QTest::newRow("no access point") << "eth0" << "accesspoint" << false << false << false << false << 0 << ""
                                     << "";
    QTest::newRow("nosharing, no access point") << "nosharing" << "accesspoint" << false << false << false
                                                << false << 0 << "" << "";
    // A repeater needs hosted: its public side is the wireless adapter, and no private interface
    // is chosen.
    QTest::newRow("repeater, private key not read") << "wlan0" << "eth1" << true << false << true << true
                                                    << int(HostedNetwork) << "wlan0" << "";
    QTest::newRow("repeater, no access point") << "wlan0" << "eth1" << true << false << false << false << 0 << ""
                                               << "";
    // The repeater's adapter is looked up like a public name; wlan9 is not on offer, so the plan
    // is invalid even with direct and hosted both true.
    QTest::newRow("repeater, unknown adapter") << "wlan9" << "" << true << true << true << false << 0 << "" << "";
}

void TestSharingPlan::choosesSides()
{
    QFETCH(QString, publicName);
    QFETCH(QString, privateName);
    QFETCH(bool, repeater);
    QFETCH(bool, direct);
    QFETCH(bool, hosted);
    // Offered in this order: eth0 and eth1 with type 6, wlan0 with type 71; the problem texts list
    // the names in the same order.
    const QList<NetworkInterface> offered{make("eth0", 6), make("eth1", 6), make("wlan0", 71)};
    const SharingPlan plan = SharingPlan::choose(config(publicName, privateName, repeater), offered, direct, hosted);
    // QTEST compares the value with the current row's column of that name.
    QTEST(plan.valid, "valid");
    if (!plan.valid)
        return;
    QTEST(int(plan.kind), "kind");
    QTEST(plan.publicInterface.name(), "chosenPublic");
    QTEST(plan.privateInterface.name(), "chosenPrivate");
}

void TestSharingPlan::problemNamesTheSetting_data()
{
    QTest::addColumn<QString>("publicName");
    QTest::addColumn<QString>("privateName");
    QTest::addColumn<bool>("repeater");
    QTest::addColumn<QString>("problem");
    // Appended to every problem with an unknown or unset name, listing the offered names in offer
    // order.
    const QString onOffer = QStringLiteral(" (on offer: eth0, eth1, wlan0)");
    QTest::newRow("valid") << "eth0" << "eth1" << false << QString();
    QTest::newRow("unknown public") << "eth9" << "eth1" << false
                                    << "publicNetworkInterfaceName=eth9 names no interface of this host" + onOffer;
    QTest::newRow("public not chosen") << "" << "eth1" << false << "publicNetworkInterfaceName is not set" + onOffer;
    QTest::newRow("unknown private") << "eth0" << "eth9" << false
                                     << "privateNetworkInterfaceName=eth9 names no interface of this host" + onOffer;
    // Problems about a missing access point carry no list of the offered names.
    QTest::newRow("no access point")
        << "eth0" << "accesspoint" << false
        << "privateNetworkInterfaceName=accesspoint, but no access point is available (no Wi-Fi adapter that can "
           "serve one, or no wpa_supplicant control socket)";
    QTest::newRow("repeater, unknown adapter")
        << "wlan9" << "" << true << "wifiRepeaterNetworkInterfaceName=wlan9 names no interface of this host" + onOffer;
    QTest::newRow("repeater, no access point")
        << "wlan0" << "" << true
        << "wifiRepeaterEnabled=true repeats through an access point, but no access point is available (no Wi-Fi "
           "adapter that can serve one, or no wpa_supplicant control socket)";
}

// A person reading the runner's error learns which setting and value are wrong, and what exists.
void TestSharingPlan::problemNamesTheSetting()
{
    QFETCH(QString, publicName);
    QFETCH(QString, privateName);
    QFETCH(bool, repeater);
    const QList<NetworkInterface> offered{make("eth0", 6), make("eth1", 6), make("wlan0", 71)};
    // direct and hosted are both false here, so every row that needs an access point reports it
    // missing.
    const SharingPlan plan = SharingPlan::choose(config(publicName, privateName, repeater), offered, false, false);
    QTEST(plan.problem, "problem");
}

void TestSharingPlan::offerDropsUnlistedWireless()
{
    const NetworkInterface wired = make("eth0", 6);
    const NetworkInterface radio = make("wlan0", 71);
    // Type 71 is classified as Wireless.
    QCOMPARE(radio.type(), int(NetworkInterface::Wireless));

    // With an empty second list the wireless interface is dropped and only eth0 is offered.
    const QList<NetworkInterface> alone = InterfaceOffer::build({wired, radio}, {});
    QCOMPARE(alone.size(), 1);
    QCOMPARE(alone.first().name(), QStringLiteral("eth0"));

    // Listing radio in the second argument keeps it in the offer.
    const QList<NetworkInterface> listed = InterfaceOffer::build({radio, wired}, {radio});
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0).name(), QStringLiteral("wlan0")); // the filter's order is kept
    QCOMPARE(listed.at(1).name(), QStringLiteral("eth0"));
    QVERIFY(InterfaceOffer::build({}, {radio}).isEmpty()); // listed but not filterable
}

void TestSharingPlan::offerChangeIgnoresAddresses()
{
    const NetworkInterface a = make("eth0", 6);
    // Made on the same framework interface as a, so it shares a's index even though its name, type
    // and description differ.
    const NetworkInterface renamed = make("other", 71, "a new description");
    QVERIFY(!InterfaceOffer::differs({}, {}));
    QVERIFY(!InterfaceOffer::differs({a}, {a}));
    QVERIFY(!InterfaceOffer::differs({a}, {renamed})); // same index, same flags
    // A difference in the number of interfaces counts as a change, even when the extra one is a
    // repeat.
    QVERIFY(InterfaceOffer::differs({a}, {}));
    QVERIFY(InterfaceOffer::differs({a}, {a, a}));
    // Comparing order needs a second, different index.
    if (!frameworkInterface(1).isValid())
        QSKIP("only one framework interface here: no second index to compare with");
    const NetworkInterface b = make("eth1", 6, QString(), 1);
    // Order matters: the same two interfaces swapped count as a change.
    QVERIFY(InterfaceOffer::differs({a, b}, {b, a}));
    QVERIFY(!InterfaceOffer::differs({a, b}, {a, b}));
}

void TestSharingPlan::directAdapterByDescription_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("direct");
    // The rows expect a case-sensitive search for "Wi-Fi Direct" anywhere in the description.
    QTest::newRow("virtual adapter") << "Microsoft Wi-Fi Direct Virtual Adapter" << true;
    QTest::newRow("exact") << "Wi-Fi Direct" << true;
    QTest::newRow("lower case") << "wi-fi direct adapter" << false;
    QTest::newRow("no hyphen") << "WiFi Direct" << false;
    QTest::newRow("plain wireless") << "Intel Wi-Fi 6 AX201" << false;
}

void TestSharingPlan::directAdapterByDescription()
{
    QFETCH(QString, description);
    // Only the second interface carries the description under test; eth0 gets "eth0 adapter".
    const QList<NetworkInterface> list{make("eth0", 6), make("p2p0", 71, description)};
    QTEST(InterfaceOffer::hasDirectAdapter(list), "direct");
    // An empty list has no direct adapter.
    QVERIFY(!InterfaceOffer::hasDirectAdapter({}));
}

QTEST_GUILESS_MAIN(TestSharingPlan)
#include "tst_sharingplan.moc"
