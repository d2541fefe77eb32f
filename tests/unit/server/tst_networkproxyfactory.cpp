// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy policy: the list a URL request gets for each mode, and plain sockets going direct.
#include "server/networkproxyfactory.h"

#include <QNetworkProxy>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

using Settings = QMap<QString, QVariant>;
using Environment = QMap<QByteArray, QByteArray>;

namespace {

const QByteArrayList kProxyVariables = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
const QUrl kServiceUrl(QStringLiteral("https://updates.orrinsby.example/api/tarnwick/client/update?v=2.0.1"));

QString describe(const QNetworkProxy &proxy)
{
    static const QMap<QNetworkProxy::ProxyType, QString> names{{QNetworkProxy::NoProxy, "none"},
                                                                {QNetworkProxy::HttpProxy, "http"},
                                                                {QNetworkProxy::Socks5Proxy, "socks5"}};
    if (proxy.type() == QNetworkProxy::NoProxy)
        return QStringLiteral("none");
    return QStringLiteral("%1 %2:%3 %4/%5")
        .arg(names.value(proxy.type(), "other"), proxy.hostName())
        .arg(proxy.port())
        .arg(proxy.user(), proxy.password());
}

QStringList describe(const QList<QNetworkProxy> &proxies)
{
    QStringList list;
    for (const QNetworkProxy &proxy : proxies)
        list << describe(proxy);
    return list;
}

} // namespace

class TestNetworkProxyFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void urlRequest_data();
    void urlRequest();
    void plainSocketQueries_data();
    void plainSocketQueries();
    void localSocketsWorkBehindAnyChoice_data();
    void localSocketsWorkBehindAnyChoice();
    void settingsReadAnewEachQuery();

private:
    void store(const Settings &settings);
    void setEnvironment(const Environment &environment);

    std::unique_ptr<QTemporaryDir> m_storeDir;
};

void TestNetworkProxyFactory::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Orrinsby"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
}

void TestNetworkProxyFactory::init()
{
    m_storeDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_storeDir->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_storeDir->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_storeDir->path());
    setEnvironment({});
}

void TestNetworkProxyFactory::cleanup()
{
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    setEnvironment({});
    m_storeDir.reset();
}

void TestNetworkProxyFactory::store(const Settings &settings)
{
    QSettings store;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        store.setValue("networkSettings/" + it.key(), it.value());
}

void TestNetworkProxyFactory::setEnvironment(const Environment &environment)
{
    for (const QByteArray &name : kProxyVariables)
        qunsetenv(name.constData());
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        qputenv(it.key().constData(), it.value());
}

void TestNetworkProxyFactory::urlRequest_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QStringList>("expected");

    const Settings stored{{"proxyUsername", "ann"}, {"proxyPassword", "pw"}};
    const auto with = [](Settings base, const Settings &more) {
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            base.insert(it.key(), it.value());
        return base;
    };

    QTest::newRow("no settings: auto, no system proxy, direct") << Settings() << Environment() << QStringList{"none"};
    QTest::newRow("auto, system proxy with its own credentials")
        << Settings{{"proxyMode", "auto"}} << Environment{{"https_proxy", "http://sys:spw@proxy.example:8080"}}
        << QStringList{"http proxy.example:8080 sys/spw", "none"};
    QTest::newRow("auto, stored credentials given to the system proxy")
        << with(stored, {{"proxyMode", "auto"}}) << Environment{{"https_proxy", "http://proxy.example:8080"}}
        << QStringList{"http proxy.example:8080 ann/pw", "none"};
    QTest::newRow("auto, http_proxy serves https requests too")
        << Settings() << Environment{{"http_proxy", "http://proxy.example:3129"}}
        << QStringList{"http proxy.example:3129 /", "none"};
    QTest::newRow("auto, a SOCKS 5 system proxy")
        << Settings() << Environment{{"https_proxy", "socks5://socks.example:1081"}}
        << QStringList{"socks5 socks.example:1081 /", "none"};
    QTest::newRow("auto, the service's host excluded by no_proxy")
        << Settings() << Environment{{"https_proxy", "http://proxy.example:8080"}, {"no_proxy", "updates.orrinsby.example"}}
        << QStringList{"none"};
    QTest::newRow("http") << with(stored, {{"proxyMode", "http"}, {"httpProxyHost", "web.example"}, {"httpProxyPort", 8888}})
                          << Environment() << QStringList{"http web.example:8888 ann/pw", "none"};
    QTest::newRow("http, default port") << Settings{{"proxyMode", "http"}, {"httpProxyHost", "web.example"}}
                                        << Environment() << QStringList{"http web.example:3128 /", "none"};
    QTest::newRow("http, empty host: still the entry, then direct")
        << Settings{{"proxyMode", "http"}} << Environment() << QStringList{"http :3128 /", "none"};
    QTest::newRow("http ignores the system proxy")
        << Settings{{"proxyMode", "http"}, {"httpProxyHost", "web.example"}}
        << Environment{{"https_proxy", "http://proxy.example:8080"}} << QStringList{"http web.example:3128 /", "none"};
    QTest::newRow("socks5") << with(stored, {{"proxyMode", "socks5"}, {"socks5ProxyHost", "sox.example"},
                                             {"socks5ProxyPort", 1099}, {"httpProxyHost", "web.example"}})
                            << Environment() << QStringList{"socks5 sox.example:1099 ann/pw", "none"};
    QTest::newRow("socks5, default port") << Settings{{"proxyMode", "socks5"}, {"socks5ProxyHost", "sox.example"}}
                                          << Environment() << QStringList{"socks5 sox.example:1080 /", "none"};
    QTest::newRow("port stored as text, high bits dropped")
        << Settings{{"proxyMode", "http"}, {"httpProxyHost", "web.example"}, {"httpProxyPort", "73544"}}
        << Environment() << QStringList{"http web.example:8008 /", "none"};
    for (const char *mode : {"disabled", "none", "", "HTTP", "Socks5", "Auto"})
        QTest::addRow("mode \"%s\": direct", mode)
            << with(stored, {{"proxyMode", mode}, {"httpProxyHost", "web.example"}, {"socks5ProxyHost", "sox.example"}})
            << Environment{{"https_proxy", "http://proxy.example:8080"}} << QStringList{"none"};
}

