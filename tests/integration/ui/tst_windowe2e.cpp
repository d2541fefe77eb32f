// SPDX-License-Identifier: GPL-3.0-or-later
// The program's window end to end: a user chooses the interfaces, starts and stops sharing,
// sees a client join, opens a port for it and deletes it again, and quits while sharing,
// all with clicks on the window's controls, on a virtual display; the network side runs in
// the hotspot host of the wired sharing lab:
//
//   phone eth0 ─┐
//               ├ br0 [switch] ── lan0 [hotspot] pub0 ── eth0 [router] eth1 ── eth0 [internet]
//   laptop eth0 ┘
//
// The phone runs a web server; the internet host reaches it only through the port the
// user opened, at the hotspot's public address.
#include "tests/integration/upnp/upnplab.h"
#include "tests/ui/programwindow.h"
#include "tests/ui/qmlwarnings.h"
#include "tests/ui/uitestmain.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace {

// Set on the phone's eth0 before its lease in aClientJoinsAndIsCounted, so the client the window
// lists carries this address and usersPageNamesTheClient can expect the vendor's name among the
// shown texts.
const QByteArray kPhoneMac = "00:03:93:51:00:21"; // an OUI of "Apple, Inc."
// The port opened at the hotspot's public address. The dialog fills the internal port with the
// same number, and the test then changes it to 80, where the phone's busybox httpd listens.
constexpr int kExternalPort = 18080;

} // namespace

// Qt Test runs the slots in the order they are declared, and each one relies on what the one
// before left behind: the interfaces chosen, sharing Started, the phone's address in
// m_phoneAddress, and the ports page shown.
class TestWindowEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs after each test function and fails it when QML warnings were gathered while it ran. The
    // warnings are joined one per line in the failure message.
    void cleanup();

    void interfacesAreChosenThroughThePages();
    void startShowsTheProgressThenStops();
    void aClientJoinsAndIsCounted();
    void usersPageNamesTheClient();
    void portAddedThroughTheDialogReachesTheClient();
    void swipeActionDeletesThePort();
    void escapeGoesBackOnePage();
    void closingWhileSharingAsksThenStopsAndQuits();

private:
    WindowDriver &driver() { return m_window->driver(); }
    BackEnd *backend() { return m_window->backEnd(); }
    // Polls the back end's state until it equals `state` or the timeout passes, 30 s by default.
    // It returns false on timeout, so callers wrap it in QVERIFY.
    bool waitForState(BackEnd::State state, int timeoutMs = 30000)
    {
        return WindowDriver::waitUntil([&] { return backend()->state() == state; }, timeoutMs);
    }
    // Gives an empty string when no item has that object name, so a comparison fails instead of
    // dereferencing null.
    QString shownProperty(const QString &objectName, const char *property)
    {
        QQuickItem *item = driver().item(objectName);
        return item ? item->property(property).toString() : QString();
    }
    // What the internet host gets from the hotspot's public address at `port`; empty when
    // nothing answers.
    QByteArray fetchFromInternet(int port);

    std::unique_ptr<UPnPLab> m_lab;
    std::unique_ptr<ProgramWindow> m_window;
    QByteArray m_phoneAddress;
};

// curl with -s and a 3 s limit prints nothing when the connection is refused or times out, which
// is why empty output means that nothing answered.
QByteArray TestWindowEndToEnd::fetchFromInternet(int port)
{
    return m_lab->run(m_lab->internet, {"curl", "-s", "--max-time", "3",
                                        QStringLiteral("http://%1:%2/hello.txt").arg(UPnPLab::kHotspotPublic).arg(port)})
        .out;
}

void TestWindowEndToEnd::initTestCase()
{
    LAB_SKIP_UNLESS_AVAILABLE();
    // The lab is built before the page file is written into its directory. The window is made only
    // after entering the hotspot, as the comment below explains.
    m_lab = std::make_unique<UPnPLab>();
    QVERIFY(m_lab->build());
    QVERIFY(m_lab->dir().write("phone-www/hello.txt", "hello from the phone\n"));
    // The window's worker (and the engines it starts) live in the hotspot: threads take the
    // namespace of the thread that makes them.
    QVERIFY(m_lab->lab().enter(m_lab->hotspot));
    m_window = std::make_unique<ProgramWindow>();
    QVERIFY(m_window->open());
}

void TestWindowEndToEnd::cleanupTestCase()
{
    // The window goes first, while this thread is still in the hotspot. leave() is guarded because
    // a skip in initTestCase can return before m_lab is made, and cleanupTestCase still runs then.
    m_window.reset();
    if (m_lab)
        m_lab->lab().leave();
    m_lab.reset();
}

