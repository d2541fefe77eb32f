// SPDX-License-Identifier: GPL-3.0-or-later
// The facade: its state and progress texts from the worker's reports, the port errors it
// shows, the requests it sends, and what it refuses.
#include "app/backend.h"
#include "engine/arptable.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QtTest>

// Lets the lists of worker reports be QTest columns.
Q_DECLARE_METATYPE(QList<SpotWorker::State>)
Q_DECLARE_METATYPE(QList<SpotWorker::Event>)

class TestBackEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stateFollowsTheWorker_data();
    void stateFollowsTheWorker();
    void eventsSetTheProgressText_data();
    void eventsSetTheProgressText();
    void portErrors_data();
    void portErrors();
    void removalTarget_data();
    void removalTarget();
    void deletingARowThatDoesNotExistShowsNothing();
    void addPortIsIgnoredUnlessStarted();
    void missingPrivilegesRefuseTheStart();
    void usersAreListedWithVendorAndKind();
    void proxyCredentials_data();
    void proxyCredentials();
    void accessPointAvailability_data();
    void accessPointAvailability();
    void toolTipSignalsOnlyRealChanges();
    void constantsAndModels();
    // Last: once the application has quit, no event loop of this thread runs again.
    void terminateWhileStoppedQuitsAtOnce();

private:
    // Emits a signal of an object of the worker's thread from that thread, as its owner would.
    template <typename Emit>
    void emitInWorkerThread(QObject *object, Emit emitSignal)
    {
        // A blocking queued call runs the lambda in the object's thread and returns once it ran,
        // so the object must live in a thread other than this one; in this thread the call would
        // wait on itself.
        QMetaObject::invokeMethod(object, emitSignal, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents(); // the queued reports reach the facade
    }

    // Made anew in init() and destroyed in cleanup(), so each test starts from a Stopped facade.
    std::unique_ptr<BackEnd> m_backend;
    // Read by the facade through the lambda given in init(), so a test can set it after the facade
    // exists and before startStop().
    QStringList m_missing;
};

void TestBackEnd::initTestCase()
{
    qRegisterMetaType<QList<SpotWorker::State>>();
}

void TestBackEnd::init()
{
    m_missing.clear();
    // The lambda captures this, not a copy of the list, so later changes to m_missing are what the
    // facade sees.
    m_backend = std::make_unique<BackEnd>([this] { return m_missing; });
}

void TestBackEnd::cleanup()
{
    m_backend.reset();
}

void TestBackEnd::stateFollowsTheWorker_data()
{
    using S = SpotWorker;
    QTest::addColumn<QList<SpotWorker::State>>("reports");
    QTest::addColumn<BackEnd::State>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stateChanges");
    QTest::addColumn<int>("textChanges");

    // The worker's configuring steps all keep the facade in Starting: the state changes twice (to
    // Starting, then Started) while each of the five steps up to InternetConfigured sets its own
    // text and Started keeps the last.
    QTest::newRow("start sequence") << QList<S::State>{S::Starting, S::ConfiguringSharing, S::SharingConfigured,
                                                       S::ConfiguringInternet, S::InternetConfigured, S::Started}
                                    << BackEnd::Started << "Connexion Internet configurée" << 2 << 5;
    QTest::newRow("each step's text")
        << QList<S::State>{S::Starting, S::ConfiguringSharing} << BackEnd::Starting
        << "Configuration de la connexion de partage..." << 1 << 2;
    QTest::newRow("sharing configured") << QList<S::State>{S::Starting, S::SharingConfigured} << BackEnd::Starting
                                        << "Connexion de partage configurée" << 1 << 2;
    QTest::newRow("configuring internet") << QList<S::State>{S::Starting, S::ConfiguringInternet}
                                          << BackEnd::Starting << "Configuration de la connexion Internet" << 1 << 2;
    // Restarting puts the facade back to Starting, a third state change, and replaces the text a
    // second time.
    QTest::newRow("restart") << QList<S::State>{S::Starting, S::Started, S::Restarting} << BackEnd::Starting
                             << "Redémarrage..." << 3 << 2;
    // Stopping and Stopped change the state but not the text, so the first "Démarrage..." stays
    // after four state changes.
    QTest::newRow("stop keeps the text") << QList<S::State>{S::Starting, S::Started, S::Stopping, S::Stopped}
                                         << BackEnd::Stopped << "Démarrage..." << 4 << 1;
    QTest::newRow("stopping") << QList<S::State>{S::Starting, S::Stopping} << BackEnd::Stopping << "Démarrage..."
                              << 2 << 1;
    // Reports equal to the last one emit nothing, so four reports give one state change and two
    // texts.
    QTest::newRow("a repeated report changes nothing")
        << QList<S::State>{S::Starting, S::Starting, S::ConfiguringSharing, S::ConfiguringSharing}
        << BackEnd::Starting << "Configuration de la connexion de partage..." << 1 << 2;
    // A facade already Stopped emits nothing, and its text starts empty.
    QTest::newRow("stopped while stopped") << QList<S::State>{S::Stopped} << BackEnd::Stopped << "" << 0 << 0;
}

