// SPDX-License-Identifier: GPL-3.0-or-later
// The hosted network through the real WLAN library and the radio simulator: enabling on the
// first run, starting with name and key, writing settings only when they changed, stopping
// one left running, the saved "StandaloneDhcpAddress", refusals, and the radio going away.
//
// The test thread lives in the lab host "hotspot", where the simulator keeps the radio
// wlan0 (it can run access points) and the access point interfaces it makes. A phone in its
// own host joins through its own simulated daemon. The library is the one the program
// loads; a resolver in front of it records which of its functions the object calls.
#include "tests/lab/lab.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "tests/lab/simulatedstation.h"
#include "platform/systemstore.h"
#include "wireless/wifihostednetwork.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kStandaloneKey = QLatin1String(SystemStore::kStandaloneDhcpAddress);

// The calls that write settings or start and stop, in order.
QStringList g_calls;
WlanHostedNetworkSetPropertyFunction g_setProperty;
WlanHostedNetworkSetSecondaryKeyFunction g_setSecondaryKey;
WlanHostedNetworkRunFunction g_startUsing;
WlanHostedNetworkRunFunction g_forceStop;

WlanResult spySetProperty(WlanHandle handle, uint32_t opcode, uint32_t size, const void *data, uint32_t *reason)
{
    g_calls << QStringLiteral("SetProperty %1").arg(opcode);
    return g_setProperty(handle, opcode, size, data, reason);
}

WlanResult spySetSecondaryKey(WlanHandle handle, uint32_t length, const uint8_t *key, int passphrase, int persistent,
                              uint32_t *reason)
{
    g_calls << QStringLiteral("SetSecondaryKey");
    return g_setSecondaryKey(handle, length, key, passphrase, persistent, reason);
}

WlanResult spyStartUsing(WlanHandle handle, uint32_t *reason)
{
    g_calls << QStringLiteral("StartUsing");
    return g_startUsing(handle, reason);
}

WlanResult spyForceStop(WlanHandle handle, uint32_t *reason)
{
    g_calls << QStringLiteral("ForceStop");
    return g_forceStop(handle, reason);
}

// The program's library, with the calls above recorded; `missing` names a function that
// it pretends not to have.
class SpyResolver : public WlanResolver
{
public:
    explicit SpyResolver(const QByteArray &missing = QByteArray())
        : m_library(QStringList{TARNWICK_WLAN_LIBRARY_PATH})
        , m_missing(missing)
    {
    }
    bool load() override { return m_library.load(); }
    void unload() override { m_library.unload(); }
    QFunctionPointer resolve(const char *name) override
    {
        const QByteArray wanted(name);
        QFunctionPointer real = wanted == m_missing ? nullptr : m_library.resolve(name);
        if (!real)
            return nullptr;
        if (wanted == "WlanHostedNetworkSetProperty")
            return swap(&g_setProperty, real, &spySetProperty);
        if (wanted == "WlanHostedNetworkSetSecondaryKey")
            return swap(&g_setSecondaryKey, real, &spySetSecondaryKey);
        if (wanted == "WlanHostedNetworkStartUsing")
            return swap(&g_startUsing, real, &spyStartUsing);
        if (wanted == "WlanHostedNetworkForceStop")
            return swap(&g_forceStop, real, &spyForceStop);
        return real;
    }

private:
    template <typename Function>
    static QFunctionPointer swap(Function *slot, QFunctionPointer real, Function spy)
    {
        *slot = reinterpret_cast<Function>(real);
        return reinterpret_cast<QFunctionPointer>(spy);
    }

    WlanLibrary m_library;
    QByteArray m_missing;
};

} // namespace

class TestHostedNetworkLab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void initEnablesTheHostedNetwork();
    void startRunsTheAccessPoint();
    void sameNameAndKeyWriteNothing();
    void oneLeftRunningIsStoppedFirst();
    void refusals_data();
    void refusals();
    void missingPieces_data();
    void missingPieces();
    void radioRemovalStopsIt();
    void ownDaemonWhenNoneIsConfigured();

private:
    std::unique_ptr<WiFiHostedNetwork> make(const QByteArray &missing = QByteArray());
    void writeStore(const QMap<QString, QVariant> &values);
    QVariant stored(const QString &key);
    // The phone's scan: the SSIDs in sight.
    QByteArrayList phoneSees();

    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<RadioSimulator> m_simulator;
    std::unique_ptr<SimulatedStation> m_phone;
    QString m_hotspot;
    QString m_phoneHost;
    std::vector<std::unique_ptr<WiFiHostedNetwork>> m_objects; // closed before the lab goes
};