void TestWindowEndToEnd::cleanup()
{
    const QStringList warnings = QmlWarnings::take();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

void TestWindowEndToEnd::interfacesAreChosenThroughThePages()
{
    // Before a choice, the row shows the prompt. After a choice, it shows the interface name, and
    // the window returns to homePage each time.
    QCOMPARE(shownProperty("internetRow", "description"), QString("Cliquez ici pour choisir une interface réseau"));
    QVERIFY(driver().click("internetRow"));
    QVERIFY(driver().click("interfaceRow_pub0"));
    QTRY_COMPARE(m_window->currentPage(), QString("homePage"));
    QCOMPARE(backend()->publicNetworkInterfaceName(), QString("pub0"));
    QCOMPARE(shownProperty("internetRow", "description"), QString("pub0"));

    QVERIFY(driver().click("sharingRow"));
    QVERIFY(driver().item("interfaceRow_lan0"));
    // The public interface still exists on the page but is not shown, so the same interface can't
    // be both sides.
    QVERIFY(!driver().shownItem("interfaceRow_pub0")); // the Internet side is not offered again
    QVERIFY(driver().click("interfaceRow_lan0"));
    QTRY_COMPARE(m_window->currentPage(), QString("homePage"));
    QCOMPARE(backend()->privateNetworkInterfaceName(), QString("lan0"));
    QCOMPARE(shownProperty("sharingRow", "description"), QString("lan0"));
}

void TestWindowEndToEnd::startShowsTheProgressThenStops()
{
    QQuickItem *progress = driver().object("startingText") ? qobject_cast<QQuickItem *>(driver().object("startingText"))
                                                           : nullptr;
    QVERIFY(progress);
    // The texts the label shows while starting, one per change of the facade's text.
    QStringList shown;
    // Appends the label's text on each change of the facade's text, and only while the label is
    // visible. `shown` is a local captured by reference, so the connection is cut before the
    // comparison and before the function returns.
    const QMetaObject::Connection watch = connect(backend(), &BackEnd::startingTextChanged, this, [&] {
        if (progress->isVisible())
            shown << progress->property("text").toString();
    });
    QSignalSpy states(backend(), &BackEnd::stateChanged);
    QVERIFY(driver().click("startButton"));
    QTRY_COMPARE(backend()->state(), BackEnd::Starting);
    QCOMPARE(shownProperty("startButton", "text"), QString("Annuler"));
    QVERIFY(driver().item("startingText"));
    QVERIFY(waitForState(BackEnd::Started));
    disconnect(watch);
    QCOMPARE(shown, QStringList({"Configuration de la connexion de partage...", "Connexion de partage configurée",
                                 "Configuration de la connexion Internet", "Connexion Internet configurée"}));
    QCOMPARE(backend()->startingText(), QString("Connexion Internet configurée"));
    QCOMPARE(shownProperty("startButton", "text"), QString("Arrêter"));
    QVERIFY(driver().item("trafficPlot"));
    QVERIFY(!driver().shownItem("tuneButton"));

    // Stop, then start again. Sharing stays Started for the later tests, which need DHCP leases
    // and, at the end, an active share to refuse the close.
    QVERIFY(driver().click("startButton"));
    QVERIFY(waitForState(BackEnd::Stopped));
    QCOMPARE(shownProperty("startButton", "text"), QString("Démarrer"));
    QVERIFY(driver().item("choicePane"));

    QVERIFY(driver().click("startButton"));
    QVERIFY(waitForState(BackEnd::Started));
}

void TestWindowEndToEnd::aClientJoinsAndIsCounted()
{
    QCOMPARE(shownProperty("usersTile", "value"), QString("0"));
    m_lab->lab().ip(m_lab->phone, {"link", "set", "eth0", "address", QString::fromLatin1(kPhoneMac)});
    // The lease is taken under the name phone1, which the users page must show. The tile then has
    // up to 10 s to go from 0 to 1.
    m_phoneAddress = m_lab->lease(m_lab->phone, "phone1");
    QVERIFY(!m_phoneAddress.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(shownProperty("usersTile", "value"), QString("1"), 10000);
}

void TestWindowEndToEnd::usersPageNamesTheClient()
{
    QVERIFY(!m_phoneAddress.isEmpty());
    QVERIFY(driver().click("usersTile"));
    QTRY_COMPARE(m_window->currentPage(), QString("userPage"));
    QTRY_VERIFY(driver().showsText("phone1"));
    const QStringList texts = driver().shownTexts();
    QVERIFY2(texts.contains(QString::fromLatin1(m_phoneAddress)), qPrintable(texts.join('|')));
    QVERIFY2(texts.contains("Apple, Inc."), qPrintable(texts.join('|')));
    QVERIFY(driver().click("backButton"));
    QTRY_COMPARE(m_window->currentPage(), QString("homePage"));
}

void TestWindowEndToEnd::portAddedThroughTheDialogReachesTheClient()
{
    QVERIFY(!m_phoneAddress.isEmpty());
    // The empty fetch before the port is opened proves that the later answer from the Internet
    // host comes through the new mapping and not some other path.
    m_lab->lab().start(m_lab->phone, {"busybox", "httpd", "-f", "-p", "80", "-h", m_lab->dir().path("phone-www")});
    QVERIFY(WindowDriver::waitUntil([&] {
        return m_lab->run(m_lab->phone, {"curl", "-s", "--max-time", "1", "http://127.0.0.1/hello.txt"}).out
            == "hello from the phone\n";
    }));
    QVERIFY(fetchFromInternet(kExternalPort).isEmpty());

    QVERIFY(driver().click("portsTile"));
    QVERIFY(driver().click("addPortButton"));
    // userRow0 is the first client in the dialog's list. The phone is the only client that has
    // joined.
    QVERIFY(driver().click("userRow0"));
    QVERIFY(driver().item("descriptionField"));
    // No field is named here; the "web" text checked on the port row shows it went into the
    // description.
    driver().type("web");
    QVERIFY(driver().enterText("externalPortField", QString::number(kExternalPort)));
    QCOMPARE(shownProperty("internalPortField", "text"), QString::number(kExternalPort));
    QVERIFY(driver().enterText("internalPortField", "80"));
    QVERIFY(driver().click("dialogButton_OK"));
    QTRY_COMPARE(m_window->currentPage(), QString("portPage"));

    QVERIFY(driver().item("portRow0", 10000));
    const QStringList texts = driver().shownTexts();
    QVERIFY2(texts.contains("web"), qPrintable(texts.join('|')));
    // A row reads "18080 -> <phone address>:80" when kExternalPort is 18080.
    QVERIFY2(texts.contains(QStringLiteral("%1 -> %2:80").arg(kExternalPort).arg(QString::fromLatin1(m_phoneAddress))),
             qPrintable(texts.join('|')));
    QVERIFY2(texts.contains("TCP"), qPrintable(texts.join('|')));
    QCOMPARE(fetchFromInternet(kExternalPort), QByteArray("hello from the phone\n"));
}

void TestWindowEndToEnd::swipeActionDeletesThePort()
{
    QCOMPARE(m_window->currentPage(), QString("portPage"));
    QVERIFY(!driver().shownItem("deletePortButton"));
    QVERIFY(driver().click("portRow0"));
    // The action shows once the row has slid aside.
    QObject *swipe = driver().item("portRow0")->property("swipe").value<QObject *>();
    QTRY_COMPARE(swipe->property("position").toDouble(), -1.0);
    QVERIFY(driver().click("deletePortButton"));
    QVERIFY(WindowDriver::waitUntil([&] { return !driver().shownItem("portRow0"); }));
    QVERIFY(driver().item("noPorts"));
    QCOMPARE(backend()->portModel()->rowCount(), 0);
    // With the row gone and the model empty, the public port no longer answers.
    QVERIFY(fetchFromInternet(kExternalPort).isEmpty());
}

void TestWindowEndToEnd::escapeGoesBackOnePage()
{
    QCOMPARE(m_window->currentPage(), QString("portPage"));
    QVERIFY(driver().click("addPortButton"));
    QTRY_COMPARE(m_window->currentPage(), QString("addPortPage"));
    // Waits for the page stack's transition to end before each Escape, so each key acts on a
    // settled page.
    QVERIFY(WindowDriver::waitUntil([&] { return !driver().stackBusy(); }));
    driver().key(Qt::Key_Escape);
    QTRY_COMPARE(m_window->currentPage(), QString("portPage"));
    QVERIFY(WindowDriver::waitUntil([&] { return !driver().stackBusy(); }));
    driver().key(Qt::Key_Escape);
    QTRY_COMPARE(m_window->currentPage(), QString("homePage"));
    driver().key(Qt::Key_Escape); // the home page stays
    // Gives a pop 300 ms to happen, so the following check shows that Escape on the home page did
    // nothing.
    QTest::qWait(300);
    QCOMPARE(m_window->currentPage(), QString("homePage"));
}

void TestWindowEndToEnd::closingWhileSharingAsksThenStopsAndQuits()
{
    QCOMPARE(backend()->state(), BackEnd::Started);
    // Closing while sharing opens the confirmation dialog rather than closing the window.
    m_window->ui().window()->close();
    QVERIFY(driver().item("messageText"));
    QVERIFY(driver().showsText("Le partage de connexion est actif, souhaitez-vous vraiment quitter Tarnwick ?"));
    QCOMPARE(m_window->windowObject("messageDialog")->property("title").toString(), QString("Êtes-vous sûr ?"));
    QVERIFY(m_window->ui().window()->isVisible()); // the close was refused

    QSignalSpy states(backend(), &BackEnd::stateChanged);
    QEventLoop loop; // ends with 0 when the program quits
    // If the program has not quit within 30 s, the loop ends with 1 and the comparison below fails
    // instead of hanging.
    QTimer::singleShot(30000, &loop, [&loop] { loop.exit(1); });
    // The click is queued, so it runs inside loop.exec(). This means the loop is already running
    // when the program's quit arrives.
    QTimer::singleShot(0, this, [this] { QVERIFY(driver().click("dialogButton_Oui")); });
    QCOMPARE(loop.exec(), 0);
    QCOMPARE(backend()->state(), BackEnd::Stopped);
    // The spy is made before the click, so it sees at least the change to Stopping and the change
    // to Stopped.
    QVERIFY(states.count() >= 2); // Stopping, then Stopped, then the quit
}

TARNWICK_UI_TEST_MAIN(TestWindowEndToEnd, false)
#include "tst_windowe2e.moc"
