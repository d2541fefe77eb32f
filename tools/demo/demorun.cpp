// SPDX-License-Identifier: GPL-3.0-or-later
// The demonstration's story: the program's window shares through its access point, phones join.
#include "tools/demo/demorun.h"

#include "app/backend.h"
#include "app/trafficgraph.h"
#include "app/userinterface.h"
#include "app/variantmapmodel.h"
#include "tests/ui/programwindow.h"
#include "tests/ui/windowdriver.h"
#include "tools/demo/demoworld.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickWindow>
#include <qcustomplot.h>

#include <algorithm>
#include <cstdio>

namespace {

// The name holds a non-ASCII letter, kept as UTF-8 bytes; every place that shows it or hands it to
// the backend decodes it with fromUtf8.
const QByteArray kNetworkName = "Tarnwick Démo";
const QByteArray kNetworkKey = "demo tarnwick";
// The same number is used for the phone's echo server and for both the internal and the external
// side of the UPnP mapping.
constexpr int kPort = 8080;

} // namespace

DemoRun::DemoRun(DemoWorld &world, const Options &options, const std::atomic<bool> &interrupted)
    : m_world(world)
    , m_options(options)
    , m_interrupted(interrupted)
{
}

DemoRun::~DemoRun()
{
    // The worker's thread and its engines live in the PC's namespace; this thread goes back.
    m_window.reset();
    m_world.lab().lab().leave();
}

// Once interrupted, a step prints nothing and returns false, so the && chains in run(),
// firstPhone() and secondPhone() stop at the next step. An action that succeeded while Ctrl-C
// arrived still counts as false.
bool DemoRun::step(const QString &text, const std::function<bool()> &action)
{
    if (m_interrupted)
        return false;
    std::printf("- %s", qPrintable(text));
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    const bool done = action();
    if (done)
        std::printf(" (%.1f s)\n", timer.elapsed() / 1000.0);
    else
        std::printf(m_interrupted ? ": interrupted\n" : ": FAILED\n");
    std::fflush(stdout);
    return done && !m_interrupted;
}

bool DemoRun::wait(const std::function<bool()> &condition, int timeoutMs)
{
    // Interruption is part of the condition, so Ctrl-C ends the wait early. Both a timeout and an
    // interruption give false, even when the condition also became true.
    return WindowDriver::waitUntil([&] { return m_interrupted || condition(); }, timeoutMs) && !m_interrupted;
}

bool DemoRun::pause(int ms)
{
    // The condition is never true, so this always waits out the full time or is cut short by an
    // interruption; only the interruption decides the result.
    wait([] { return false; }, ms);
    return !m_interrupted;
}

bool DemoRun::run()
{
    // The first four steps are announced here; firstPhone, secondPhone and screenshots announce
    // their own inner steps. Short-circuiting means the first failure skips everything after it.
    const bool done =
        step("the Internet: a router with UPnP (miniupnpd), DNS and a web server",
             [&] { return m_world.buildInternet(); })
        && step("the radios: a Wi-Fi radio in the PC, one in each phone (radio simulator)",
                [&] { return m_world.startRadios(); })
        && step("Tarnwick's window opens", [&] { return openWindow(); })
        && step("Démarrer: the hotspot \"" + QString::fromUtf8(kNetworkName) + "\" starts (router mode, UPnP on)",
                [&] { return startSharing(); })
        && firstPhone() && secondPhone() && screenshots();
    if (done) {
        // With both phones and the mapping in place this reads, for example, "demo ok: 2 users
        // online, 1 port, " followed by the formatted peak rate.
        m_summary = QStringLiteral("demo ok: %1 users online, %2 port, %3 peak")
                        .arg(m_window->backEnd()->userModel()->rowCount())
                        .arg(m_window->backEnd()->portModel()->rowCount())
                        .arg(peakRate());
        if (m_options.keep) {
            std::printf("- running: play with the window; Ctrl-C ends the demonstration\n");
            std::fflush(stdout);
            // Waits in slices of one second until the shared flag is set; nothing else ends keep
            // mode.
            while (!m_interrupted)
                WindowDriver::waitUntil([&] { return bool(m_interrupted); }, 1000);
        }
    }
    // Stopping is a step of its own, also after a failure or an interruption.
    const bool stopped = !m_window || stopSharing();
    return done && stopped;
}

