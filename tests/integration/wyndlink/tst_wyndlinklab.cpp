// SPDX-License-Identifier: GPL-3.0-or-later
// The Wi-Fi Direct library against the radio simulator, called as a foreign caller does:
// the file loaded at run time and its six functions resolved by name.
//
// Topology: the lab host "hotspot" holds a simulated daemon whose radio wls1 has a P2P
// device (p2p-dev-wls1); the hosts "phone1" and "phone2" hold one daemon and radio each.
// The machine-wide store of the test process names the hotspot daemon's control directory.
// The callbacks record what they get; the phones join the group as ordinary WPA2 clients.
#include "tests/lab/lab.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/simulatedstation.h"
#include "wireless/wpactrl/wpaclient.h"
#include "wyndlink/wyndlinkapi.h"

#include <QLibrary>
#include <QMutex>
#include <QtTest>

#include <memory>

namespace {

const QByteArray kName = "Direct Caf\xc3\xa9";
const QByteArray kKey = "direct passphrase";

// What the callbacks received, in order: "status <s> <detail>" and "device <identifier>",
// and whether any came on the test's own thread.
struct Received {
    QMutex lock;
    QByteArrayList lines;
    bool onCallerThread = false;
    Qt::HANDLE caller = nullptr;

    void add(const QByteArray &line)
    {
        QMutexLocker locker(&lock);
        lines << line;
        onCallerThread = onCallerThread || QThread::currentThreadId() == caller;
    }
    QByteArrayList take()
    {
        QMutexLocker locker(&lock);
        return std::exchange(lines, {});
    }
};

Received received;

void statusChanged(uint8_t status, int32_t detail, void *)
{
    received.add("status " + QByteArray::number(status) + ' ' + QByteArray::number(detail));
}

void connectionRequested(const WyndlinkChar *id, void *)
{
    received.add("device " + QString::fromUtf16(reinterpret_cast<const char16_t *>(id)).toUtf8());
}

} // namespace

class TestWyndlinkLab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startRunsTheGroup();
    void joiningDevicesAreReported();
    void unsetConnectionCallbackDropsDevices();
    void stopRemovesGroupAndBlock();
    void leftoverBlockIsReplaced();
    void groupRemovedByAnotherClientIsStopped();
    void radioBusyWithAnotherGroupAborts();
    void radioSwitchedOffAborts();
    void radioRemovedAborts();
    void killedDaemonAborts();

private:
    void startSimulator();
    bool loadLibrary();
    // The lines received until `wanted` (inclusive) came, or all within timeoutMs.
    QByteArrayList until(const QByteArray &wanted, int timeoutMs = 10000);
    QByteArrayList quietFor(int ms);
    bool startGroup();
    QStringList groupInterfaces();
    bool carrier(const QString &host, const QString &ifname);
    QByteArray mac(const QString &host);
    SimulatedStation &phone(int n) { return *m_phones.at(n - 1); }
    WpaClient &device() { return *m_device; }
    QList<CtrlReplies::NetworkRow> deviceNetworks();

    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<RadioSimulator> m_simulator;
    std::vector<std::unique_ptr<SimulatedStation>> m_phones;
    std::unique_ptr<WpaClient> m_device;
    QString m_hotspot;
    QStringList m_phoneHosts;
    QLibrary m_library{QStringLiteral(TARNWICK_WYNDLINK_LIBRARY_PATH)};
    struct {
        WyndlinkInitFunction init;
        WyndlinkSetStatusChangedCallbackFunction setStatus;
        WyndlinkSetConnectionRequestedCallbackFunction setConnection;
        WyndlinkStartFunction start;
        WyndlinkStopFunction stop;
        WyndlinkCloseFunction close;
    } m_f{};
};

void TestWyndlinkLab::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    received.caller = QThread::currentThreadId();
    m_dir = std::make_unique<ScratchDir>();
    QVERIFY(m_dir->isValid());
    m_lab = std::make_unique<Lab>();
    m_hotspot = m_lab->addHost("hotspot");
    for (int n = 1; n <= 2; ++n)
        m_phoneHosts << m_lab->addHost(QStringLiteral("phone%1").arg(n));
    QVERIFY(!m_hotspot.isEmpty() && !m_phoneHosts.contains(QString()));
    startSimulator();
    QVERIFY(m_dir->write("system/Orrinsby/TarnwickSystem.conf",
                         "[wlan]\ncontrolDirectory=" + QFile::encodeName(m_dir->path("ctrl")) + '\n'));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->path("system")));
    QVERIFY2(loadLibrary(), qPrintable(m_library.errorString()));
    m_f.setStatus(statusChanged, nullptr);
    m_f.setConnection(connectionRequested, nullptr);
    QCOMPARE(m_f.init(), 0u);
    m_device = std::make_unique<WpaClient>(m_dir->path("ctrl/p2p-dev-wls1"));
    QVERIFY(m_device->open());
}