void TestNetworkProxyFactory::urlRequest()
{
    QFETCH(Settings, settings);
    QFETCH(Environment, environment);
    QFETCH(QStringList, expected);
    store(settings);
    setEnvironment(environment);
    NetworkProxyFactory factory;
    QCOMPARE(describe(factory.queryProxy(QNetworkProxyQuery(kServiceUrl))), expected);
}

// The sockets of the DHCP server, UPnP and SSDP serve the local networks.
void TestNetworkProxyFactory::plainSocketQueries_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Environment>("environment");

    QTest::newRow("http") << Settings{{"proxyMode", "http"}, {"httpProxyHost", "web.example"}} << Environment();
    QTest::newRow("socks5") << Settings{{"proxyMode", "socks5"}, {"socks5ProxyHost", "sox.example"}} << Environment();
    QTest::newRow("auto with a system proxy")
        << Settings() << Environment{{"http_proxy", "socks5://socks.example:1081"}, {"all_proxy", "socks5://socks.example:1081"}};
}

void TestNetworkProxyFactory::plainSocketQueries()
{
    QFETCH(Settings, settings);
    QFETCH(Environment, environment);
    store(settings);
    setEnvironment(environment);
    NetworkProxyFactory factory;
    const QList<QNetworkProxyQuery> queries{
        QNetworkProxyQuery(QStringLiteral("192.168.51.20"), 5000, QString(), QNetworkProxyQuery::TcpSocket),
        QNetworkProxyQuery(QStringLiteral("239.255.255.250"), 1900, QString(), QNetworkProxyQuery::UdpSocket),
        QNetworkProxyQuery(quint16(67), QString(), QNetworkProxyQuery::UdpSocket),
        QNetworkProxyQuery(quint16(5000), QString(), QNetworkProxyQuery::TcpServer)};
    for (const QNetworkProxyQuery &query : queries)
        QCOMPARE(describe(factory.queryProxy(query)), QStringList{"none"});
}

// With the factory installed application-wide and a proxy that does not exist, the
// program's own sockets still bind, listen, connect and carry data.
void TestNetworkProxyFactory::localSocketsWorkBehindAnyChoice_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::newRow("socks5") << Settings{{"proxyMode", "socks5"}, {"socks5ProxyHost", "127.0.0.1"}, {"socks5ProxyPort", 9}};
    QTest::newRow("http") << Settings{{"proxyMode", "http"}, {"httpProxyHost", "127.0.0.1"}, {"httpProxyPort", 9}};
}

void TestNetworkProxyFactory::localSocketsWorkBehindAnyChoice()
{
    QFETCH(Settings, settings);
    store(settings);
    NetworkProxyFactory::install();

    QUdpSocket receiver;
    QVERIFY2(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(receiver.errorString()));
    QUdpSocket sender;
    QCOMPARE(sender.writeDatagram("ping", QHostAddress::LocalHost, receiver.localPort()), qint64(4));
    QTRY_VERIFY(receiver.hasPendingDatagrams());

    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress::LocalHost, 0), qPrintable(server.errorString()));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY2(client.waitForConnected(3000), qPrintable(client.errorString()));
    QVERIFY(server.waitForNewConnection(3000));
}

// A change on the settings page applies to the next query, without a new factory.
void TestNetworkProxyFactory::settingsReadAnewEachQuery()
{
    NetworkProxyFactory factory;
    const QNetworkProxyQuery query(kServiceUrl);
    QCOMPARE(describe(factory.queryProxy(query)), QStringList{"none"});
    store({{"proxyMode", "http"}, {"httpProxyHost", "web.example"}});
    QCOMPARE(describe(factory.queryProxy(query)), (QStringList{"http web.example:3128 /", "none"}));
    store({{"proxyMode", "disabled"}});
    QCOMPARE(describe(factory.queryProxy(query)), QStringList{"none"});
}

QTEST_GUILESS_MAIN(TestNetworkProxyFactory)
#include "tst_networkproxyfactory.moc"