void TestHostedNetworkLab::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_dir = std::make_unique<ScratchDir>();
    QVERIFY(m_dir->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_dir->path("system"));
    m_lab = std::make_unique<Lab>();
    m_hotspot = m_lab->addHost("hotspot");
    m_phoneHost = m_lab->addHost("phone");
    QVERIFY(!m_hotspot.isEmpty() && !m_phoneHost.isEmpty());
    m_simulator = std::make_unique<RadioSimulator>(TARNWICK_RADIOSIM);
    QVERIFY2(m_simulator->start({"--daemon", "name=hotspot,netns=" + m_hotspot + ",ctrl=" + m_dir->path("ctrl")
                                     + ",global=" + m_dir->path("global"),
                                 "--radio", "daemon=hotspot,ifname=wlan0,caps=ap",
                                 "--daemon", "name=phone,netns=" + m_phoneHost + ",ctrl=" + m_dir->path("phone"),
                                 "--radio", "daemon=phone,ifname=wlan0"}),
             m_simulator->errors().constData());
    m_phone = std::make_unique<SimulatedStation>(m_dir->path("phone/wlan0"));
    QVERIFY(m_phone->open());
    // The access point interfaces appear in the hotspot host: look for them there.
    QVERIFY(m_lab->enter(m_hotspot));
}

void TestHostedNetworkLab::cleanupTestCase()
{
    m_objects.clear();
    m_phone.reset();
    m_simulator.reset();
    if (m_lab)
        m_lab->leave();
    m_lab.reset();
    m_dir.reset();
}

void TestHostedNetworkLab::init()
{
    SystemStore::open()->clear();
    writeStore({{SystemStore::kControlDirectory, m_dir->path("ctrl")},
                {SystemStore::kGlobalSocket, m_dir->path("global")},
                {SystemStore::kHostedEnabled, false}});
    g_calls.clear();
}

void TestHostedNetworkLab::cleanup()
{
    for (auto &object : m_objects)
        object->stop();
    m_objects.clear();
    m_phone->leaveAll();
}

std::unique_ptr<WiFiHostedNetwork> TestHostedNetworkLab::make(const QByteArray &missing)
{
    return std::make_unique<WiFiHostedNetwork>(std::make_unique<SpyResolver>(missing));
}

void TestHostedNetworkLab::writeStore(const QMap<QString, QVariant> &values)
{
    const std::unique_ptr<QSettings> store = SystemStore::open();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        store->setValue(it.key(), it.value());
}

QVariant TestHostedNetworkLab::stored(const QString &key)
{
    return SystemStore::open()->value(key);
}

QByteArrayList TestHostedNetworkLab::phoneSees()
{
    if (!m_phone->control().scan() || m_phone->waitForEvent("CTRL-EVENT-SCAN-RESULTS").isEmpty())
        return {};
    QByteArrayList names;
    for (const CtrlReplies::ScanRow &row : m_phone->control().scanResults().value_or(QList<CtrlReplies::ScanRow>()))
        names << row.ssid;
    return names;
}

// The service had it switched off: the first run switches it on.
void TestHostedNetworkLab::initEnablesTheHostedNetwork()
{
    m_objects.push_back(make());
    WiFiHostedNetwork &hosted = *m_objects.back();
    QVERIFY(hosted.init());
    QCOMPARE(stored(SystemStore::kHostedEnabled).toBool(), true);
    QCOMPARE(g_calls, QStringList{"SetProperty 3"});
    QVERIFY(hosted.isAvailable());
    QCOMPARE(hosted.state(), WiFiHostedNetwork::Stopped);
    QVERIFY(!hosted.init()); // once
}

void TestHostedNetworkLab::startRunsTheAccessPoint()
{
    writeStore({{kStandaloneKey, "10.20.30.40"}});
    m_objects.push_back(make());
    WiFiHostedNetwork &hosted = *m_objects.back();
    QVERIFY(hosted.init());
    QSignalSpy states(&hosted, &WiFiHostedNetwork::stateChanged);
    hosted.setNetworkName("Lab Net");
    hosted.setNetworkKey("lab secret");
    QVERIFY(hosted.start());
    QTRY_COMPARE(hosted.state(), WiFiHostedNetwork::Started);
    QCOMPARE(states.size(), 2);
    QCOMPARE(g_calls, (QStringList{"SetProperty 3", "SetProperty 0", "SetSecondaryKey", "StartUsing"}));
    QCOMPARE(stored(SystemStore::kHostedSsid).toByteArray(), QByteArray("Lab Net"));
    QCOMPARE(stored(SystemStore::kHostedKey).toByteArray(), QByteArray("lab secret"));
    QVERIFY(!SystemStore::open()->contains(kStandaloneKey));
    const NetworkInterface adapter = hosted.networkInterface();
    QVERIFY(adapter.isValid());
    QCOMPARE(adapter.type(), int(NetworkInterface::Wireless));

    QVERIFY(m_phone->join("Lab Net", SimulatedStation::Security::Wpa2, "lab secret"));
    QVERIFY2(!m_phone->waitForEvent("CTRL-EVENT-CONNECTED").isEmpty(), m_phone->events().join('\n').constData());

    hosted.stop();
    QTRY_COMPARE(hosted.state(), WiFiHostedNetwork::Stopped);
    QCOMPARE(stored(kStandaloneKey).toString(), QString("10.20.30.40"));
    QVERIFY(!hosted.networkInterface().isValid());
    QVERIFY(!m_phone->waitForEvent("CTRL-EVENT-DISCONNECTED").isEmpty());
}