bool DemoRun::openWindow()
{
    // Enters the PC's namespace before the window is built, so the program and what it starts live
    // on the PC's side of the simulated network.
    if (!m_world.lab().lab().enter(m_world.pc()))
        return false;
    m_window = std::make_unique<ProgramWindow>();
    if (!m_window->open())
        return false;
    BackEnd *backend = m_window->backEnd();
    // QVariantMap visits its keys in sorted order, not in the order written here.
    // QObject::setProperty returns false for a name that is not a declared property, so a misspelt
    // key fails the step.
    const QVariantMap options{{"publicNetworkInterfaceName", "pub0"},
                              {"privateNetworkInterfaceName", "accesspoint"},
                              {"networkName", QString::fromUtf8(kNetworkName)},
                              {"networkKey", QString::fromUtf8(kNetworkKey)},
                              {"networkMode", "router"},
                              {"upnpEnabled", true},
                              {"upnpForwardEnabled", true},
                              {"customDnsServerEnabled", true},
                              {"customDnsServer", DemoWorld::kDnsServer},
                              {"wifiRepeaterEnabled", false}};
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        if (!backend->setProperty(qPrintable(it.key()), it.value()))
            return false;
    // The access point must be reported within 15 s before the start button is usable.
    return wait([&] { return backend->accessPointAvailable(); }, 15000);
}

bool DemoRun::startSharing()
{
    BackEnd *backend = m_window->backEnd();
    // Starting may take up to 60 s until the backend reports Started.
    return m_window->driver().click("startButton")
        && wait([&] { return backend->state() == BackEnd::Started; }, 60000);
}

bool DemoRun::firstPhone()
{
    BackEnd *backend = m_window->backEnd();
    QByteArray resolved;
    qint64 page = -1;
    return step("phone 1 joins \"" + QString::fromUtf8(kNetworkName) + "\" with its key",
                [&] { return m_world.join(1, kNetworkName, kNetworkKey); })
        && step("phone 1 asks for an address by DHCP", [&] {
               m_phone1 = m_world.lease(1, "iPhone-de-Lea");
               return !m_phone1.isEmpty();
           })
        && step("phone 1 got " + QString::fromLatin1(m_phone1) + "; it resolves "
                    + QString::fromLatin1(DemoWorld::kWebName),
                [&] {
                    resolved = m_world.resolve(1, DemoWorld::kWebName);
                    // A match shows the query went through the hotspot's custom DNS setting to the
                    // Internet host's dnsmasq.
                    return resolved == DemoWorld::kWebServer.toLatin1();
                })
        && step("phone 1 downloads a page from " + QString::fromLatin1(resolved), [&] {
               page = m_world.downloadPage(1);
               return page > 0;
           })
        && step(QStringLiteral("phone 1 serves a page on port %1 and opens the port by UPnP (upnpc)").arg(kPort), [&] {
               // The order matters. The echo server listens first. The backend's UPnP service must
               // be up before upnpc asks for the mapping. The step ends only when the window lists
               // exactly one port.
               return m_world.serve(1, kPort) && wait([&] { return backend->upnpClientStarted(); }, 20000)
                   && m_world.openPort(1, m_phone1, kPort, "Serveur web")
                   && wait([&] { return backend->portModel()->rowCount() == 1; }, 10000);
           })
        && step("a host on the Internet reaches phone 1's port through the router and the hotspot", [&] {
               // The upstream router's mapping mirrors the hotspot's a moment later.
               return wait([&] { return m_world.reachFromInternet(kPort, "bonjour")
                                        == DemoWorld::kWebServer.toLatin1() + " bonjour"; },
                           15000);
           })
        && step("phone 1 starts a long download (the graph moves)", [&] {
               // The download runs in the background and is not checked; the step always succeeds.
               m_world.startSteadyDownload(1, "1200k");
               return true;
           });
}

