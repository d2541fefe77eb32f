// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the gateway server (UPnPServer with its real clock, user table and translation, not
// listening) a sequence of requests, each as its connection hands it over once whole:
// description, control (SOAP) and event paths, and everything else.
//
// A record's selector names the requester in bits 0-1 (0 the phone and 1 the laptop, both
// users; 2 a device on the network that is not a user; 3 nobody, the user's own request) and
// in the bits above the seconds that pass before it, after which the lease sweep runs.
// Checks after every request:
//   - the answer is 200, 404, 412 or 500, says "Connection: close" and names the server; a
//     body is well-formed XML to its end, made of characters XML 1.0 allows (neither raw
//     nor as character references: control characters, U+FFFE, U+FFFF and lone surrogates
//     stop a device's parser), with its exact Content-Length; a 500 carries a SOAP fault with a UPnP error code;
//     the answer written out reads back the same;
//   - the table holds at most one mapping per external port and protocol, each for a user,
//     with non-zero ports, and each enabled one has its static mapping in the translation
//     (and no other static mapping is there);
//   - a device changes only its own mappings, and a new subscription calls back only the
//     device that asked.
#include "app/uptime.h"
#include "engine/arptable.h"
#include "engine/natservice.h"
#include "engine/userrecord.h"
#include "fuzzing.h"
#include "upnp/upnperrors.h"
#include "upnp/upnpprotocol.h"
#include "upnp/upnpserver.h"
#include "upnp/upnpxml.h"
#include "upnp/upstreamanswers.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtEndian>

namespace {

constexpr int kMaxRequests = 8;

const QHostAddress kPhone(QStringLiteral("192.168.51.10"));
const QHostAddress kLaptop(QStringLiteral("192.168.51.20"));
const QHostAddress kStranger(QStringLiteral("192.168.51.99"));

quint32 networkOrder(const QHostAddress &address)
{
    return qToBigEndian(address.toIPv4Address());
}

QHostAddress requester(quint8 selector)
{
    switch (selector & 3) {
    case 0: return kPhone;
    case 1: return kLaptop;
    case 2: return kStranger;
    default: return QHostAddress();
    }
}

struct Gateway {
    UpTime clock;
    ARPTable users{&clock};
    NATService translator{&clock};
    UPnPServer server{nullptr, &users, &translator, &clock};

    Gateway() { server.setInternetAddress(QHostAddress(QStringLiteral("198.51.100.2"))); }

    // Back to the state of a fresh start, with the phone and the laptop as users. One gateway
    // serves the whole run: a network access manager made per input would cost more than
    // the requests themselves.
    void begin()
    {
        server.reset();
        translator.stop();
        clock.stop();
        users.clear();
        for (const QHostAddress &user : {kPhone, kLaptop}) {
            UserRecord record;
            record.mac = QByteArray::fromHex("0200005100") + char(user.toIPv4Address() & 0xFF);
            users.add(networkOrder(user), record);
        }
    }

    // The initial event messages of new subscriptions wait for an event loop that never runs
    // here: they are dropped with the input.
    void end() { QCoreApplication::removePostedEvents(nullptr); }

    void letTimePass(int seconds)
    {
        for (int i = 0; i < seconds; ++i)
            QMetaObject::invokeMethod(&clock, "timeout");
        server.controlTimeout();
    }

    int staticMappings()
    {
        int count = 0;
        for (PortTable *table : {translator.tcpTable(), translator.udpTable()}) {
            const QHash<PortKey, PortEntry> mappings = table->mappings();
            for (auto it = mappings.cbegin(); it != mappings.cend(); ++it)
                count += it.key().staticPort != 0;
        }
        return count;
    }

