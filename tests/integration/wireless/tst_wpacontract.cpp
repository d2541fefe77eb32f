// SPDX-License-Identifier: GPL-3.0-or-later
// The control protocol contract: the WLAN layer's calls answered alike by wpa_supplicant and
// by the radio simulator.
//
// Two lab hosts hold one daemon each: "real" runs Debian's wpa_supplicant with the wired
// driver on the veth v0 (with a per-interface socket and a global socket), "sim" runs the
// simulator with a daemon whose radio is v0. Each has a spare veth v2 for INTERFACE_ADD.
// Every case sends the same calls through the layer's client to both and demands the same
// answers, and the answers that the layer relies on. What only a radio can do (scans,
// association, access points, P2P groups) is not part of the contract: the real daemon
// cannot show it here. What it can show of Wi-Fi Direct is: a persistent group's network
// block, and P2P commands refused on an interface without a P2P-capable driver.
#include "tests/lab/lab.h"
#include "tests/lab/processlines.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/scratchdir.h"
#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

namespace {

// One daemon under test: a label, the lab host it runs in (the simulator also receives this string
// as its netns), the directory holding its per-interface sockets, its global socket path and v0's
// address.
struct Daemon {
    QString name;
    QString host;
    QString controlDirectory;
    QString global;
    // Filled in only after the daemon's v0 exists, from the third field of `ip -br link show v0`;
    // run masks it in replies and statusOfAFreshInterface checks it unmasked.
    QByteArray mac; // of v0

    // A per-interface socket is named after its interface inside the control directory, so after
    // INTERFACE_ADD of v2 the new socket is controlDirectory/v2.
    QString interfaceSocket(const QString &ifname = QStringLiteral("v0")) const
    {
        return controlDirectory + QLatin1Char('/') + ifname;
    }
};

// The replies of one command sequence; values that must differ between two daemons (the
// interface's address and the UUID made from it) are written as placeholders.
QByteArrayList run(const Daemon &daemon, const QString &socketPath, const QByteArrayList &commands)
{
    // One client serves the whole sequence, so every command goes out from the same bound socket.
    // If opening fails, the result is a single line, which cannot match the other daemon's list in
    // both().
    WpaClient client(socketPath);
    QByteArrayList replies;
    if (!client.open())
        return {"cannot open " + socketPath.toLocal8Bit()};
    for (const QByteArray &command : commands) {
        // A silent daemon still yields one entry per command, so both() can line up replies by
        // index.
        QByteArray reply = client.command(command).value_or("<no reply>");
        // The address is masked before the UUID, which comes from it. The Latin-1 round trip keeps
        // every byte as one character, so non-ASCII bytes in a reply survive the regex unchanged.
        reply.replace(daemon.mac, "<mac>");
        reply = QString::fromLatin1(reply)
                    .replace(QRegularExpression(QStringLiteral("uuid=[0-9a-f-]{36}")), QStringLiteral("uuid=<uuid>"))
                    .toLatin1();
        replies << reply;
    }
    return replies;
}

// Events named `wanted` that reach an attached client within timeoutMs.
QByteArrayList events(WpaClient &monitor, const QByteArrayList &wanted, int count, int timeoutMs = 3000)
{
    // Only matching messages are kept, and they are kept raw, so callers can check the "<3>" and
    // "IFNAME=" prefixes that CtrlEvent::parse would strip away.
    QByteArrayList seen;
    QElapsedTimer timer;
    timer.start();
    // Each wait is capped at 200 ms, so the timeout is checked at least that often. On timeout
    // fewer than count messages come back, and the caller's compare fails.
    while (seen.size() < count && timer.elapsed() < timeoutMs) {
        const std::optional<QByteArray> message = monitor.socket().nextEvent(200);
        if (!message)
            continue;
        const std::optional<CtrlEvent> event = CtrlEvent::parse(*message);
        // A message that cannot be parsed, or names another event, is dropped and does not count
        // towards count.
        if (event && wanted.contains(event->name()))
            seen << *message;
    }
    return seen;
}

} // namespace