void TestBackEnd::stateFollowsTheWorker()
{
    QFETCH(QList<SpotWorker::State>, reports);
    QSignalSpy stateChanged(m_backend.get(), &BackEnd::stateChanged);
    QSignalSpy textChanged(m_backend.get(), &BackEnd::startingTextChanged);
    SpotWorker *worker = m_backend->spotWorker();
    for (SpotWorker::State report : reports)
        emitInWorkerThread(worker, [worker, report] { emit worker->stateChanged(report); });
    QTEST(m_backend->state(), "state");
    QTEST(m_backend->startingText(), "text");
    QTEST(int(stateChanged.count()), "stateChanges");
    QTEST(int(textChanged.count()), "textChanges");
}

void TestBackEnd::eventsSetTheProgressText_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("text");
    QTest::newRow("waiting for users") << int(SpotWorker::WaitingForUsers) << "En attente d'utilisateurs...";
    QTest::newRow("no Internet") << int(SpotWorker::NoInternet) << "Aucune connexion à Internet...";
    QTest::newRow("ready is ignored") << int(SpotWorker::Ready) << "Démarrage...";
}

void TestBackEnd::eventsSetTheProgressText()
{
    QFETCH(int, event);
    SpotWorker *worker = m_backend->spotWorker();
    // Each row starts with a Starting report, whose text "Démarrage..." is what the Ready row
    // expects to remain.
    emitInWorkerThread(worker, [worker] { emit worker->stateChanged(SpotWorker::Starting); });
    emitInWorkerThread(worker, [worker, event] { emit worker->newEvent(SpotWorker::Event(event)); });
    QTEST(m_backend->startingText(), "text");
}

void TestBackEnd::portErrors_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("emissions");
    // Code 718 has its own wording; -1 and any other code, 606 here, read as a network error. The
    // same error twice emits twice, so the text is announced again even when it does not change.
    const int add = UPnPService::AddPortError;
    QTest::newRow("718") << add << QList<int>{718}
                         << "Impossible d'ajouter le port (erreur 718 : Port non autorisé ou utilisé par un autre "
                            "utilisateur)"
                         << 1;
    QTest::newRow("no UPnP party") << add << QList<int>{-1}
                                   << "Impossible d'ajouter le port (erreur -1 : Erreur réseau)" << 1;
    QTest::newRow("another code") << add << QList<int>{606}
                                  << "Impossible d'ajouter le port (erreur 606 : Erreur réseau)" << 1;
    QTest::newRow("the same error twice") << add << QList<int>{718, 718}
                                          << "Impossible d'ajouter le port (erreur 718 : Port non autorisé ou "
                                             "utilisé par un autre utilisateur)"
                                          << 2;
    QTest::newRow("removal errors say nothing") << int(UPnPService::RemovePortError) << QList<int>{714, -1} << ""
                                                << 0;
}

