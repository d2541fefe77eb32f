// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package on this machine: lint, installation, an ordinary user sharing in the
// wired lab with nothing but the capabilities the package gave, the window from the
// installed desktop entry, then removal and purge leaving nothing behind.
//
// The package is $TARNWICK_DEB when set (tools/package.sh made it), else cpack makes it from
// this build tree. Installing changes the machine, so the test runs alone (RUN_SERIAL), skips
// where a tarnwick package is there already (someone's own), and undoes everything at the
// end, after a failure too. A marker in /run names the test's process and user; a run killed
// halfway is swept by the next one (package purged, user deleted).
#include "tests/lab/dhcpclients.h"
#include "tests/lab/headlessrunner.h"
#include "tests/lab/lab.h"
#include "tests/lab/scratchdir.h"
#include "tests/ui/xserver.h"

#include <QtTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

const QString kPackage = QStringLiteral("tarnwick");
const QString kHeadless = QStringLiteral("/usr/bin/tarnwick-headless");
const QString kProgram = QStringLiteral("/usr/bin/tarnwick");
const QString kDesktopEntry = QStringLiteral("/usr/share/applications/tarnwick.desktop");
const QString kStore = QStringLiteral("/etc/xdg/Orrinsby");
const QString kMarkerPrefix = QStringLiteral("/run/twk-pkgtest-");
// CAP_NET_BIND_SERVICE (10), CAP_NET_ADMIN (12), CAP_NET_RAW (13), CAP_BPF (39), as
// /proc/<pid>/status shows a capability set.
const QByteArray kCapabilityMask = "0000008000003400";
const QByteArray kGetcapLine = "cap_net_bind_service,cap_net_admin,cap_net_raw,cap_bpf=ep";

struct Run {
    int exitCode = -1;
    QByteArray out;
};

// A command on this host (not in a lab host), with its output and error output together.
Run host(const QString &program, const QStringList &arguments, int timeoutMs = 120000,
         const QStringList &environment = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return {-1, process.readAll() + "\n(timed out)"};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// dpkg's word for the package's state: "installed", "config-files", or empty when unknown.
QByteArray packageState()
{
    const Run r = host("dpkg-query", {"-W", "-f=${db:Status-Status}", kPackage}, 30000);
    return r.exitCode == 0 ? r.out.trimmed() : QByteArray();
}

bool purge()
{
    if (packageState().isEmpty() || packageState() == "not-installed")
        return true;
    return host("apt-get", {"purge", "-y", "-q", kPackage}, 300000, {"DEBIAN_FRONTEND=noninteractive"}).exitCode == 0;
}

// The marker of an earlier run whose process is gone: its package and user go.
void sweepStale()
{
    const QFileInfoList markers = QDir("/run").entryInfoList({"twk-pkgtest-*"}, QDir::Files);
    for (const QFileInfo &marker : markers) {
        const pid_t pid = marker.fileName().section('-', 2).toInt();
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        QFile file(marker.filePath());
        QByteArray user;
        if (file.open(QIODevice::ReadOnly))
            user = file.readAll().trimmed();
        purge();
        if (!user.isEmpty())
            host("userdel", {QString::fromLatin1(user)}, 30000);
        QFile::remove(marker.filePath());
    }
}

// "/proc/<pid>/status" field `name` (e.g. "Uid", "CapEff"), first word.
QByteArray statusField(qint64 pid, const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).simplified().split(' ').value(0);
    return {};
}

// The Exec command of a desktop entry, without its field codes (%f, %U, ...).
QStringList desktopExec(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec="))) {
            QStringList words = QProcess::splitCommand(line.mid(5));
            words.erase(std::remove_if(words.begin(), words.end(),
                                       [](const QString &w) { return w.size() == 2 && w.startsWith('%'); }),
                        words.end());
            return words;
        }
    }
    return {};
}