// initTestCase builds both daemons once for the whole run. init empties their network lists before
// every case, and each case then talks to both through WpaClient.
class TestWpaContract : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void onlyABoundClientIsAnswered();
    void statusOfAFreshInterface();
    void networkCommands_data();
    void networkCommands();
    void typedCallsAgree();
    void eventsCarryTheirPrefixes();
    void globalInterfaceCommands();

private:
    void startRealDaemon();
    void startSimulator();
    // Runs the sequence on both daemons, compares, and returns the real daemon's replies.
    QByteArrayList both(const QByteArrayList &commands, bool global = false);

    // Released by cleanupTestCase in the reverse order of creation: the simulator first, because
    // its daemon runs in a lab host and keeps its sockets in the scratch directory.
    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<RadioSimulator> m_simulator;
    Daemon m_real;
    Daemon m_sim;
};

void TestWpaContract::initTestCase()
{
    // A missing lab skips the run. A missing wpa_supplicant binary in /usr/sbin or /sbin fails it
    // instead, because the contract needs both daemons.
    LAB_SKIP_UNLESS_AVAILABLE();
    QVERIFY2(!QStandardPaths::findExecutable("wpa_supplicant", {"/usr/sbin", "/sbin"}).isEmpty(),
             "wpa_supplicant (package wpasupplicant) is needed for the contract");
    m_dir = std::make_unique<ScratchDir>();
    QVERIFY(m_dir->isValid());
    m_lab = std::make_unique<Lab>();
    // The real daemon starts first. startSimulator's last check then covers both addresses.
    startRealDaemon();
    startSimulator();
}

void TestWpaContract::startRealDaemon()
{
    m_real = {"real", m_lab->addHost("real"), m_dir->path("real-ctrl"), m_dir->path("real-global"), {}};
    QVERIFY(!m_real.host.isEmpty());
    // v0 and v1 are a veth pair inside the same host, and the wired driver runs on v0. v2 and v3
    // are the spare pair that globalInterfaceCommands adds later.
    m_lab->addLink(m_real.host, "v0", m_real.host, "v1");
    m_lab->addLink(m_real.host, "v2", m_real.host, "v3");
    // `ip -br` prints name, state, address and flags. simplified() collapses the column padding,
    // so field 2 is the address, and value(2) yields an empty array rather than failing when a
    // field is missing.
    m_real.mac = m_lab->ip(m_real.host, {"-br", "link", "show", "v0"}).out.simplified().split(' ').value(2);
    // -C creates one socket per interface in the control directory, and -g creates the global
    // socket.
    QProcess *daemon = m_lab->start(m_real.host, {"wpa_supplicant", "-D", "wired", "-i", "v0", "-C",
                                                 m_real.controlDirectory, "-g", m_real.global});
    ProcessLines lines(daemon);
    // Waits up to 10 s for the line. If it never comes, the failure message shows the daemon's
    // output seen so far.
    QVERIFY2(!lines.next("Successfully initialized", 10000).isEmpty(), lines.seen().constData());
    // The sockets may appear after the log line, so the check is retried until both exist or
    // QTRY's default timeout runs out.
    QTRY_VERIFY(QFileInfo::exists(m_real.interfaceSocket()) && QFileInfo::exists(m_real.global));
}