void TestBackEnd::portErrors()
{
    QFETCH(int, error);
    QFETCH(QList<int>, codes);
    QSignalSpy errorChanged(m_backend.get(), &BackEnd::errorChanged);
    UPnPService *service = m_backend->spotWorker()->upnpService();
    for (int code : codes)
        emitInWorkerThread(service, [service, error, code] { emit service->error(UPnPService::Error(error), code); });
    QTEST(m_backend->error(), "text");
    QTEST(int(errorChanged.count()), "emissions");
}

void TestBackEnd::removalTarget_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("remoteHost");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("protocol");
    // Indices in range give that row; below 0, at the row count or far past it give an empty
    // entry: no host, port 0, protocol 0.
    QTest::newRow("first row") << 0 << "" << 8080 << 1;
    QTest::newRow("last row") << 1 << "203.0.113.9" << 3074 << 2;
    QTest::newRow("before the first") << -1 << "" << 0 << 0;
    QTest::newRow("past the last") << 2 << "" << 0 << 0;
    QTest::newRow("far past the last") << 1000 << "" << 0 << 0;
}

void TestBackEnd::removalTarget()
{
    PortMappingEntry web;
    web.externalPort = 8080;
    web.protocol = 1;
    web.internalClient = QHostAddress("192.168.51.10");
    web.internalPort = 80;
    PortMappingEntry game;
    game.remoteHost = QHostAddress("203.0.113.9");
    game.externalPort = 3074;
    game.protocol = 2;
    QFETCH(int, index);
    const PortMappingEntry target = BackEnd::removalTarget({web, game}, index);
    // A null address is compared as an empty string, so the first row and the empty entries match
    // "".
    QTEST(target.remoteHost.isNull() ? QString() : target.remoteHost.toString(), "remoteHost");
    QTEST(int(target.externalPort), "port");
    QTEST(int(target.protocol), "protocol");
}

// The request still goes out (the service answers that nothing matched), and a removal
// error shows no text.
void TestBackEnd::deletingARowThatDoesNotExistShowsNothing()
{
    QSignalSpy serviceError(m_backend->spotWorker()->upnpService(), &UPnPService::error);
    QSignalSpy errorChanged(m_backend.get(), &BackEnd::errorChanged);
    m_backend->deletePort(-1);
    m_backend->deletePort(5);
    // The requests reach the service in another thread, so the count is polled; two errors show
    // that both out-of-range deletions went out.
    QTRY_COMPARE(serviceError.count(), 2);
    QCOMPARE(serviceError.at(0).at(0).value<UPnPService::Error>(), UPnPService::RemovePortError);
    // Gives a late errorChanged time to arrive before checking that none did.
    QTest::qWait(100);
    QCOMPARE(errorChanged.count(), 0);
}

// Sent while stopped, the request would fail at the service (no UPnP party: -1) and show
// an error; ignored, nothing happens.
void TestBackEnd::addPortIsIgnoredUnlessStarted()
{
    QSignalSpy serviceError(m_backend->spotWorker()->upnpService(), &UPnPService::error);
    QSignalSpy errorChanged(m_backend.get(), &BackEnd::errorChanged);
    m_backend->addPort("192.168.51.10", "web", 80, 8080, "TCP");
    // Only one error comes, and it is the removal's, which shows the add request produced none.
    m_backend->deletePort(0); // a request that does go out, as a marker
    QTRY_COMPARE(serviceError.count(), 1);
    QCOMPARE(serviceError.at(0).at(0).value<UPnPService::Error>(), UPnPService::RemovePortError);
    QCOMPARE(errorChanged.count(), 0);
}