void TestWyndlinkLab::cleanupTestCase()
{
    if (m_f.close)
        QCOMPARE(m_f.close(), 0u);
    QVERIFY(!received.onCallerThread);
    m_device.reset();
    m_phones.clear();
    m_simulator.reset();
    m_lab.reset();
    m_dir.reset();
}

void TestWyndlinkLab::startSimulator()
{
    QStringList arguments{"--daemon", "name=hotspot,netns=" + m_hotspot + ",ctrl=" + m_dir->path("ctrl"),
                          "--radio", "daemon=hotspot,ifname=wls1,caps=p2p"};
    for (int n = 1; n <= 2; ++n)
        arguments << "--daemon"
                  << QStringLiteral("name=phone%1,netns=%2,ctrl=%3")
                         .arg(n)
                         .arg(m_phoneHosts.at(n - 1), m_dir->path(QStringLiteral("phone%1").arg(n)))
                  << "--radio" << QStringLiteral("daemon=phone%1,ifname=wlan0").arg(n);
    m_simulator = std::make_unique<RadioSimulator>(TARNWICK_RADIOSIM);
    QVERIFY2(m_simulator->start(arguments), m_simulator->errors().constData());
    for (int n = 1; n <= 2; ++n) {
        m_phones.push_back(std::make_unique<SimulatedStation>(m_dir->path(QStringLiteral("phone%1/wlan0").arg(n))));
        QVERIFY(m_phones.back()->open());
    }
}

bool TestWyndlinkLab::loadLibrary()
{
    if (!m_library.load())
        return false;
    m_f.init = reinterpret_cast<WyndlinkInitFunction>(m_library.resolve("WyndlinkInit"));
    m_f.setStatus = reinterpret_cast<WyndlinkSetStatusChangedCallbackFunction>(
        m_library.resolve("WyndlinkSetStatusChangedCallback"));
    m_f.setConnection = reinterpret_cast<WyndlinkSetConnectionRequestedCallbackFunction>(
        m_library.resolve("WyndlinkSetConnectionRequestedCallback"));
    m_f.start = reinterpret_cast<WyndlinkStartFunction>(m_library.resolve("WyndlinkStart"));
    m_f.stop = reinterpret_cast<WyndlinkStopFunction>(m_library.resolve("WyndlinkStop"));
    m_f.close = reinterpret_cast<WyndlinkCloseFunction>(m_library.resolve("WyndlinkClose"));
    return m_f.init && m_f.setStatus && m_f.setConnection && m_f.start && m_f.stop && m_f.close;
}

QByteArrayList TestWyndlinkLab::until(const QByteArray &wanted, int timeoutMs)
{
    QByteArrayList lines;
    QElapsedTimer timer;
    timer.start();
    while (!lines.contains(wanted) && timer.elapsed() < timeoutMs) {
        lines << received.take();
        QTest::qWait(50);
    }
    return lines << received.take();
}

QByteArrayList TestWyndlinkLab::quietFor(int ms)
{
    QTest::qWait(ms);
    return received.take();
}

bool TestWyndlinkLab::startGroup()
{
    const QString name = QString::fromUtf8(kName);
    const QString key = QString::fromUtf8(kKey);
    if (m_f.start(name.utf16(), key.utf16()) != 0)
        return false;
    const QByteArrayList lines = until("status 1 0");
    if (lines != QByteArrayList{"status 0 0", "status 1 0"})
        qWarning("reports: %s", lines.join(", ").constData());
    return lines == QByteArrayList{"status 0 0", "status 1 0"};
}

QStringList TestWyndlinkLab::groupInterfaces()
{
    QStringList names;
    for (const QByteArray &line : m_lab->ip(m_hotspot, {"-br", "link"}).out.split('\n')) {
        const QString name = QString::fromLatin1(line.simplified().split(' ').value(0)).section(QLatin1Char('@'), 0, 0);
        if (name.startsWith(QLatin1String("p2p-wls1-")))
            names << name;
    }
    return names;
}

bool TestWyndlinkLab::carrier(const QString &host, const QString &ifname)
{
    const QByteArray link = m_lab->ip(host, {"-br", "link", "show", "dev", ifname}).out;
    return link.contains("LOWER_UP") && !link.contains("NO-CARRIER");
}

QByteArray TestWyndlinkLab::mac(const QString &host)
{
    return m_lab->ip(host, {"-br", "link", "show", "dev", "wlan0"}).out.simplified().split(' ').value(2);
}

QList<CtrlReplies::NetworkRow> TestWyndlinkLab::deviceNetworks()
{
    return device().listNetworks().value_or(QList<CtrlReplies::NetworkRow>());
}