void TestWpaContract::startSimulator()
{
    m_sim = {"sim", m_lab->addHost("sim"), m_dir->path("sim-ctrl"), m_dir->path("sim-global"), {}};
    QVERIFY(!m_sim.host.isEmpty());
    // Only the spare pair is added here. v0's address is read after the simulator has started its
    // radio with ifname=v0 in this host.
    m_lab->addLink(m_sim.host, "v2", m_sim.host, "v3");
    m_simulator = std::make_unique<RadioSimulator>(TARNWICK_RADIOSIM);
    // The --daemon spec names the daemon "sim", and the --radio spec attaches to it by that name,
    // so the two strings must agree.
    QVERIFY2(m_simulator->start({"--daemon", "name=sim,netns=" + m_sim.host + ",ctrl=" + m_sim.controlDirectory
                                     + ",global=" + m_sim.global,
                                 "--radio", "daemon=sim,ifname=v0"}),
             m_simulator->errors().constData());
    m_sim.mac = m_lab->ip(m_sim.host, {"-br", "link", "show", "v0"}).out.simplified().split(' ').value(2);
    // An empty address would leave nothing to mask in run, so both must have been read.
    QVERIFY(!m_sim.mac.isEmpty() && !m_real.mac.isEmpty());
}

void TestWpaContract::cleanupTestCase()
{
    m_simulator.reset();
    m_lab.reset();
    m_dir.reset();
}

// Every case starts without configured networks.
void TestWpaContract::init()
{
    // Goes through both(), so daemons that disagree fail the case before its body runs. The data
    // rows expect the first ADD_NETWORK to answer 0, and they rely on this reset.
    both({"REMOVE_NETWORK all"});
}

QByteArrayList TestWpaContract::both(const QByteArrayList &commands, bool global)
{
    // Each daemon runs the whole sequence on its own, the real one first, so replies never
    // interleave.
    const QByteArrayList real = run(m_real, global ? m_real.global : m_real.interfaceSocket(), commands);
    const QByteArrayList sim = run(m_sim, global ? m_sim.global : m_sim.interfaceSocket(), commands);
    // QCOMPARE on two lists reports only that they differ. These warnings name every command whose
    // replies differ; value(i) gives an empty array where one list is shorter.
    for (int i = 0; i < commands.size(); ++i)
        if (real.value(i) != sim.value(i))
            qWarning("%s: real %s, simulator %s", commands.at(i).constData(), real.value(i).constData(),
                     sim.value(i).constData());
    // QCOMPARE returns from the function it sits in when it fails. The lambda gives it a void
    // function to return from: the failure is recorded and both() still returns the real replies.
    [&] { QCOMPARE(sim, real); }();
    return real;
}

// A client must bind a path of its own: an unbound socket's command goes unanswered.
void TestWpaContract::onlyABoundClientIsAnswered()
{
    for (const Daemon *daemon : {&m_real, &m_sim}) {
        // The socket is connected but never bound, so the daemon has no address to send a reply
        // to. The zeroed sockaddr supplies the NUL after the copied path.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un server{};
        server.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(daemon->interfaceSocket());
        std::memcpy(server.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server), 0);
        QCOMPARE(::send(fd, "PING", 4, 0), ssize_t(4));
        pollfd p{fd, POLLIN, 0};
        // 0 means nothing became readable within one second, so the PING went unanswered.
        QCOMPARE(::poll(&p, 1, 1000), 0);
        ::close(fd);

        // WpaClient binds a path of its own, so the same PING through it must be answered.
        WpaClient bound(daemon->interfaceSocket());
        QVERIFY(bound.open());
        QVERIFY2(bound.ping(), qPrintable(daemon->name));
    }
}

void TestWpaContract::statusOfAFreshInterface()
{
    // The raw reply is compared with its address and UUID masked. The typed status() then reads
    // the same reply on each daemon and must yield the unmasked v0 address.
    QCOMPARE(both({"STATUS"}), QByteArrayList{"wpa_state=DISCONNECTED\naddress=<mac>\nuuid=<uuid>\n"});
    for (const Daemon *daemon : {&m_real, &m_sim}) {
        WpaClient client(daemon->interfaceSocket());
        QVERIFY(client.open());
        const auto status = client.status();
        QVERIFY(status);
        QCOMPARE(status->value("address"), daemon->mac);
        QCOMPARE(status->value(CtrlProtocol::kStateKey), QByteArray(CtrlProtocol::kStateDisconnected));
    }
}