// Same name and key as last time: nothing is written, only the start is asked for; and the
// saved address is the default when the store had none.
void TestHostedNetworkLab::sameNameAndKeyWriteNothing()
{
    writeStore({{SystemStore::kHostedEnabled, true}, {SystemStore::kHostedSsid, QByteArray("Same Net")},
                {SystemStore::kHostedKey, QByteArray("same secret")}});
    m_objects.push_back(make());
    WiFiHostedNetwork &hosted = *m_objects.back();
    QVERIFY(hosted.init());
    hosted.setNetworkName("Same Net");
    hosted.setNetworkKey("same secret");
    for (int run = 0; run < 2; ++run) {
        QVERIFY(hosted.start());
        QTRY_COMPARE(hosted.state(), WiFiHostedNetwork::Started);
        hosted.stop();
        QTRY_COMPARE(hosted.state(), WiFiHostedNetwork::Stopped);
    }
    QCOMPARE(g_calls, (QStringList{"StartUsing", "ForceStop", "StartUsing", "ForceStop"}));
    QCOMPARE(stored(kStandaloneKey).toString(), QString(WiFiHostedNetwork::kDefaultStandaloneDhcpAddress));
}

// A hosted network left running by another program is stopped, so that the new name and
// key take effect; the other program sees its network stop.
void TestHostedNetworkLab::oneLeftRunningIsStoppedFirst()
{
    m_objects.push_back(make());
    WiFiHostedNetwork &earlier = *m_objects.back();
    QVERIFY(earlier.init());
    earlier.setNetworkName("Old Net");
    earlier.setNetworkKey("old secret");
    QVERIFY(earlier.start());
    QTRY_COMPARE(earlier.state(), WiFiHostedNetwork::Started);

    m_objects.push_back(make());
    WiFiHostedNetwork &later = *m_objects.back();
    QVERIFY(later.init());
    g_calls.clear();
    later.setNetworkName("New Net");
    later.setNetworkKey("new secret");
    QVERIFY(later.start());
    QTRY_COMPARE(later.state(), WiFiHostedNetwork::Started);
    QCOMPARE(g_calls, (QStringList{"ForceStop", "SetProperty 0", "SetSecondaryKey", "StartUsing"}));
    QTRY_COMPARE(earlier.state(), WiFiHostedNetwork::Stopped);
    const QByteArrayList seen = phoneSees();
    QVERIFY2(seen.contains("New Net") && !seen.contains("Old Net"), seen.join(", ").constData());
}

void TestHostedNetworkLab::refusals_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("written");
    // Refused before anything is asked of the service: the state does not change.
    QTest::newRow("33-byte name") << QByteArray(33, 'n') << QByteArray("12345678") << int(WiFiHostedNetwork::Stopped)
                                  << false;
    QTest::newRow("32 accented characters") << QString(32, QChar(0xe9)).toUtf8() << QByteArray("12345678")
                                            << int(WiFiHostedNetwork::Stopped) << false;
    QTest::newRow("empty name") << QByteArray() << QByteArray("12345678") << int(WiFiHostedNetwork::Stopped) << false;
    // Refused by the service: the state stays Starting, as for its other failures.
    QTest::newRow("key of 7") << QByteArray("Short Key Net") << QByteArray("1234567")
                              << int(WiFiHostedNetwork::Starting) << true;
    QTest::newRow("key of 64") << QByteArray("Long Key Net") << QByteArray(64, 'k') << int(WiFiHostedNetwork::Starting)
                               << true;
}