// Created, then started: the group interface runs, the phones see the network, and the
// group's block is a persistent group's block of the P2P device.
void TestWyndlinkLab::startRunsTheGroup()
{
    QVERIFY(startGroup());
    QCOMPARE(groupInterfaces(), QStringList{"p2p-wls1-0"});
    QVERIFY(carrier(m_hotspot, "p2p-wls1-0"));
    const QList<CtrlReplies::NetworkRow> networks = deviceNetworks();
    QCOMPARE(networks.size(), 1);
    QCOMPARE(networks.first().ssid, kName);
    QCOMPARE(device().getNetwork(networks.first().id, "mode"), std::optional<QByteArray>("3"));
    QCOMPARE(device().getNetwork(networks.first().id, "disabled"), std::optional<QByteArray>("2"));
    QVERIFY(phone(1).control().scan());
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-SCAN-RESULTS").isEmpty());
    QByteArrayList seen;
    for (const CtrlReplies::ScanRow &row : phone(1).control().scanResults().value_or(QList<CtrlReplies::ScanRow>()))
        seen << row.ssid + ' ' + row.flags;
    QVERIFY2(seen.contains(kName + " [WPA2-PSK-CCMP][ESS]"), seen.join(", ").constData());
    // Started again while it runs: nothing changes.
    QCOMPARE(m_f.start(QString::fromUtf8(kName).utf16(), QString::fromUtf8(kKey).utf16()), 0u);
    QCOMPARE(quietFor(300), QByteArrayList());
}