// Debian's udev rules let every user open /dev/net/tun (mode 0666; the kernel asks for
// CAP_NET_ADMIN when a TAP is made). A machine whose node is root's alone (a container, say)
// gets such a node for the command only: a mount namespace of its own with a fresh /dev/net.
// Empty where the machine's node is Debian's already.
QStringList desktopTunDevice()
{
    struct stat tun {};
    if (::stat("/dev/net/tun", &tun) == 0 && (tun.st_mode & 0666) == 0666)
        return {};
    return {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
            "mount -t tmpfs -o mode=0755,size=4k tarnwick-tun /dev/net && mknod -m 0666 /dev/net/tun c 10 200 "
            "&& exec \"$@\"",
            "sh"};
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

public:
    ~TestPackage() override { undo(); }

private slots:
    void initTestCase();
    void cleanupTestCase() { undo(); }
    void lintianFindsNoErrors();
    void installs();
    void userSharesWithoutRoot();
    void windowStartsFromTheDesktopEntry();
    void removeAndPurgeLeaveNothing_data();
    void removeAndPurgeLeaveNothing();

private:
    bool install();
    bool makeUser();
    void undo();
    QStringList userPrefix() const;

    std::unique_ptr<ScratchDir> m_dir;
    QString m_deb;
    QString m_marker;
    QString m_user;
    uid_t m_uid = 0;
    QStringList m_files; // dpkg -L while installed
    std::unique_ptr<Lab> m_lab;
    Lab::SharingHosts m_hosts;
    std::unique_ptr<HeadlessRunner> m_runner; // goes before the lab
};

void TestPackage::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    for (const char *tool : {"apt-get", "dpkg-query", "lintian", "getcap", "setpriv", "useradd", "Xvfb", "xdotool"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), tool); // tools/packages.txt
    sweepStale();
    const QByteArray state = packageState();
    if (!state.isEmpty() && state != "not-installed")
        QSKIP(qPrintable("a tarnwick package is on this machine already (" + state
                         + "): the test installs and purges its own, so it leaves that one alone"));

    if (QFileInfo::exists(kStore))
        QSKIP(qPrintable(kStore + " is on this machine already: the test's purge would take it"));

    m_dir = std::make_unique<ScratchDir>();
    QVERIFY(m_dir->isValid());
    ::chmod(qPrintable(m_dir->root()), 0755); // the test's user reads its scripts
    m_marker = kMarkerPrefix + QString::number(QCoreApplication::applicationPid());
    QVERIFY(QFile(m_marker).open(QIODevice::WriteOnly));

    m_deb = qEnvironmentVariable("TARNWICK_DEB");
    if (m_deb.isEmpty()) {
        QElapsedTimer made;
        made.start();
        const Run cpack = host("cpack", {"--config", TARNWICK_BUILD_DIR "/CPackConfig.cmake", "-B", m_dir->path("deb")},
                               300000);
        QVERIFY2(cpack.exitCode == 0, cpack.out.constData());
        m_deb = m_dir->path("deb/tarnwick_" + QStringLiteral(TARNWICK_VERSION) + "_amd64.deb");
        qInfo("cpack made the package in %lld ms", made.elapsed());
    }
    const QFileInfo deb(m_deb);
    QVERIFY2(deb.isFile(), qPrintable(m_deb));
    QVERIFY2(QRegularExpression("^tarnwick_\\d+\\.\\d+\\.\\d+_amd64\\.deb$").match(deb.fileName()).hasMatch(),
             qPrintable(deb.fileName()));
    qInfo("package %s: %lld bytes", qPrintable(deb.fileName()), deb.size());
}

void TestPackage::lintianFindsNoErrors()
{
    const Run lint = host("lintian", {m_deb}, 300000);
    QVERIFY2(lint.exitCode >= 0, lint.out.constData());
    int errors = 0, warnings = 0;
    for (const QByteArray &line : lint.out.split('\n')) {
        errors += line.startsWith("E: ");
        warnings += line.startsWith("W: ");
    }
    qInfo("lintian: %d errors, %d warnings\n%s", errors, warnings, lint.out.constData());
    QVERIFY2(errors == 0, lint.out.constData());
}