bool DemoRun::secondPhone()
{
    BackEnd *backend = m_window->backEnd();
    return step("a little later, phone 2 joins and asks for an address", [&] {
               // The pause comes first, so phone 2 appears later on the graph; a Ctrl-C during the
               // pause fails the step.
               if (!pause(m_options.secondPhoneDelayMs) || !m_world.join(2, kNetworkName, kNetworkKey))
                   return false;
               m_phone2 = m_world.lease(2, "Galaxy-de-Tom");
               return !m_phone2.isEmpty();
           })
        && step("phone 2 got " + QString::fromLatin1(m_phone2) + " and downloads too", [&] {
               if (m_world.downloadPage(2) <= 0)
                   return false;
               m_world.startSteadyDownload(2, "400k");
               return true;
           })
        && step("the window counts 2 users", [&] { return wait([&] { return backend->userModel()->rowCount() == 2; }, 15000); });
}

bool DemoRun::screenshots()
{
    return step("screenshots of the home page, the users page and the ports page into " + m_options.screenshots, [&] {
        // The graph runs for graphMs before the home page is taken, so it shows traffic.
        if (!QDir().mkpath(m_options.screenshots) || !pause(m_options.graphMs) || !shot("home"))
            return false;
        // Each page is opened from its tile, must show its key item before the picture is taken,
        // and is left with the back button so the next tile is reachable from the home page.
        if (!m_window->driver().click("usersTile") || !m_window->driver().item("userList") || !shot("users")
            || !m_window->driver().click("backButton"))
            return false;
        return m_window->driver().click("portsTile") && m_window->driver().item("upnpStatus") && shot("ports")
            && m_window->driver().click("backButton");
    });
}

bool DemoRun::shot(const QString &name)
{
    WindowDriver &driver = m_window->driver();
    // The page stack must stop animating and the window then settles for 700 ms before grabbing;
    // only saved files enter m_saved.
    if (!wait([&] { return !driver.stackBusy(); }, 5000))
        return false;
    WindowDriver::settle(700);
    const QString path = QDir(m_options.screenshots).filePath(name + ".png");
    if (!driver.grab().save(path))
        return false;
    m_saved << path;
    return true;
}

bool DemoRun::stopSharing()
{
    // Already stopped returns true without printing anything.
    BackEnd *backend = m_window->backEnd();
    if (backend->state() == BackEnd::Stopped)
        return true;
    // Arrêter, unless a start is still on its way: then the same button cancels it.
    std::printf("- Arrêter: the hotspot stops");
    std::fflush(stdout);
    // Uses WindowDriver::waitUntil directly rather than wait(), so stopping still runs after a
    // Ctrl-C, which would make wait() return false at once.
    const bool stopped = m_window->driver().click("startButton", 2000)
        && WindowDriver::waitUntil([&] { return backend->state() == BackEnd::Stopped; }, 30000);
    std::printf(stopped ? "\n" : ": FAILED\n");
    std::fflush(stdout);
    return stopped;
}

QString DemoRun::peakRate() const
{
    // The peak is the largest value over every point of every graph in the backend's plot; with no
    // graphs or no points it stays 0.
    double peak = 0;
    QCustomPlot *plot = m_window->backEnd()->customPlot();
    for (int graph = 0; graph < plot->graphCount(); ++graph)
        for (const QCPGraphData &point : *plot->graph(graph)->data())
            peak = std::max(peak, point.value);
    return TrafficGraph::formatBytes(peak, true);
}
