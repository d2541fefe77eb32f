// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of the program's window, page by page and dialog by dialog, at 400 x 500 on a
// virtual display, with real sharing behind it; the run fails when a page cannot be loaded
// or the window prints a QML warning.
//
// The window is the program's own (UserInterface), made in this process, whose network side
// lives in the lab host "hotspot" of the UPnP lab:
//
//   phone eth0 ─┐
//               ├ br0 [switch] ── lan0 [hotspot] pub0 ── eth0 [router] eth1 ── eth0 [internet]
//   laptop eth0 ┘                                        (miniupnpd)            (web server)
//
// The radio simulator joins later: an access point capable radio (wlan0) and a second radio
// (wlan1) in the hotspot, and upstream networks whose uplinks end in the router's bridge
// "wlan", which serves DHCP there.
//
// The pictures go into $TARNWICK_SCREENSHOTS (default: screenshots/ under the working
// folder), named after what they show; tools/screenshots.sh runs this and lists them.
#include "tests/integration/upnp/upnplab.h"
#include "tests/lab/radiosimulator.h"
#include "tests/lab/simulatedstation.h"
#include "tests/lab/webserver.h"
#include "tests/ui/programwindow.h"
#include "tests/ui/qmlwarnings.h"
#include "tests/ui/uitestmain.h"
#include "platform/systemstore.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {

const QString kWebServer = QStringLiteral("203.0.113.10");

// Locally administered MACs named after no one, and MACs of registered makers.
const QByteArray kAppleMac = "00:03:93:51:00:11";
const QByteArray kNintendoMac = "00:09:bf:51:00:12";
const QByteArray kSamsungMac = "00:00:f0:51:00:13";

} // namespace

class TestScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void firstRunWithoutRadio();
    void settingsPages();
    void updateDialogs();
    void missingPrivileges();
    void wiredSharing();
    void portStatusRows();
    void radioSimulator();

private:
    // Opens a new window (the previous one goes first) with the machine-wide store naming
    // `controlDirectory` as the place of wpa_supplicant's sockets.
    // `makeBackEnd` makes the facade instead of the program's own.
    bool openWindow(const QString &controlDirectory, const std::function<std::unique_ptr<BackEnd>()> &makeBackEnd = {});
    void closeWindow();
    // Lets the window settle and saves what it shows as <name>.png.
    void shot(const QString &name, int settleMs = 700);
    WindowDriver &driver() { return m_window->driver(); }
    BackEnd *backend() { return m_window->backEnd(); }
    bool waitForState(BackEnd::State state, int timeoutMs = 30000);
    void writeOptions(const QMap<QString, QVariant> &options);
    // A lease for a lab client with that MAC and host name; the address, or empty.
    QByteArray lease(const QString &client, const QByteArray &mac, const QByteArray &hostName);
    void buildRadioUpstream();

    std::unique_ptr<UPnPLab> m_lab;
    std::unique_ptr<WebServer> m_web;
    std::unique_ptr<ProcessLines> m_dns;
    std::unique_ptr<RadioSimulator> m_simulator;
    std::unique_ptr<ProgramWindow> m_window;
    QString m_outputDir;
    QStringList m_saved;
};

bool TestScreenshots::openWindow(const QString &controlDirectory,
                                 const std::function<std::unique_ptr<BackEnd>()> &makeBackEnd)
{
    closeWindow();
    {
        const std::unique_ptr<QSettings> store = SystemStore::open();
        store->setValue(SystemStore::kControlDirectory, controlDirectory);
        store->setValue(SystemStore::kGlobalSocket, m_lab->dir().path("sim/global"));
        store->sync();
    }
    // The window's network side (the worker's thread and the engines it starts) lives in
    // the hotspot: threads take the namespace of the thread that makes them.
    if (!m_lab->lab().enter(m_lab->hotspot))
        return false;
    m_window = std::make_unique<ProgramWindow>(makeBackEnd ? makeBackEnd() : nullptr);
    return m_window->open();
}

void TestScreenshots::closeWindow()
{
    m_window.reset();
    m_lab->lab().leave();
}