bool TestPackage::install()
{
    const Run apt = host("apt-get", {"install", "-y", "-q", "--no-install-recommends", QFileInfo(m_deb).absoluteFilePath()},
                         300000, {"DEBIAN_FRONTEND=noninteractive"});
    if (apt.exitCode != 0 || packageState() != "installed") {
        qWarning("%s", apt.out.constData());
        return false;
    }
    m_files.clear();
    for (const QByteArray &line : host("dpkg", {"-L", kPackage}, 30000).out.split('\n'))
        if (line.startsWith('/') && line != "/.")
            m_files << QString::fromUtf8(line);
    return true;
}

// The files where the program looks for them, both executables with the four capabilities,
// runnable by root and netdev only, and the settings folder the netdev group may write.
void TestPackage::installs()
{
    QVERIFY(install());
    for (const QString &path : {kProgram, kHeadless, QStringLiteral("/usr/lib/tarnwick/libtarnwick-wlan.so"),
                                kDesktopEntry, QStringLiteral("/usr/share/icons/hicolor/scalable/apps/tarnwick.svg"),
                                QStringLiteral("/usr/share/man/man1/tarnwick-headless.1.gz"),
                                QStringLiteral("/usr/share/doc/tarnwick/README.privileges")})
        QVERIFY2(m_files.contains(path) && QFileInfo(path).isFile(), qPrintable(path));

    for (const QString &program : {kProgram, kHeadless}) {
        const Run caps = host("getcap", {program}, 10000);
        QVERIFY2(caps.out.contains(kGetcapLine), caps.out.constData());
        const QFileInfo file(program);
        QCOMPARE(file.owner(), QStringLiteral("root"));
        QCOMPARE(file.group(), QStringLiteral("netdev"));
        struct stat st {};
        QCOMPARE(::stat(qPrintable(program), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0754));
    }
    struct stat store {};
    QCOMPARE(::stat(qPrintable(kStore), &store), 0);
    QVERIFY(S_ISDIR(store.st_mode));
    QCOMPARE(store.st_mode & 07777, mode_t(02775));
    QCOMPARE(QFileInfo(kStore).group(), QStringLiteral("netdev"));

    const Run version = host(kHeadless, {"--version"}, 10000);
    QCOMPARE(version.out, "tarnwick-headless " + QByteArray(TARNWICK_VERSION) + "\n");
}

bool TestPackage::makeUser()
{
    if (!m_user.isEmpty())
        return true;
    const QString name = QStringLiteral("twkpkg%1").arg(QCoreApplication::applicationPid());
    QFile marker(m_marker);
    if (!marker.open(QIODevice::WriteOnly) || marker.write(name.toLatin1()) < 0)
        return false;
    marker.close();
    const QString home = m_dir->path("home");
    QDir().mkpath(home);
    const Run add = host("useradd", {"--system", "--user-group", "--no-create-home", "--home-dir", home, "--shell",
                                     "/usr/sbin/nologin", "--groups", "netdev", name},
                         30000);
    if (add.exitCode != 0) {
        qWarning("%s", add.out.constData());
        return false;
    }
    m_user = name;
    const passwd *entry = ::getpwnam(qPrintable(name));
    m_uid = entry ? entry->pw_uid : 0;
    return m_uid != 0 && host("chown", {"-R", name + ':' + name, home}, 10000).exitCode == 0;
}

// Runs a command as the test's user, with that user's groups, home and runtime folder.
QStringList TestPackage::userPrefix() const
{
    const QString home = m_dir->path("home");
    return {"setpriv", "--reuid=" + m_user, "--regid=" + m_user, "--init-groups", "--",
            "env", "HOME=" + home, "XDG_RUNTIME_DIR=" + home + "/run", "XDG_CACHE_HOME=" + home + "/cache",
            "XDG_CONFIG_HOME=" + home + "/config"};
}

