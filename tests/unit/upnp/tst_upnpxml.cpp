// SPDX-License-Identifier: GPL-3.0-or-later
// XML from the network: documents with a document type are refused whole, entities unexpanded.
#include "upnp/upnpxml.h"
#include "upnp/upstreamanswers.h"

#include <QtTest>

// Checks that UPnPXml::parse refuses any document carrying a document type, and that
// UpstreamAnswers::externalAddress yields an address only for documents parse accepts. It also
// checks that lookups by path ignore namespace prefixes.
class TestUPnPXml : public QObject
{
    Q_OBJECT

private slots:
    void acceptance_data();
    void acceptance();
    void lookupsIgnorePrefixes();
};

void TestUPnPXml::acceptance_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("accepted");

    // A SOAP answer with a % placeholder. Each row copies it into a QByteArray before replace()
    // because replace changes the array in place and answer is const.
    const QByteArray answer = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                              "<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                              "<NewExternalIPAddress>%</NewExternalIPAddress></u:GetExternalIPAddressResponse>"
                              "</s:Body></s:Envelope>";
    QTest::newRow("plain") << QByteArray(answer).replace('%', "203.0.113.7") << true;
    QTest::newRow("with declaration") << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + QByteArray(answer).replace('%', "203.0.113.7") << true;
    // A comment or XML declaration before the root does not count as a document type, so these
    // rows are still accepted.
    QTest::newRow("comment before the root") << "<!-- router -->" + QByteArray(answer).replace('%', "203.0.113.7") << true;
    QTest::newRow("internal entity")
        << "<!DOCTYPE s:Envelope [<!ENTITY x \"203.0.113.66\">]>" + QByteArray(answer).replace('%', "&x;") << false;
    // Each entity holds ten of the one before, so d would expand to 10 × 10 × 10 × 10 = 10,000
    // characters. The DOCTYPE alone gets the document refused.
    QTest::newRow("entities that multiply")
        << "<!DOCTYPE s:Envelope [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
           "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
               + QByteArray(answer).replace('%', "&d;")
        << false;
    QTest::newRow("external entity")
        << "<!DOCTYPE s:Envelope [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>" + QByteArray(answer).replace('%', "&x;")
        << false;
    // An external DOCTYPE is refused even though it defines no entity and the address is literal.
    QTest::newRow("external document type") << "<!DOCTYPE s:Envelope SYSTEM \"http://192.0.2.1/x.dtd\">"
                                                   + QByteArray(answer).replace('%', "203.0.113.7")
                                            << false;
    // Bare text and an empty array both fail to parse.
    QTest::newRow("not XML") << QByteArray("203.0.113.7") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

// An accepted answer gives its address; a refused one gives none, whatever it declares.
void TestUPnPXml::acceptance()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, accepted);
    // A refused document comes back as a null QDomDocument, not as a partly parsed one.
    QCOMPARE(UPnPXml::parse(document).isNull(), !accepted);
    const std::optional<QHostAddress> address = UpstreamAnswers::externalAddress(document);
    QCOMPARE(address.has_value(), accepted);
    if (accepted)
        QCOMPARE(*address, QHostAddress("203.0.113.7"));
}

void TestUPnPXml::lookupsIgnorePrefixes()
{
    // The same tree written with a prefix and with a default namespace. descend matches local
    // names, so both give "one".
    const QByteArray prefixed = "<a:root xmlns:a=\"urn:a\"><a:device><a:name>one</a:name></a:device></a:root>";
    const QByteArray plain = "<root xmlns=\"urn:a\"><device><name>one</name></device></root>";
    for (const QByteArray &document : {prefixed, plain}) {
        const QDomDocument parsed = UPnPXml::parse(document);
        QCOMPARE(UPnPXml::descend(parsed.documentElement(), {"device", "name"}).text(), QStringLiteral("one"));
        // A missing step anywhere in the path gives a null element rather than a partial match.
        QVERIFY(UPnPXml::descend(parsed.documentElement(), {"device", "missing"}).isNull());
    }
}

QTEST_GUILESS_MAIN(TestUPnPXml)
#include "tst_upnpxml.moc"