void TestBackEnd::missingPrivilegesRefuseTheStart()
{
    // Set before startStop(), which reads it through the facade's lambda.
    m_missing = QStringList{QStringLiteral("CAP_NET_ADMIN")};
    QSignalSpy errorChanged(m_backend.get(), &BackEnd::errorChanged);
    QSignalSpy stateChanged(m_backend.get(), &BackEnd::stateChanged);
    m_backend->startStop();
    // The refusal is reported within startStop() itself, with no event loop run.
    QCOMPARE(errorChanged.count(), 1);
    QCOMPARE(m_backend->error(), BackEnd::missingPrivilegesText());
    QVERIFY(m_backend->error().contains("root"));
    // The text names all four capabilities, not only the one reported missing.
    QVERIFY(m_backend->error().contains("CAP_NET_ADMIN, CAP_NET_RAW, CAP_BPF et CAP_NET_BIND_SERVICE"));
    QVERIFY(m_backend->error().contains("netdev"));
    // Lets any queued state change arrive; none must, and the worker stays Stopped.
    QTest::qWait(200);
    QCOMPARE(stateChanged.count(), 0);
    QCOMPARE(m_backend->spotWorker()->state(), SpotWorker::Stopped);
    m_backend->startStop(); // each click says it again
    QCOMPARE(errorChanged.count(), 2);
}

void TestBackEnd::terminateWhileStoppedQuitsAtOnce()
{
    QEventLoop loop;
    // A guard: if the application never quits, exit(1) ends the loop and the comparison fails
    // instead of hanging.
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(1); });
    // terminate() runs only once loop.exec() has started, inside that loop.
    QTimer::singleShot(0, m_backend.get(), &BackEnd::terminate);
    QCOMPARE(loop.exec(), 0); // QCoreApplication::quit() ends every running loop with 0
}

// The user table's changes rebuild the user model with the vendor and the kind of device.
void TestBackEnd::usersAreListedWithVendorAndKind()
{
    QSignalSpy changed(m_backend.get(), &BackEnd::userModelChanged);
    ARPTable *users = m_backend->spotWorker()->arpTable();
    // The table is keyed by the address in network byte order, so the host-order value from
    // QHostAddress is converted.
    const quint32 address = qToBigEndian(QHostAddress("192.168.51.10").toIPv4Address());
    UserRecord user;
    user.mac = QByteArray::fromHex("000393510011");
    user.hostName = "iPhone";
    QVERIFY(users->add(address, user));
    // The model is rebuilt when the table's change arrives from the other thread, so the test
    // polls; at least one emission is enough.
    QTRY_VERIFY(changed.count() >= 1);
    VariantMapModel *model = m_backend->userModel();
    QCOMPARE(model->rowCount(), 1);
    const QVariantMap row = model->get(0);
    QCOMPARE(row.value("hostname").toString(), QString("iPhone"));
    QCOMPARE(row.value("address").toString(), QString("192.168.51.10"));
    QCOMPARE(row.value("vendor").toString(), QString("Apple, Inc."));
    QCOMPARE(row.value("device").toString(), QString("multi"));
    users->remove(address);
    // Removing the only user rebuilds the model empty.
    QTRY_COMPARE(model->rowCount(), 0);
}

// The window is asked while the request waits (a nested event loop); OK hands over the
// credentials just stored, Cancel leaves the authenticator empty.
void TestBackEnd::proxyCredentials_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("OK") << 0 << "alice" << "s3cret";
    QTest::newRow("Cancel") << 1 << "" << "";
}

void TestBackEnd::proxyCredentials()
{
    QFETCH(int, code);
    int asked = 0;
    // The handler cannot answer at once, because the facade waits in a nested event loop; the
    // single shot runs inside that loop, stores the credentials and ends it with the row's code, 0
    // for OK and 1 for Cancel.
    connect(m_backend.get(), &BackEnd::proxyAuthenticationRequired, this, [&] {
        ++asked;
        QTimer::singleShot(10, m_backend.get(), [&] { // the user types, then answers
            m_backend->networkSettings()->setProxyUsername("alice");
            m_backend->networkSettings()->setProxyPassword("s3cret");
            m_backend->exitEventLoop(code);
        });
    });
    QAuthenticator authenticator;
    // Emitted directly in this thread, so it returns only after the nested loop ended, with the
    // authenticator already filled or left empty.
    emit m_backend->update()->proxyAuthenticationRequired(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy", 3128),
                                                          &authenticator);
    QCOMPARE(asked, 1);
    QTEST(authenticator.user(), "user");
    QTEST(authenticator.password(), "password");
    // Clears what the handler stored, so no credentials remain after the row.
    m_backend->networkSettings()->setProxyUsername(QString());
    m_backend->networkSettings()->setProxyPassword(QString());
}