// The installed tarnwick-headless run by a user who is not root: the file capabilities
// (and nothing else) let it share, a client gets a lease and reaches the upstream side.
void TestPackage::userSharesWithoutRoot()
{
    QCOMPARE(packageState(), QByteArray("installed"));
    QVERIFY(makeUser());
    m_lab = std::make_unique<Lab>();
    QVERIFY(m_lab->addSharingHosts(m_hosts));
    m_lab->addRoute(m_hosts.hotspot, {"default", "via", "198.51.100.1"});
    m_lab->writeEtcFile(m_hosts.hotspot, "resolv.conf", "nameserver 198.51.100.1\n");
    QVERIFY(m_dir->write("udhcpc.sh", DhcpClients::udhcpcScript(DhcpClients::Setup::AddressAndRoute), true));

    m_runner = std::make_unique<HeadlessRunner>(*m_lab, m_hosts.hotspot, kHeadless);
    m_runner->setUser(m_user);
    // The machine's own store, in the folder the package prepared, names an empty control
    // directory: the WLAN library opens a session (no radio there) and stays loaded.
    const QString store = kStore + "/TarnwickSystem.conf";
    QDir().mkpath(m_dir->path("ctrl"));
    {
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[wlan]\ncontrolDirectory=" + m_dir->path("ctrl").toUtf8() + "\n");
    }
    m_runner->setEnvironment({"HOME=" + m_dir->path("home"), "XDG_CONFIG_DIRS=/etc/xdg"});
    m_runner->setWrapper(desktopTunDevice());
    QVERIFY(m_runner->start({{"publicNetworkInterfaceName", "pub0"}, {"privateNetworkInterfaceName", "lan0"}}));
    QVERIFY2(m_runner->waitFor("state Started", 30000) >= 0,
             (m_runner->output() + m_runner->errorOutput()).constData());
    // setpriv and env replace themselves: the lab's process is the runner.
    const qint64 pid = m_runner->process()->processId();
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(), kHeadless);
    QCOMPARE(statusField(pid, "Uid"), QByteArray::number(m_uid));
    QCOMPARE(statusField(pid, "CapEff"), kCapabilityMask);
    // The WLAN library, found where the package put it (../lib/tarnwick from the executable).
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(maps.readAll().contains(" /usr/lib/tarnwick/libtarnwick-wlan.so\n"));

    const Lab::Result lease = m_lab->run(m_hosts.client, {"busybox", "udhcpc", "-i", "eth0", "-n", "-q", "-f", "-t",
                                                          "5", "-T", "1", "-s", m_dir->path("udhcpc.sh")},
                                         30000);
    QVERIFY2(lease.exitCode == 0 && lease.out.contains("event=bound ip=192.168.51."), (lease.out + lease.err).constData());
    // The engine threads filter their adapters a moment after Started.
    QTRY_VERIFY_WITH_TIMEOUT(m_runner->engineTaps().size() >= 2, 5000);
    QVERIFY2(m_lab->ping(m_hosts.client, "198.51.100.1", 3, 2),
             (m_runner->output() + m_runner->errorOutput()).constData());

    QVERIFY(m_runner->stop());
    QVERIFY(m_runner->output().endsWith("state Stopped\n"));
    // The user may write the machine-wide store's folder (the netdev group's), as the WLAN
    // library does when the hosted network's settings change; what is made there is the group's.
    const QString probe = kStore + "/probe";
    const Run touch = host("setpriv", {"--reuid=" + m_user, "--regid=" + m_user, "--init-groups", "--", "touch", probe});
    QVERIFY2(touch.exitCode == 0, touch.out.constData());
    QCOMPARE(QFileInfo(probe).ownerId(), m_uid);
    QCOMPARE(QFileInfo(probe).group(), QStringLiteral("netdev"));
    QVERIFY(QFile::remove(probe));
    QVERIFY(QFile::remove(store)); // the removal test stores its own
}