void TestScreenshots::shot(const QString &name, int settleMs)
{
    QVERIFY(WindowDriver::waitUntil([&] { return !driver().stackBusy(); }, 5000));
    WindowDriver::settle(settleMs);
    const QImage image = driver().grab();
    QCOMPARE(image.size() / m_window->ui().window()->devicePixelRatio(), QSize(400, 500));
    const QString path = QDir(m_outputDir).filePath(name + ".png");
    QVERIFY2(image.save(path), qPrintable(path));
    m_saved << name;
}

bool TestScreenshots::waitForState(BackEnd::State state, int timeoutMs)
{
    return WindowDriver::waitUntil([&] { return backend()->state() == state; }, timeoutMs);
}

void TestScreenshots::writeOptions(const QMap<QString, QVariant> &options)
{
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        QVERIFY2(backend()->setProperty(qPrintable(it.key()), it.value()), qPrintable(it.key()));
}

QByteArray TestScreenshots::lease(const QString &client, const QByteArray &mac, const QByteArray &hostName)
{
    m_lab->lab().ip(client, {"link", "set", "eth0", "address", QString::fromLatin1(mac)});
    return m_lab->lease(client, hostName);
}

void TestScreenshots::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    m_outputDir = qEnvironmentVariable("TARNWICK_SCREENSHOTS", QDir::current().filePath("screenshots"));
    QVERIFY(QDir().mkpath(m_outputDir));
    m_lab = std::make_unique<UPnPLab>();
    QVERIFY(m_lab->build());
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_lab->dir().path("system"));
    QVERIFY(m_lab->startRouter());
    m_web = std::make_unique<WebServer>(m_lab->lab(), m_lab->dir());
    QVERIFY(m_web->start(m_lab->internet, kWebServer, 64 * 1024 * 1024));
    m_lab->lab().addAddress(m_lab->internet, "eth0", "203.0.113.53/24");
    m_dns = std::make_unique<ProcessLines>(m_lab->lab().start(
        m_lab->internet, {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                          "--bind-interfaces", "--listen-address=203.0.113.53", "--log-facility=-", "--pid-file="}));
    QVERIFY2(!m_dns->next("started", 10000).isEmpty(), m_dns->seen().constData());
}

void TestScreenshots::cleanupTestCase()
{
    closeWindow();
    m_simulator.reset();
    m_lab.reset();
    qInfo("%d screenshots in %s: %s", int(m_saved.size()), qPrintable(m_outputDir), qPrintable(m_saved.join(' ')));
}