// Each association is one report, with the station's MAC at characters 11 to 27.
void TestWyndlinkLab::joiningDevicesAreReported()
{
    const QByteArray first = "device WiFiDirect#" + mac(m_phoneHosts.at(0));
    const QByteArray second = "device WiFiDirect#" + mac(m_phoneHosts.at(1));
    QCOMPARE(first.size(), 7 + 28);
    QVERIFY(phone(1).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    QCOMPARE(until(first), QByteArrayList{first});
    QVERIFY(phone(2).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QCOMPARE(until(second), QByteArrayList{second});
    QVERIFY(phone(1).leaveAll());
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-DISCONNECTED").isEmpty());
    QCOMPARE(quietFor(300), QByteArrayList());
    QVERIFY(phone(1).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QCOMPARE(until(first), QByteArrayList{first});
}

void TestWyndlinkLab::unsetConnectionCallbackDropsDevices()
{
    m_f.setConnection(nullptr, nullptr);
    QVERIFY(phone(2).leaveAll());
    QVERIFY(!phone(2).waitForEvent("CTRL-EVENT-DISCONNECTED").isEmpty());
    QVERIFY(phone(2).join(kName, SimulatedStation::Security::Wpa2, kKey));
    QVERIFY(!phone(2).waitForEvent("CTRL-EVENT-CONNECTED").isEmpty());
    QCOMPARE(quietFor(500), QByteArrayList());
    m_f.setConnection(connectionRequested, nullptr);
    QCOMPARE(quietFor(300), QByteArrayList()); // dropped, not kept
}

// The stop reports stopped, the group interface goes and so does the block.
void TestWyndlinkLab::stopRemovesGroupAndBlock()
{
    QCOMPARE(m_f.stop(), 0u);
    QCOMPARE(until("status 2 0"), QByteArrayList{"status 2 0"});
    QCOMPARE(groupInterfaces(), QStringList());
    QCOMPARE(deviceNetworks().size(), 0);
    QVERIFY(!phone(1).waitForEvent("CTRL-EVENT-DISCONNECTED").isEmpty());
    QCOMPARE(m_f.stop(), 0u);
    QCOMPARE(quietFor(300), QByteArrayList());
    for (int n = 1; n <= 2; ++n)
        phone(n).leaveAll();
}

// A block a run left behind (it ended without its stop) is taken away at the next start.
void TestWyndlinkLab::leftoverBlockIsReplaced()
{
    const std::optional<int> id = device().addNetwork();
    QVERIFY(id);
    QVERIFY(device().setNetwork(*id, "ssid", "\"Old\"") && device().setNetwork(*id, "id_str", "\"wyndlink\""));
    const std::optional<int> users = device().addNetwork();
    QVERIFY(users && device().setNetwork(*users, "ssid", "\"Somebody else's\""));
    QVERIFY(startGroup());
    QByteArrayList ssids;
    for (const CtrlReplies::NetworkRow &row : deviceNetworks())
        ssids << row.ssid;
    QCOMPARE(ssids, (QByteArrayList{"Somebody else's", kName}));
    QCOMPARE(m_f.stop(), 0u);
    QCOMPARE(until("status 2 0"), QByteArrayList{"status 2 0"});
    QVERIFY(device().removeNetwork(*users));
}

// Someone else removes the group (on request): the access point reports stopped.
void TestWyndlinkLab::groupRemovedByAnotherClientIsStopped()
{
    QVERIFY(startGroup());
    const QStringList groups = groupInterfaces();
    QCOMPARE(groups.size(), 1);
    WpaClient other(m_dir->path("ctrl/p2p-dev-wls1"));
    QVERIFY(other.open());
    QCOMPARE(other.command("P2P_GROUP_REMOVE " + groups.first().toLatin1()), std::optional<QByteArray>("OK\n"));
    QCOMPARE(until("status 2 0"), QByteArrayList{"status 2 0"});
    QCOMPARE(deviceNetworks().size(), 0);
    QCOMPARE(m_f.stop(), 0u);
    QCOMPARE(quietFor(300), QByteArrayList());
}

// Someone else runs a group on the radio, so the daemon refuses ours: aborted, resource in
// use, with no block of ours left; once that group is gone a start runs.
void TestWyndlinkLab::radioBusyWithAnotherGroupAborts()
{
    WpaClient other(m_dir->path("ctrl/p2p-dev-wls1"));
    QVERIFY(other.open());
    QCOMPARE(other.command("P2P_GROUP_ADD"), std::optional<QByteArray>("OK\n"));
    const QStringList groups = groupInterfaces();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(m_f.start(QString::fromUtf8(kName).utf16(), QString::fromUtf8(kKey).utf16()), 0u);
    QCOMPARE(until("status 3 23"), QByteArrayList{"status 3 23"});
    QCOMPARE(deviceNetworks().size(), 0);
    QCOMPARE(groupInterfaces(), groups);
    QCOMPARE(other.command("P2P_GROUP_REMOVE " + groups.first().toLatin1()), std::optional<QByteArray>("OK\n"));
    QCOMPARE(quietFor(300), QByteArrayList()); // not ours
    QVERIFY(startGroup());
    QCOMPARE(m_f.stop(), 0u);
    QCOMPARE(until("status 2 0"), QByteArrayList{"status 2 0"});
}

// Radio off: the running group aborts with "radio not available", a start while it is off
// aborts the same way, and once it is on again a start runs.
void TestWyndlinkLab::radioSwitchedOffAborts()
{
    QVERIFY(startGroup());
    QCOMPARE(m_simulator->command("radio-off hotspot wls1"), QByteArray("ok"));
    QCOMPARE(until("status 3 22"), QByteArrayList{"status 3 22"});
    QCOMPARE(groupInterfaces(), QStringList());
    QCOMPARE(m_f.start(QString::fromUtf8(kName).utf16(), QString::fromUtf8(kKey).utf16()), 0u);
    QCOMPARE(until("status 3 22"), QByteArrayList{"status 3 22"});
    QCOMPARE(deviceNetworks().size(), 0);
    QCOMPARE(m_simulator->command("radio-on hotspot wls1"), QByteArray("ok"));
    QVERIFY(startGroup());
    QCOMPARE(m_f.stop(), 0u);
    QCOMPARE(until("status 2 0"), QByteArrayList{"status 2 0"});
}

// The radio goes while the group runs (its P2P device with it); a start finds no device.
void TestWyndlinkLab::radioRemovedAborts()
{
    QVERIFY(startGroup());
    QCOMPARE(m_simulator->command("remove-radio hotspot wls1"), QByteArray("ok"));
    QCOMPARE(until("status 3 22"), QByteArrayList{"status 3 22"});
    QCOMPARE(m_f.start(QString::fromUtf8(kName).utf16(), QString::fromUtf8(kKey).utf16()), 0u);
    QCOMPARE(until("status 3 22"), QByteArrayList{"status 3 22"});
}

// The daemon is killed while the group runs: its sockets stay as files that nobody serves,
// and no event says so. The look at the device every second finds it gone.
void TestWyndlinkLab::killedDaemonAborts()
{
    QCOMPARE(m_simulator->command("add-radio daemon=hotspot,ifname=wls2,caps=p2p"), QByteArray("ok"));
    QVERIFY(startGroup());
    m_simulator->kill();
    QVERIFY(QFileInfo::exists(m_dir->path("ctrl/p2p-dev-wls2")));
    QCOMPARE(until("status 3 22", 5000), QByteArrayList{"status 3 22"});
    // A simulator that starts sweeps what the killed one left.
    m_phones.clear();
    m_simulator = std::make_unique<RadioSimulator>(TARNWICK_RADIOSIM);
    QVERIFY(m_simulator->start({}));
}

QTEST_GUILESS_MAIN(TestWyndlinkLab)
#include "tst_wyndlinklab.moc"