    void checkTable()
    {
        const QList<PortMappingEntry> entries = server.controlEntries();
        int enabled = 0;
        for (int i = 0; i < entries.size(); ++i) {
            const PortMappingEntry &entry = entries.at(i);
            FUZZ_CHECK(entry.externalPort != 0 && entry.internalPort != 0);
            FUZZ_CHECK(entry.internalClient == kPhone || entry.internalClient == kLaptop);
            for (int j = i + 1; j < entries.size(); ++j)
                FUZZ_CHECK(entries.at(j).externalPort != entry.externalPort || entries.at(j).protocol != entry.protocol);
            if (!entry.enabled)
                continue;
            ++enabled;
            PortKey key;
            key.privateAddress = networkOrder(entry.internalClient);
            key.privatePort = qToBigEndian(entry.internalPort);
            key.remoteAddress = entry.remoteHost.isNull() ? 0 : networkOrder(entry.remoteHost);
            key.staticPort = qToBigEndian(entry.externalPort);
            PortTable *table = entry.protocol == UPnP::kProtocolTcp ? translator.tcpTable() : translator.udpTable();
            FUZZ_CHECK(table->entry(key).has_value());
        }
        FUZZ_CHECK(staticMappings() == enabled);
    }
};

bool wellFormed(const QByteArray &document)
{
    QXmlStreamReader reader(document);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// XML 1.0 section 2.2: Char ::= #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]
bool isXmlCharacter(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

bool onlyXmlCharacters(const QByteArray &document)
{
    const QString text = QString::fromUtf8(document);
    if (text.toUtf8() != document)
        return false; // not UTF-8
    for (const uint c : text.toUcs4())
        if (!isXmlCharacter(c))
            return false;
    static const QRegularExpression reference(QStringLiteral("&#(x[0-9a-fA-F]+|[0-9]+);"));
    for (auto match = reference.globalMatch(text); match.hasNext();) {
        const QString digits = match.next().captured(1);
        bool ok = false;
        const uint c = digits.startsWith(QLatin1Char('x')) ? digits.mid(1).toUInt(&ok, 16) : digits.toUInt(&ok);
        if (!ok || !isXmlCharacter(c))
            return false;
    }
    return true;
}

QList<PortMappingEntry> entriesNotOf(const QList<PortMappingEntry> &entries, const QHostAddress &device)
{
    QList<PortMappingEntry> others;
    for (const PortMappingEntry &entry : entries)
        if (entry.internalClient != device)
            others.append(entry);
    return others;
}

void checkAnswer(const HttpResponse &response)
{
    const int status = response.statusCode();
    FUZZ_CHECK(status == 200 || status == 404 || status == 412 || status == 500);
    FUZZ_CHECK(response.header(QStringLiteral("Connection")) == QLatin1String("close"));
    FUZZ_CHECK(response.header(QStringLiteral("Server")) == QLatin1String(UPnP::kProductToken));
    const QByteArray body = response.body();
    if (!body.isEmpty()) {
        FUZZ_CHECK(response.header(QStringLiteral("Content-Length")) == QString::number(body.size()));
        FUZZ_CHECK(wellFormed(body) && onlyXmlCharacters(body) && !UPnPXml::parse(body).isNull());
    }
    if (status == 500) {
        const std::optional<int> code = UpstreamAnswers::faultCode(body);
        FUZZ_CHECK(code && UPnPErrors::table().contains(*code));
    }
    const HttpResponse written(response.toByteArray());
    FUZZ_CHECK(written.statusCode() == status && written.body() == body && written.isComplete());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::application();
    static Gateway gateway;
    gateway.begin();
    for (const fuzzing::Record &record : fuzzing::records(data, size, kMaxRequests)) {
        if (record.selector >> 2)
            gateway.letTimePass(record.selector >> 2);
        const QHostAddress device = requester(record.selector);
        const QList<PortMappingEntry> before = gateway.server.controlEntries();
        const auto subscriptionsBefore = gateway.server.subscriptions().subscriptions();

        HttpResponse response(200, QStringLiteral("OK"));
        gateway.server.processResponse(HttpRequest(record.bytes), &response, device);

        checkAnswer(response);
        gateway.checkTable();
        if (!device.isNull())
            FUZZ_CHECK(entriesNotOf(gateway.server.controlEntries(), device) == entriesNotOf(before, device));
        const auto subscriptions = gateway.server.subscriptions().subscriptions();
        for (auto it = subscriptions.cbegin(); it != subscriptions.cend(); ++it) {
            if (!subscriptionsBefore.contains(it.key()))
                FUZZ_CHECK(!device.isNull() && QHostAddress(it->callback.host()) == device);
        }
    }
    gateway.end();
    return 0;
}