void TestWpaContract::networkCommands_data()
{
    // Expected replies are the real daemon's. both() already demands that the simulator match it,
    // so every row binds the simulator too. Note that GET_NETWORK values carry no trailing
    // newline, while OK, FAIL and ids do.
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArrayList>("replies");
    const QByteArray add = "ADD_NETWORK";
    QTest::newRow("quoted ssid") << QByteArrayList{add, "SET_NETWORK 0 ssid \"abc\"", "GET_NETWORK 0 ssid"}
                                 << QByteArrayList{"0\n", "OK\n", "\"abc\""};
    QTest::newRow("unquoted text is no ssid") << QByteArrayList{add, "SET_NETWORK 0 ssid abc"}
                                              << QByteArrayList{"0\n", "FAIL\n"};
    // Hex 61 09 ff holds a tab and 0xff, so the value reads back as hex. Hex 4142 is all
    // printable, so it reads back as the quoted text "AB".
    QTest::newRow("hex ssid reads back as hex") << QByteArrayList{add, "SET_NETWORK 0 ssid 6109ff", "GET_NETWORK 0 ssid"}
                                                << QByteArrayList{"0\n", "OK\n", "6109ff"};
    QTest::newRow("printable hex ssid reads back quoted")
        << QByteArrayList{add, "SET_NETWORK 0 ssid 4142", "GET_NETWORK 0 ssid"}
        << QByteArrayList{"0\n", "OK\n", "\"AB\""};
    // 33 bytes are refused and 32 are accepted on the same block.
    QTest::newRow("33-byte ssid") << QByteArrayList{add, "SET_NETWORK 0 ssid \"" + QByteArray(33, 'x') + '"',
                                                    "SET_NETWORK 0 ssid \"" + QByteArray(32, 'x') + '"'}
                                  << QByteArrayList{"0\n", "FAIL\n", "OK\n"};
    // A quoted passphrase of 5 or 64 characters is refused and one of 8 is accepted. The stored
    // value then reads back as "*", never as the text.
    QTest::newRow("passphrase length") << QByteArrayList{add, "SET_NETWORK 0 psk \"short\"",
                                                         "SET_NETWORK 0 psk \"" + QByteArray(64, 'k') + '"',
                                                         "SET_NETWORK 0 psk \"eightchr\"", "GET_NETWORK 0 psk"}
                                       << QByteArrayList{"0\n", "FAIL\n", "FAIL\n", "OK\n", "*"};
    // 64 hex digits are taken as a raw key, and 63 are refused.
    QTest::newRow("psk in hex") << QByteArrayList{add, "SET_NETWORK 0 psk " + QByteArray(64, 'a'),
                                                  "SET_NETWORK 0 psk " + QByteArray(63, 'a')}
                                << QByteArrayList{"0\n", "OK\n", "FAIL\n"};
    QTest::newRow("modes") << QByteArrayList{add, "SET_NETWORK 0 mode 2", "GET_NETWORK 0 mode", "SET_NETWORK 0 mode 9",
                                             "SET_NETWORK 0 mode x"}
                           << QByteArrayList{"0\n", "OK\n", "2", "FAIL\n", "FAIL\n"};
    QTest::newRow("key management") << QByteArrayList{add, "SET_NETWORK 0 key_mgmt WPA-PSK", "GET_NETWORK 0 key_mgmt",
                                                      "SET_NETWORK 0 key_mgmt BOGUS"}
                                    << QByteArrayList{"0\n", "OK\n", "WPA-PSK", "FAIL\n"};
    // A fresh block reads as disabled with the listed defaults, and its unset ssid and bssid read
    // as FAIL, not as empty values.
    QTest::newRow("defaults") << QByteArrayList{add, "GET_NETWORK 0 key_mgmt", "GET_NETWORK 0 proto",
                                                "GET_NETWORK 0 mode", "GET_NETWORK 0 disabled", "GET_NETWORK 0 ssid",
                                                "GET_NETWORK 0 bssid"}
                              << QByteArrayList{"0\n", "WPA-PSK WPA-EAP", "WPA RSN", "0", "1", "FAIL\n", "FAIL\n"};
    QTest::newRow("unknown field") << QByteArrayList{add, "SET_NETWORK 0 bogus 1", "GET_NETWORK 0 bogus"}
                                   << QByteArrayList{"0\n", "FAIL\n", "FAIL\n"};
    // No block was added after init's reset, so id 7 cannot exist. A non-numeric id fails in the
    // same way.
    QTest::newRow("unknown id") << QByteArrayList{"SET_NETWORK 7 ssid \"x\"", "GET_NETWORK 7 ssid", "REMOVE_NETWORK 7",
                                                  "REMOVE_NETWORK x"}
                                << QByteArrayList{"FAIL\n", "FAIL\n", "FAIL\n", "FAIL\n"};
    // Hex 61 09 62 ff 5c 22 stands for a, tab, b, 0xff, backslash and quote. LIST_NETWORKS escapes
    // them as a\tb\xff\\\". Both blocks show [DISABLED] because disabled starts at 1.
    QTest::newRow("list with escaped ssid")
        << QByteArrayList{add, "SET_NETWORK 0 ssid 610962ff5c22", add, "SET_NETWORK 1 ssid \"plain\"", "LIST_NETWORKS"}
        << QByteArrayList{"0\n", "OK\n", "1\n", "OK\n",
                          "network id / ssid / bssid / flags\n0\ta\\tb\\xff\\\\\\\"\tany\t[DISABLED]\n"
                          "1\tplain\tany\t[DISABLED]\n"};
    // The second removal fails, and an empty list still carries its header line.
    QTest::newRow("remove twice") << QByteArrayList{add, "REMOVE_NETWORK 0", "REMOVE_NETWORK 0", "LIST_NETWORKS"}
                                  << QByteArrayList{"0\n", "OK\n", "FAIL\n", "network id / ssid / bssid / flags\n"};
    // Ids are not reused: after 0 is removed, the third block gets 2, not 0.
    QTest::newRow("ids after a removal") << QByteArrayList{add, add, "REMOVE_NETWORK 0", add}
                                         << QByteArrayList{"0\n", "1\n", "OK\n", "2\n"};
    // mode 3 and disabled 2 are accepted and flag the block [P2P-PERSISTENT]. disabled 3 and mode
    // 6 are refused. The empty ssid column comes from the unset ssid.
    QTest::newRow("persistent group block")
        << QByteArrayList{add, "SET_NETWORK 0 mode 3", "GET_NETWORK 0 mode", "SET_NETWORK 0 disabled 2",
                          "GET_NETWORK 0 disabled", "SET_NETWORK 0 disabled 3", "SET_NETWORK 0 mode 6", "LIST_NETWORKS"}
        << QByteArrayList{"0\n", "OK\n", "3", "OK\n", "2", "FAIL\n", "FAIL\n",
                          "network id / ssid / bssid / flags\n0\t\tany\t[DISABLED][P2P-PERSISTENT]\n"};
    // The wired driver has no P2P, so each command fails, even persistent=0 with block 0 present.
    QTest::newRow("P2P commands without a P2P radio")
        << QByteArrayList{add, "P2P_GROUP_ADD", "P2P_GROUP_ADD persistent=0", "P2P_GROUP_REMOVE v0", "P2P_FIND"}
        << QByteArrayList{"0\n", "FAIL\n", "FAIL\n", "FAIL\n", "FAIL\n"};
    // Command names are case-sensitive: "ping" is unknown while "PING" answers.
    QTest::newRow("unknown commands") << QByteArrayList{"FOO", "ping", "PING"}
                                      << QByteArrayList{"UNKNOWN COMMAND\n", "UNKNOWN COMMAND\n", "PONG\n"};
}

