// SPDX-License-Identifier: GPL-3.0-or-later
// The server client's lifetime: destroying it aborts what is pending and reports nothing.
#include "server/mainserveraccess.h"

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

class TestMainServerAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void destroyingAbortsPendingRequests();

private:
    QTemporaryDir m_storeDir;
};

void TestMainServerAccess::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orrinsby"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QVERIFY(m_storeDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_storeDir.path());
    QSettings().setValue("networkSettings/secureConnectionEnabled", false);
    QSettings().setValue("networkSettings/proxyMode", "disabled");
}

// A local server that takes the requests and never answers.
void TestMainServerAccess::destroyingAbortsPendingRequests()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto *access = new MainServerAccess(ServiceEndpoint{QStringLiteral("127.0.0.1:%1").arg(server.serverPort()), {}});
    int finished = 0;
    connect(access, &MainServerAccess::finished, this, [&finished] { ++finished; });
    access->send(QStringLiteral("update"));
    access->send(QStringLiteral("update"));

    QList<QTcpSocket *> connections;
    QTRY_VERIFY(server.hasPendingConnections());
    while (connections.size() < 2 && QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 5000))
        connections << server.nextPendingConnection();
    QCOMPARE(connections.size(), 2);
    for (QTcpSocket *connection : connections)
        QTRY_VERIFY(connection->bytesAvailable() > 0 || connection->waitForReadyRead(100));
    QVERIFY(connections.first()->readAll().startsWith("GET /api/tarnwick/client/update?r=%7B"));

    delete access;
    for (QTcpSocket *connection : connections)
        QTRY_COMPARE(connection->state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(100);
    QCOMPARE(finished, 0);
}

QTEST_GUILESS_MAIN(TestMainServerAccess)
#include "tst_mainserveraccess.moc"