// No test may leave a QML warning behind; the window closes between tests.
void TestScreenshots::cleanup()
{
    const QStringList warnings = QmlWarnings::take();
    if (QTest::currentTestFailed() && m_window)
        m_window->driver().save(QDir(m_outputDir).filePath(QStringLiteral("failed-%1.png").arg(QTest::currentTestFunction())));
    closeWindow();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

// Nothing chosen yet and no radio: the access point and the repeater are not on offer.
void TestScreenshots::firstRunWithoutRadio()
{
    QVERIFY(openWindow(m_lab->dir().path("no-wpa-supplicant")));
    QVERIFY(!backend()->accessPointAvailable());
    QVERIFY(driver().item("startButton"));
    shot("home-first-run");

    QVERIFY(driver().click("internetRow"));
    QVERIFY(driver().item("interfaceRow_pub0"));
    shot("internet-page");
    QVERIFY(driver().click("interfaceRow_pub0"));
    QTRY_COMPARE(m_window->currentPage(), QString("homePage"));

    QVERIFY(driver().click("sharingRow"));
    QVERIFY(driver().item("accessPointRow"));
    QVERIFY(!driver().item("accessPointRow")->isEnabled());
    shot("sharing-page-without-access-point");
    QVERIFY(driver().click("interfaceRow_lan0"));
    QTRY_COMPARE(m_window->currentPage(), QString("homePage"));
    QVERIFY(!driver().item("repeaterSwitch")->isEnabled());
    shot("home-stopped");

    m_window->push("WiFiRepeaterInterfacePage.qml");
    QVERIFY(driver().item("noWirelessInterface"));
    shot("repeater-interface-page-without-radio");
}

void TestScreenshots::settingsPages()
{
    QVERIFY(openWindow(m_lab->dir().path("no-wpa-supplicant")));
    QVERIFY(driver().click("tuneButton"));
    QVERIFY(driver().item("optionsMenuItem"));
    shot("tune-menu");
    QVERIFY(driver().click("optionsMenuItem"));
    QVERIFY(driver().item("routerRow"));
    shot("options-page");

    QVERIFY(driver().click("routerRow"));
    QVERIFY(driver().item("maskField"));
    shot("options-router");
    QVERIFY(driver().enterText("maskField", "255.255.255.255"));
    QVERIFY(driver().hover(driver().item("maskStatus")));
    shot("options-router-invalid");
    QVERIFY(driver().click("backButton"));
    QVERIFY(!driver().item("storeOptionsButton")->isEnabled());
    shot("options-page-invalid");
    QVERIFY(driver().click("routerRow"));
    QVERIFY(driver().enterText("maskField", "255.255.255.0"));
    QVERIFY(driver().click("backButton"));

    QVERIFY(driver().click("dhcpRow"));
    QVERIFY(driver().item("poolEndField"));
    shot("options-dhcp");
    QVERIFY(driver().enterText("poolEndField", "192.168.51.5"));
    QVERIFY(driver().hover(driver().item("poolEndStatus")));
    shot("options-dhcp-invalid");
    QVERIFY(driver().enterText("poolEndField", "192.168.51.50"));
    QVERIFY(driver().click("backButton"));

    QVERIFY(driver().click("dnsRow"));
    QVERIFY(driver().click("dnsSwitch"));
    QVERIFY(driver().item("dnsServerField"));
    QVERIFY(driver().hover(driver().item("dnsServerStatus")));
    shot("options-dns-invalid");
    QVERIFY(driver().enterText("dnsServerField", "9.9.9.9"));
    QVERIFY(driver().hover(driver().item("dnsServerStatus")));
    shot("options-dns");
    QVERIFY(driver().click("backButton"));

    QVERIFY(driver().click("upnpRow"));
    QVERIFY(driver().item("upnpForwardBox"));
    shot("options-upnp");
    QVERIFY(driver().click("backButton"));
    shot("options-page-edited");

    QVERIFY(driver().click("routerRow"));
    QVERIFY(driver().click("modeBox"));
    shot("options-router-mode-list");
    driver().key(Qt::Key_Down);
    driver().key(Qt::Key_Return);
    QTRY_VERIFY(!driver().shownItem("maskField"));
    shot("options-router-bridge");
    QVERIFY(driver().click("backButton"));
    shot("options-page-bridge");
    QVERIFY(driver().click("backButton"));

    QVERIFY(driver().click("tuneButton"));
    QVERIFY(driver().click("networkSettingsMenuItem"));
    QVERIFY(driver().item("systemProxyBox"));
    shot("network-settings");
    QVERIFY(driver().click("systemProxyBox"));
    QVERIFY(driver().item("httpHostField"));
    shot("network-settings-proxies");
    QVERIFY(driver().click("credentialsButton"));
    QVERIFY(driver().item("proxyUserField"));
    shot("proxy-dialog");
    driver().key(Qt::Key_Escape);
}

// The update dialog in each state, with a stand-in for the update checker (the real one
// would need a new version of the program to offer, and installing it ends the program).
void TestScreenshots::updateDialogs()
{
    QVERIFY(openWindow(m_lab->dir().path("no-wpa-supplicant")));
    QQmlComponent component(m_window->ui().engine());
    component.setData("import QtQml 2.15\n"
                      "QtObject {\n"
                      "    property int status: 0\n"
                      "    property string version: \"2.1.0\"\n"
                      "    property real bytesReceived: 1572864\n"
                      "    property real bytesTotal: 10485760\n"
                      "    property int aborted: 0\n"
                      "    function download() {}\n"
                      "    function install() {}\n"
                      "    function abort() { ++aborted; }\n"
                      "}\n",
                      QUrl());
    std::unique_ptr<QObject> standIn(component.create());
    QVERIFY2(standIn, qPrintable(component.errorString()));
    QObject *dialog = m_window->windowObject("updateDialog");
    QVERIFY(dialog);
    dialog->setProperty("update", QVariant::fromValue(standIn.get()));

    const QStringList names = {"up-to-date", "available", "downloading", "ready-to-install", "installing",
                               "download-error", "file-error"};
    for (int status = 0; status < names.size(); ++status) {
        standIn->setProperty("status", status);
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY(dialog->property("opened").toBool());
        if (status == 2)
            QVERIFY(driver().showsText("1.50 / 10.00 Mo"));
        shot("update-" + names.at(status));
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }
    QCOMPARE(standIn->property("aborted").toInt(), 1);
    dialog->setProperty("update", QVariant::fromValue(backend()->update()));
}

void TestScreenshots::missingPrivileges()
{
    QVERIFY(openWindow(m_lab->dir().path("no-wpa-supplicant"),
                       [] { return std::make_unique<BackEnd>([] { return QStringList{"CAP_NET_ADMIN", "CAP_BPF"}; }); }));
    writeOptions({{"publicNetworkInterfaceName", "pub0"}, {"privateNetworkInterfaceName", "lan0"}});
    QVERIFY(driver().click("startButton"));
    QVERIFY2(driver().item("errorText"), qPrintable(driver().shownTexts().join('|') + " error=" + backend()->error()));
    QCOMPARE(backend()->state(), BackEnd::Stopped);
    shot("error-missing-privileges", 900);
}

// Router mode on the wired lab: starting, then sharing with two users, traffic, ports.
void TestScreenshots::wiredSharing()
{
    QVERIFY(openWindow(m_lab->dir().path("no-wpa-supplicant")));
    writeOptions({{"publicNetworkInterfaceName", "pub0"}, {"privateNetworkInterfaceName", "lan0"}});

    // Without its link the Internet side stays unusable, and the start waits for it.
    QCOMPARE(m_lab->lab().ip(m_lab->router, {"link", "set", "eth0", "down"}).exitCode, 0);
    QVERIFY(driver().click("startButton"));
    QVERIFY(WindowDriver::waitUntil([&] { return backend()->startingText() == "Aucune connexion à Internet..."; }, 30000));
    QVERIFY(driver().item("startingText"));
    shot("home-starting", 300);
    QCOMPARE(m_lab->lab().ip(m_lab->router, {"link", "set", "eth0", "up"}).exitCode, 0);
    QVERIFY(waitForState(BackEnd::Started));

    const QByteArray phone = lease(m_lab->phone, kAppleMac, "iPhone-de-Lea");
    const QByteArray laptop = lease(m_lab->laptop, kNintendoMac, "Switch");
    QVERIFY(!phone.isEmpty() && !laptop.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(backend()->userModel()->rowCount(), 2, 10000);
    // A steady download: with small receive buffers the rate limit holds from the start.
    QCOMPARE(m_lab->lab().run(m_lab->phone, {"sysctl", "-qw", "net.ipv4.tcp_rmem=4096 16384 32768"}).exitCode, 0);
    m_lab->lab().start(m_lab->phone, {"curl", "-s", "-o", "/dev/null", "--limit-rate", "300k",
                                      "http://" + kWebServer + "/blob"});
    m_lab->lab().start(m_lab->laptop, {"ping", "-q", "-i", "0.05", "-s", "1200", kWebServer});
    QVERIFY(WindowDriver::waitUntil([&] { return backend()->upnpClientStarted(); }, 20000));
    QCOMPARE(m_lab->upnpc(m_lab->laptop, {"-e", "Console", "-a", QString::fromLatin1(laptop), "3074", "3074", "UDP"})
                 .exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(backend()->portModel()->rowCount(), 1, 10000);

    // The user's own port, through the add-port page and its dialog.
    QVERIFY(driver().click("portsTile"));
    QVERIFY(driver().item("upnpStatus"));
    QVERIFY(driver().click("addPortButton"));
    QVERIFY(driver().item("userRow0"));
    shot("add-port-page");
    QVERIFY(driver().click("userRow0"));
    QVERIFY(driver().item("descriptionField"));
    driver().type("Serveur web");
    QVERIFY(driver().enterText("externalPortField", "8080"));
    QCOMPARE(driver().item("internalPortField")->property("text").toString(), QString("8080"));
    QVERIFY(driver().enterText("internalPortField", "80"));
    shot("add-port-dialog");
    driver().key(Qt::Key_Return);
    QTRY_COMPARE(m_window->currentPage(), QString("portPage"));
    QTRY_COMPARE_WITH_TIMEOUT(backend()->portModel()->rowCount(), 2, 10000);
    shot("ports-upstream-router");
    QVERIFY(driver().click("portRow0"));
    QVERIFY(driver().item("deletePortButton"));
    shot("ports-swipe-delete");
    QVERIFY(driver().click("backButton"));
    QTRY_COMPARE(m_window->currentPage(), QString("homePage"));

    QTest::qWait(12000); // a few points of the graph
    shot("home-started");
    QVERIFY(driver().click("usersTile"));
    QVERIFY(driver().item("userList"));
    shot("users");
    QVERIFY(driver().click("backButton"));

    // The same external port for both users: the gateway refuses it to the one that does not
    // hold it (718), and the banner says so.
    for (const QByteArray &user : {phone, laptop})
        backend()->addPort(QString::fromLatin1(user), "Serveur web", 80, 8080, "TCP");
    QVERIFY(driver().item("errorText"));
    shot("error-port-refused", 900);

    m_window->ui().window()->close();
    QVERIFY(driver().item("messageText"));
    shot("quit-confirmation");
    driver().key(Qt::Key_Escape);
    QTRY_VERIFY(!driver().shownItem("messageText"));
    QCOMPARE(backend()->state(), BackEnd::Started);

    QVERIFY(driver().click("startButton"));
    QVERIFY(waitForState(BackEnd::Stopped));
    // The refusal's banner closes by itself after its five seconds; the next pictures show
    // the pages as a user meets them later.
    QTRY_VERIFY_WITH_TIMEOUT(!driver().shownItem("errorBanner"), 8000);
    m_window->push("UserPage.qml");
    QVERIFY(driver().item("noUsers"));
    shot("users-empty");
    m_window->popToHome();
    m_window->push("AddPortPage.qml");
    QVERIFY(driver().item("noUsers"));
    shot("add-port-page-without-users");
}

// The ports page's status row in its three other forms: the gateway's own address when no
// upstream router is used, UPnP switched off, and a bridge where no UPnP server is found.
void TestScreenshots::portStatusRows()
{
    QVERIFY(openWindow(m_lab->dir().path("no-wpa-supplicant")));
    const struct {
        const char *name;
        QMap<QString, QVariant> options;
        QString second;
    } runs[] = {
        {"ports-local", {{"upnpForwardEnabled", false}}, "Local"},
        {"ports-disabled", {{"upnpEnabled", false}}, "Désactivé"},
    };
    for (const auto &run : runs) {
        writeOptions({{"publicNetworkInterfaceName", "pub0"}, {"privateNetworkInterfaceName", "lan0"},
                      {"upnpEnabled", true}, {"upnpForwardEnabled", true}});
        writeOptions(run.options);
        QVERIFY(driver().click("startButton"));
        QVERIFY(waitForState(BackEnd::Started));
        QVERIFY(driver().click("portsTile"));
        QQuickItem *status = driver().item("upnpStatus");
        QVERIFY(status);
        QCOMPARE(status->property("secondDescription").toString(), run.second);
        if (run.second == "Local")
            QCOMPARE(status->property("description").toString(), UPnPLab::kHotspotPublic);
        shot(run.name);
        QVERIFY(driver().click("backButton"));
        QVERIFY(driver().click("startButton"));
        QVERIFY(waitForState(BackEnd::Stopped));
    }
    writeOptions({{"upnpEnabled", true}, {"networkMode", "bridge"}});
    m_window->push("PortPage.qml");
    QQuickItem *status = driver().item("upnpStatus");
    QVERIFY(status);
    QCOMPARE(status->property("secondDescription").toString(), QString("Introuvable"));
    QVERIFY(!driver().item("addPortButton")->isEnabled());
    shot("ports-bridge");
    writeOptions({{"networkMode", "router"}});
}

// Upstream networks of the simulated air, each with its uplink in the router's bridge
// "wlan" (192.168.7.1, DHCP), through which the router reaches the Internet host.
void TestScreenshots::buildRadioUpstream()
{
    Lab &lab = m_lab->lab();
    const QString uplink = ",uplink=" + m_lab->router + ":";
    m_simulator = std::make_unique<RadioSimulator>(TARNWICK_RADIOSIM);
    QVERIFY2(m_simulator->start({"--daemon", "name=hotspot,netns=" + m_lab->hotspot + ",ctrl="
                                                 + m_lab->dir().path("sim/ctrl") + ",global=" + m_lab->dir().path("sim/global"),
                                 "--radio", "daemon=hotspot,ifname=wlan0,caps=ap",
                                 "--radio", "daemon=hotspot,ifname=wlan1,caps=ibss",
                                 "--network", "ssid=Maison,security=wpa2,key=maison%202024,signal=-66" + uplink + "up0",
                                 "--network", "ssid=Caf%C3%A9%20du%20Coin,security=open,signal=-72" + uplink + "up1",
                                 "--network", "ssid=Bureau,security=wpa2,key=bureau%20key,signal=-75" + uplink + "up2",
                                 "--network", "ssid=Voisins,security=wpa2,key=voisins%20key,signal=-58" + uplink + "up3",
                                 "--network", "ssid=Vieille%20Box,security=wep,key=abcde,signal=-85" + uplink + "up4"}),
             m_simulator->errors().constData());
    QVERIFY(lab.addBridge(m_lab->router, "wlan", {"up0", "up1", "up2", "up3", "up4"}));
    lab.addAddress(m_lab->router, "wlan", "192.168.7.1/24");
    m_dns = std::make_unique<ProcessLines>(lab.start(
        m_lab->router, {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=0",
                        "--dhcp-range=192.168.7.100,192.168.7.150,255.255.255.0,1h", "--dhcp-option=3,192.168.7.1",
                        "--dhcp-option=6,203.0.113.53", "--interface=wlan", "--bind-interfaces",
                        "--dhcp-leasefile=" + m_lab->dir().path("wlan.leases"), "--log-facility=-", "--pid-file="}));
    QVERIFY2(!m_dns->next("DHCP, IP range", 10000).isEmpty(), m_dns->seen().constData());

    // The user already has a network of their own on the repeater's radio, not connected.
    SimulatedStation wlan1(m_lab->dir().path("sim/ctrl/wlan1"));
    QVERIFY(wlan1.open());
    const std::optional<int> id = wlan1.control().addNetwork();
    QVERIFY(id);
    QVERIFY(wlan1.control().setNetwork(*id, "ssid", "\"Bureau\""));
    QVERIFY(wlan1.control().setNetwork(*id, "psk", "\"bureau key\""));
}

// The window with the simulated radios: the access point is on offer, the repeater lists
// the networks in sight and joins one.
void TestScreenshots::radioSimulator()
{
    buildRadioUpstream();
    QVERIFY(openWindow(m_lab->dir().path("sim/ctrl")));
    QVERIFY(WindowDriver::waitUntil([&] { return backend()->accessPointAvailable(); }, 10000));
    writeOptions({{"publicNetworkInterfaceName", "pub0"}, {"privateNetworkInterfaceName", "lan0"},
                  {"wifiRepeaterEnabled", false}});
    QVERIFY(driver().item("repeaterSwitch")->isEnabled());
    shot("home-with-radio");

    QVERIFY(driver().click("sharingRow"));
    QVERIFY(driver().item("accessPointRow"));
    QVERIFY(driver().item("accessPointRow")->isEnabled());
    QVERIFY(driver().item("interfaceRow_wlan1"));
    shot("sharing-page-access-point");

    // The ad hoc network's name must be ASCII.
    QVERIFY(driver().click("interfaceRow_wlan1"));
    QVERIFY(driver().item("networkNameField"));
    QVERIFY(driver().enterText("networkNameField", "Café"));
    QVERIFY(driver().hover(driver().item("networkNameStatus")));
    shot("wireless-dialog-adhoc-invalid");
    driver().key(Qt::Key_Escape);

    QVERIFY(driver().click("accessPointRow"));
    QVERIFY(driver().item("networkKeyField"));
    QVERIFY(driver().enterText("networkKeyField", "court"));
    QVERIFY(driver().hover(driver().item("networkKeyStatus")));
    shot("wireless-dialog-invalid");
    QVERIFY(driver().enterText("networkNameField", "Café Tarnwick"));
    QVERIFY(driver().enterText("networkKeyField", "motdepasse123"));
    QVERIFY(driver().hover(driver().item("networkNameStatus")));
    shot("wireless-dialog-valid");
    driver().key(Qt::Key_Return);
    QTRY_COMPARE(m_window->currentPage(), QString("homePage"));
    QCOMPARE(backend()->privateNetworkInterfaceName(), QString("accesspoint"));
    QCOMPARE(backend()->networkName(), QString("Café Tarnwick"));
    shot("home-access-point");

    QVERIFY(driver().click("repeaterSwitch"));
    QTRY_VERIFY(backend()->wifiRepeaterEnabled());
    shot("home-repeater", 900);
    QVERIFY(driver().click("repeaterRow"));
    QVERIFY(driver().item("interfaceRow_wlan1"));
    shot("repeater-interface-page");
    QVERIFY(driver().click("interfaceRow_wlan1"));
    QVERIFY(driver().item("repeaterNetworkPage"));
    shot("repeater-network-scanning", 150);
    QVERIFY(WindowDriver::waitUntil([&] { return backend()->wifiNetworkModel()->rowCount() == 5; }, 20000));
    QStringList order;
    for (int row = 0; row < backend()->wifiNetworkModel()->rowCount(); ++row)
        order << backend()->wifiNetworkModel()->get(row).value("name").toString();
    // The stored network first, then by decreasing signal.
    QCOMPARE(order, QStringList({"Bureau", "Voisins", "Maison", "Café du Coin", "Vieille Box"}));
    shot("repeater-network-page", 1500);

    QVERIFY(driver().click("networkRow3"));
    QVERIFY(driver().item("messageText"));
    shot("invalid-network-message");
    driver().key(Qt::Key_Escape);
    QTRY_VERIFY(!driver().shownItem("messageText"));

    QVERIFY(driver().click("networkRow2"));
    QVERIFY(driver().item("repeaterKeyField"));
    QVERIFY(driver().enterText("repeaterKeyField", "court"));
    QVERIFY(driver().hover(driver().item("repeaterKeyStatus")));
    shot("key-dialog-invalid");
    QVERIFY(driver().enterText("repeaterKeyField", "maison 2024"));
    shot("key-dialog-valid");
    driver().key(Qt::Key_Return);
    QTRY_COMPARE(m_window->currentPage(), QString("homePage"));
    QCOMPARE(backend()->wifiRepeaterNetworkName(), QString("Maison"));
    shot("home-repeater-chosen", 900);

    // Joining: once wlan1 is connected the desktop's DHCP client would take its lease.
    QSignalSpy connected(backend()->spotWorker()->wifiConnect(), &WiFiConnect::stateChanged);
    QVERIFY(driver().click("startButton"));
    QVERIFY(WindowDriver::waitUntil([&] {
        for (const QList<QVariant> &change : connected)
            if (change.at(0).value<WiFiConnect::State>() == WiFiConnect::Connected)
                return true;
        return false;
    }, 30000));
    const Lab::Result udhcpc = m_lab->lab().run(
        m_lab->hotspot, {"busybox", "udhcpc", "-i", "wlan1", "-n", "-q", "-f", "-t", "5", "-T", "2", "-s",
                         m_lab->dir().path("udhcpc.sh")}, 30000);
    QVERIFY2(udhcpc.out.contains("event=bound"), udhcpc.out + udhcpc.err);
    QVERIFY(waitForState(BackEnd::Started, 60000));
    shot("home-started-repeater", 4000);
    QVERIFY(driver().click("startButton"));
    QVERIFY(waitForState(BackEnd::Stopped));
}

TARNWICK_UI_TEST_MAIN(TestScreenshots, false)
#include "tst_screenshots.moc"