void TestWpaContract::networkCommands()
{
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArrayList, replies);
    QCOMPARE(both(commands), replies);
}

// The typed calls the layer makes read both daemons' replies into the same values.
void TestWpaContract::typedCallsAgree()
{
    // Every success flag starts false and badPsk starts true, so a daemon that cannot be opened
    // fails each check below.
    struct Seen {
        std::optional<int> id;
        bool setSsid = false, setPsk = false, badPsk = true;
        std::optional<QByteArray> ssid, psk;
        QList<QPair<int, QByteArray>> listed;
        bool removed = false;
    };
    auto exercise = [](const Daemon &daemon) {
        Seen seen;
        WpaClient client(daemon.interfaceSocket());
        if (!client.open())
            return seen;
        seen.id = client.addNetwork();
        // A failed add leaves -1, so the later calls target an id that does not exist and report
        // failure.
        const int id = seen.id.value_or(-1);
        // These bytes include two non-ASCII ones, so getNetwork returns them as hex. The
        // expectation at the listing shows listNetworks yielding the decoded raw bytes instead.
        seen.setSsid = client.setNetwork(id, "ssid", "c3a9202122");
        seen.setPsk = client.setNetwork(id, "psk", "\"a passphrase\"");
        seen.badPsk = client.setNetwork(id, "psk", "\"short\"");
        seen.ssid = client.getNetwork(id, "ssid");
        seen.psk = client.getNetwork(id, "psk");
        for (const CtrlReplies::NetworkRow &row : client.listNetworks().value_or(QList<CtrlReplies::NetworkRow>()))
            seen.listed << qMakePair(row.id, row.ssid);
        seen.removed = client.removeNetwork(id);
        return seen;
    };
    const Seen real = exercise(m_real);
    const Seen sim = exercise(m_sim);
    for (const Seen *seen : {&real, &sim}) {
        // Each daemon is held to the same fixed values, not compared with the other, so a value
        // both get wrong still fails.
        QCOMPARE(seen->id, std::optional<int>(0));
        QVERIFY(seen->setSsid && seen->setPsk && !seen->badPsk && seen->removed);
        QCOMPARE(seen->ssid, std::optional<QByteArray>("c3a9202122"));
        QCOMPARE(seen->psk, std::optional<QByteArray>("*"));
        QCOMPARE(seen->listed, (QList<QPair<int, QByteArray>>{{0, QByteArray("\xc3\xa9 !\"")}}));
    }
}