// The desktop entry's command, as a launcher runs it for the user, opens the window on a
// virtual display, and it stays up.
void TestPackage::windowStartsFromTheDesktopEntry()
{
    QCOMPARE(packageState(), QByteArray("installed"));
    QVERIFY(makeUser());
    if (!m_lab) {
        m_lab = std::make_unique<Lab>();
        QVERIFY(m_lab->addSharingHosts(m_hosts));
    }
    const QStringList exec = desktopExec(kDesktopEntry);
    QVERIFY2(!exec.isEmpty(), qPrintable(kDesktopEntry));
    QCOMPARE(QStandardPaths::findExecutable(exec.first()), kProgram);

    XServer display;
    QVERIFY(display.start());
    QDir().mkpath(m_dir->path("home/run"));
    host("chown", {"-R", m_user + ':' + m_user, m_dir->path("home")}, 10000);
    ::chmod(qPrintable(m_dir->path("home/run")), 0700);
    // In a lab host, so that nothing it might do reaches the machine's own interfaces.
    QProcess *window = m_lab->start(m_hosts.hotspot, userPrefix()
                                                         + QStringList{"DISPLAY=" + display.display(),
                                                                       "QT_QPA_PLATFORM=xcb"}
                                                         + exec);
    const auto findWindow = [&] {
        return display.run("xdotool", {"search", "--onlyvisible", "--name", "^Tarnwick$"}).trimmed();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!findWindow().isEmpty(), window->readAllStandardError().constData(), 20000);
    const QByteArray id = findWindow().split('\n').value(0);
    QTest::qWait(3000); // it stays up
    QCOMPARE(window->state(), QProcess::Running);
    QCOMPARE(display.run("xdotool", {"getwindowpid", QString::fromLatin1(id)}).trimmed(),
             QByteArray::number(window->processId()));
    QCOMPARE(statusField(window->processId(), "Uid"), QByteArray::number(m_uid));
    QCOMPARE(statusField(window->processId(), "CapEff"), kCapabilityMask);
    Lab::stop(window, 10000); // SIGTERM: it quits as after a confirmed close
    QCOMPARE(window->exitStatus(), QProcess::NormalExit);
}

void TestPackage::removeAndPurgeLeaveNothing_data()
{
    QTest::addColumn<bool>("storedSettings"); // machine-wide settings in the folder before removal
    QTest::newRow("nothing stored") << false;
    QTest::newRow("settings stored") << true;
}

// Remove takes every file of the package with its capabilities and an empty settings folder;
// settings stored there stay until purge, which takes them and the package's scripts.
void TestPackage::removeAndPurgeLeaveNothing()
{
    QFETCH(bool, storedSettings);
    m_runner.reset();
    m_lab.reset();
    if (packageState() != "installed")
        QVERIFY(install());
    QVERIFY(!m_files.isEmpty());
    const QString settings = kStore + "/TarnwickSystem.conf";
    if (storedSettings) {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[hostedNetwork]\nssid=@ByteArray(Tarnwick)\n");
    }

    const Run remove = host("apt-get", {"remove", "-y", "-q", kPackage}, 300000, {"DEBIAN_FRONTEND=noninteractive"});
    QVERIFY2(remove.exitCode == 0, remove.out.constData());
    // Every file is gone; a directory that stays is another package's.
    QStringList left;
    for (const QString &path : m_files) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        if (!info.isDir() || host("dpkg-query", {"-S", path}, 30000).exitCode != 0)
            left << path;
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
    QVERIFY(!host("getcap", {"-r", "/usr/bin"}, 60000).out.contains("tarnwick"));
    QCOMPARE(QFileInfo::exists(settings), storedSettings);
    QCOMPARE(QFileInfo::exists(kStore), storedSettings);

    const Run purged = host("apt-get", {"purge", "-y", "-q", kPackage}, 300000, {"DEBIAN_FRONTEND=noninteractive"});
    QVERIFY2(purged.exitCode == 0, purged.out.constData());
    QVERIFY(!QFileInfo::exists(kStore));
    QVERIFY(!QFileInfo::exists("/var/lib/tarnwick"));
    const QByteArray state = packageState();
    QVERIFY2(state.isEmpty() || state == "not-installed", state.constData());
    QVERIFY(QDir("/var/lib/dpkg/info").entryList({"tarnwick.*"}).isEmpty());
}

// Everything the test made on the machine goes, whatever step failed.
void TestPackage::undo()
{
    m_runner.reset();
    m_lab.reset();
    if (!m_marker.isEmpty()) {
        const QByteArray state = packageState();
        if (!state.isEmpty() && state != "not-installed" && !purge())
            qWarning("the tarnwick package could not be purged");
    }
    if (!m_user.isEmpty() && host("userdel", {m_user}, 30000).exitCode == 0)
        m_user.clear();
    if (!m_marker.isEmpty() && m_user.isEmpty() && QFile::remove(m_marker))
        m_marker.clear();
    m_dir.reset();
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