void TestBackEnd::accessPointAvailability_data()
{
    QTest::addColumn<bool>("direct");
    QTest::addColumn<bool>("hosted");
    QTest::addColumn<bool>("available");
    QTest::newRow("neither") << false << false << false;
    QTest::newRow("Wi-Fi Direct") << true << false << true;
    QTest::newRow("hosted network") << false << true << true;
    QTest::newRow("both") << true << true << true;
}

// Each report of either object is a change of the facade's property.
void TestBackEnd::accessPointAvailability()
{
    QFETCH(bool, direct);
    QFETCH(bool, hosted);
    QSignalSpy changed(m_backend.get(), &BackEnd::accessPointAvailableChanged);
    SpotWorker *worker = m_backend->spotWorker();
    // The facade reports availability when either object is available; each of the two reports is
    // one change, even when both are false.
    emitInWorkerThread(worker, [worker, direct] { emit worker->wyndlink()->availableChanged(direct); });
    emitInWorkerThread(worker, [worker, hosted] { emit worker->wifiHostedNetwork()->availableChanged(hosted); });
    QTRY_COMPARE(changed.count(), 2);
    QTEST(m_backend->accessPointAvailable(), "available");
}

void TestBackEnd::toolTipSignalsOnlyRealChanges()
{
    ToolTip *tip = m_backend->networkNameToolTip();
    QSignalSpy status(tip, &ToolTip::statusChanged);
    QSignalSpy text(tip, &ToolTip::textChanged);
    // Setting the values a tip already holds emits nothing, here its starting values false and
    // empty.
    tip->setStatus(false);
    tip->setText(QString());
    QCOMPARE(status.count() + text.count(), 0);
    tip->setStatus(true);
    tip->setStatus(true);
    tip->setText("Nom valide");
    tip->setText("Nom valide");
    QCOMPARE(status.count(), 1);
    QCOMPARE(text.count(), 1);
    QVERIFY(tip->status());
    QCOMPARE(tip->text(), QString("Nom valide"));
}

void TestBackEnd::constantsAndModels()
{
    QCOMPARE(m_backend->state(), BackEnd::Stopped);
    QVERIFY(m_backend->networkSettings());
    QVERIFY(m_backend->update());
    QVERIFY(m_backend->customPlot());
    QVERIFY(!m_backend->upnpClientStarted());
    QCOMPARE(m_backend->upnpClientRemoteAddress(), QString());
    // Role numbers count from Qt::UserRole, 256: 257 is the first role, 262 the sixth, 263 the
    // seventh.
    const QHash<int, QByteArray> roles = m_backend->portModel()->roleNames();
    QCOMPARE(roles.value(257), QByteArray("id"));
    QCOMPARE(roles.value(262), QByteArray("enabled"));
    QCOMPARE(m_backend->networkInterfaceModel()->roleNames().value(257), QByteArray("name"));
    QCOMPARE(m_backend->wifiNetworkModel()->roleNames().value(263), QByteArray("connected"));
    QCOMPARE(m_backend->userModel()->roleNames().value(262), QByteArray("idle"));
    QVERIFY(!m_backend->networkNameToolTip()->status());
    QCOMPARE(m_backend->networkKeyToolTip()->text(), QString());
}

// Makes an application object, whose event loop delivers the queued reports from the worker's
// thread.
QTEST_MAIN(TestBackEnd)
#include "tst_backend.moc"