// An interface's monitors get "<3>TEXT", the global socket's "IFNAME=<name> <3>TEXT".
void TestWpaContract::eventsCarryTheirPrefixes()
{
    // Only these two events count, so any other event a daemon sends while the case runs is
    // ignored.
    const QByteArrayList wanted{CtrlProtocol::kEventNetworkAdded, CtrlProtocol::kEventNetworkRemoved};
    for (const Daemon *daemon : {&m_real, &m_sim}) {
        WpaClient interfaceMonitor(daemon->interfaceSocket());
        WpaClient globalMonitor(daemon->global);
        WpaClient control(daemon->interfaceSocket());
        QVERIFY(interfaceMonitor.open() && globalMonitor.open() && control.open());
        QVERIFY(interfaceMonitor.socket().attach());
        QVERIFY(globalMonitor.socket().attach());
        // The global socket refuses an IFNAME-routed ATTACH. Its plain attach already delivers
        // every interface's events, prefixed with IFNAME.
        QCOMPARE(globalMonitor.command("IFNAME=v0 ATTACH"), std::optional<QByteArray>("UNKNOWN COMMAND\n"));
        const std::optional<int> id = control.addNetwork();
        QVERIFY(id);
        QVERIFY(control.removeNetwork(*id));
        const QByteArray n = QByteArray::number(*id);
        // Events are read only after both commands, so they wait queued on each monitor's socket
        // in the meantime.
        QCOMPARE(events(interfaceMonitor, wanted, 2),
                 (QByteArrayList{"<3>CTRL-EVENT-NETWORK-ADDED " + n, "<3>CTRL-EVENT-NETWORK-REMOVED " + n}));
        QCOMPARE(events(globalMonitor, wanted, 2), (QByteArrayList{"IFNAME=v0 <3>CTRL-EVENT-NETWORK-ADDED " + n,
                                                                   "IFNAME=v0 <3>CTRL-EVENT-NETWORK-REMOVED " + n}));
        // The second detach fails because the monitor is no longer attached.
        QVERIFY(interfaceMonitor.socket().detach());
        QVERIFY(!interfaceMonitor.socket().detach());
    }
}