void TestHostedNetworkLab::refusals()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, key);
    QFETCH(int, state);
    QFETCH(bool, written);
    m_objects.push_back(make());
    WiFiHostedNetwork &hosted = *m_objects.back();
    QVERIFY(hosted.init());
    g_calls.clear();
    hosted.setNetworkName(name);
    hosted.setNetworkKey(key);
    QVERIFY(!hosted.start());
    QCOMPARE(int(hosted.state()), state);
    QCOMPARE(g_calls.contains("SetSecondaryKey"), written);
    QVERIFY(!g_calls.contains("StartUsing"));
    QVERIFY(!phoneSees().contains(name));
    hosted.stop();
    QCOMPARE(hosted.state(), WiFiHostedNetwork::Stopped);
}

void TestHostedNetworkLab::missingPieces_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QByteArray>("missing");
    QTest::addColumn<QString>("controlDirectory");
    QTest::newRow("no library") << "/nonexistent/libtarnwick-wlan.so" << QByteArray() << QString();
    QTest::newRow("a function missing") << QString() << QByteArray("WlanHostedNetworkForceStart") << QString();
    QTest::newRow("no daemon") << QString() << QByteArray() << "/nonexistent/wpa_supplicant";
}

// Unavailable, never a crash: init() and start() refuse, nothing is written.
void TestHostedNetworkLab::missingPieces()
{
    QFETCH(QString, library);
    QFETCH(QByteArray, missing);
    QFETCH(QString, controlDirectory);
    if (!controlDirectory.isEmpty())
        writeStore({{SystemStore::kControlDirectory, controlDirectory}});
    auto hosted = library.isEmpty() ? make(missing)
                                    : std::make_unique<WiFiHostedNetwork>(std::make_unique<WlanLibrary>(QStringList{library}));
    QVERIFY(!hosted->init());
    QVERIFY(!hosted->isLoaded() && !hosted->isAvailable());
    hosted->setNetworkName("Any Net");
    hosted->setNetworkKey("any secret");
    QVERIFY(!hosted->start());
    QCOMPARE(hosted->state(), WiFiHostedNetwork::Stopped);
    QVERIFY(!hosted->networkInterface().isValid());
    hosted->stop();
    QCOMPARE(stored(SystemStore::kHostedEnabled).toBool(), false);
}

// The radio goes while the network runs: it stops, and the hosted network is no longer
// available.
void TestHostedNetworkLab::radioRemovalStopsIt()
{
    m_objects.push_back(make());
    WiFiHostedNetwork &hosted = *m_objects.back();
    QVERIFY(hosted.init());
    QSignalSpy available(&hosted, &WiFiHostedNetwork::availableChanged);
    hosted.setNetworkName("Going Net");
    hosted.setNetworkKey("going secret");
    QVERIFY(hosted.start());
    QTRY_COMPARE(hosted.state(), WiFiHostedNetwork::Started);
    QCOMPARE(m_simulator->command("remove-radio hotspot wlan0"), QByteArray("ok"));
    QTRY_COMPARE(hosted.state(), WiFiHostedNetwork::Stopped);
    QTRY_COMPARE(available.size(), 1);
    QCOMPARE(available.first().at(0).toBool(), false);
    QVERIFY(!hosted.isAvailable());
    QVERIFY(!hosted.networkInterface().isValid());
    QVERIFY(!hosted.start());
    QCOMPARE(m_simulator->command("add-radio daemon=hotspot,ifname=wlan0,caps=ap"), QByteArray("ok"));
    QTRY_VERIFY(hosted.isAvailable());
}

// Without a global socket in the store, the service starts a wpa_supplicant of its own
// with one (Debian's, here) and ends it when the handle closes. That daemon manages no
// radio of the simulator and this kernel has no wireless driver, so it cannot make the
// access point: the start fails cleanly.
void TestHostedNetworkLab::ownDaemonWhenNoneIsConfigured()
{
    SystemStore::open()->remove(SystemStore::kGlobalSocket);
    const QString global = QDir(CtrlSocket::defaultLocalDirectory())
                               .filePath(QStringLiteral("tarnwick-wpa-%1-global").arg(QCoreApplication::applicationPid()));
    m_objects.push_back(make());
    WiFiHostedNetwork &hosted = *m_objects.back();
    QVERIFY(hosted.init());
    QVERIFY(!QFileInfo::exists(global)); // started only when needed
    hosted.setNetworkName("Own Daemon Net");
    hosted.setNetworkKey("own daemon key");
    QVERIFY(!hosted.start());
    WpaClient own(global);
    QVERIFY(own.open() && own.ping());
    QCOMPARE(own.interfaces(), std::optional<QByteArrayList>(QByteArrayList{}));
    own.socket().close();
    hosted.close();
    QTRY_VERIFY(!QFileInfo::exists(global));
    WpaClient gone(global);
    QVERIFY(!gone.open());
}

QTEST_GUILESS_MAIN(TestHostedNetworkLab)
#include "tst_hostednetworklab.moc"