void TestWpaContract::globalInterfaceCommands()
{
    // Builds INTERFACE_ADD for the wired driver. Each daemon's own control directory goes into the
    // command, so it cannot be sent through both().
    const auto add = [](const Daemon &daemon, const QByteArray &name) {
        return WpaClient::interfaceAddCommand({name, "wired", QFile::encodeName(daemon.controlDirectory), false, {}});
    };
    // The control directory differs, so INTERFACE_ADD is sent to each on its own.
    for (const Daemon *daemon : {&m_real, &m_sim}) {
        WpaClient global(daemon->global);
        QVERIFY(global.open());
        // The new interface is listed before v0, and every later check on v2 relies on this add.
        QCOMPARE(global.interfaces(), std::optional<QByteArrayList>({"v0"}));
        QCOMPARE(global.command(add(*daemon, "v2")), std::optional<QByteArray>("OK\n"));
        // A repeated add of v2 fails, and so does an add of an interface that does not exist.
        QCOMPARE(global.command(add(*daemon, "v2")), std::optional<QByteArray>("FAIL\n"));
        QCOMPARE(global.command(add(*daemon, "nosuch9")), std::optional<QByteArray>("FAIL\n"));
        QCOMPARE(global.interfaces(), std::optional<QByteArrayList>({"v2", "v0"}));
        WpaClient added(daemon->interfaceSocket("v2"));
        QVERIFY2(added.open() && added.ping(), qPrintable(daemon->name));
    }
    // Runs on the global sockets after v2 exists on both. A bare PING is answered by the global
    // socket itself, while DRIVER_FLAGS needs an IFNAME. An unknown or removed interface yields
    // FAIL-NO-IFNAME-MATCH, and a second removal plain FAIL. INTERFACE_ADD with no argument is
    // unknown. Afterwards only v0 is left.
    QCOMPARE(both({"PING", "IFNAME=v2 PING", "IFNAME=v2 DRIVER_FLAGS", "DRIVER_FLAGS", "IFNAME=nosuch PING",
                   "IFNAME=v0 LIST_NETWORKS", "INTERFACE_ADD", "INTERFACE_REMOVE v2", "INTERFACE_REMOVE v2",
                   "IFNAME=v2 PING", "INTERFACES"},
                  true),
             (QByteArrayList{"PONG\n", "PONG\n", "0000000000000010:\nWIRED\n", "UNKNOWN COMMAND\n",
                             "FAIL-NO-IFNAME-MATCH\n", "network id / ssid / bssid / flags\n", "UNKNOWN COMMAND\n",
                             "OK\n", "FAIL\n", "FAIL-NO-IFNAME-MATCH\n", "v0\n"}));
    for (const Daemon *daemon : {&m_real, &m_sim}) {
        // Built on the global socket with an interface name, this client must answer the same
        // typed calls that the per-interface socket answers.
        WpaClient typed(daemon->global, "v0");
        QVERIFY(typed.open());
        QVERIFY(typed.ping());
        QCOMPARE(typed.status()->value(CtrlProtocol::kStateKey), QByteArray(CtrlProtocol::kStateDisconnected));
        QVERIFY(typed.driverFlags());
    }
}

// Runs without a GUI. The moc include is needed because Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestWpaContract)
#include "tst_wpacontract.moc"
