// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds DHCPResponder a sequence of client datagrams, as the server's socket hands them over.
// Each record's selector is the number of seconds that pass before it. The pool is small
// (five addresses, two-minute leases) so that running out, expiry and takeover are reached.
//
// Checks on every answer:
//   - a reply is at least 300 bytes, a BOOTREPLY with the request's transaction, flags and
//     hardware address, an OFFER only to a DISCOVER, an ACK or NAK only to a REQUEST or
//     INFORM, always naming this server; nothing answers a DECLINE or RELEASE;
//   - an address offered or acknowledged lies in the pool, is not the server's or a
//     declined one, comes with a lease of 1 to 120 seconds, and is never handed to a client
//     while another client's acknowledged lease on it runs (not released nor declined);
//   - a NAK carries no address and is broadcast; an ACK that grants an address adds that
//     user; the lease table holds pool addresses only.
#include "engine/dhcpoptions.h"
#include "engine/dhcpresponder.h"
#include "fuzzing.h"

#include <QHostAddress>
#include <QtEndian>

namespace {

constexpr int kMaxMessages = 24;
constexpr quint32 kLeaseTime = 120;

quint32 address(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

const quint32 kServer = address("192.168.51.1");
const quint32 kFirst = address("192.168.51.10");
const quint32 kLast = address("192.168.51.14");

quint8 firstByte(const QByteArray &bytes)
{
    return bytes.isEmpty() ? 0 : quint8(bytes.at(0));
}

quint32 field32(const QByteArray &message, int at)
{
    return qFromBigEndian<quint32>(message.constData() + at);
}

// Who holds an acknowledged lease on each address, and until when.
struct Binding {
    QByteArray mac;
    quint32 expiry = 0;
};

struct Run {
    DHCPResponder responder;
    QHash<quint32, Binding> bound;
    quint32 now = 0;

    Run()
    {
        responder.setServerAddress(kServer);
        responder.setRouter(kServer, address("255.255.255.0"));
        responder.setDnsServer(kServer);
        responder.setRange(kFirst, kLast);
        responder.setLeaseTime(int(kLeaseTime));
        responder.setIgnoredMac(QByteArray::fromHex("020000000101"));
    }

    void checkGrant(quint32 granted, const QByteArray &mac, const DhcpOptions &options)
    {
        FUZZ_CHECK(granted >= kFirst && granted <= kLast && granted != kServer);
        FUZZ_CHECK(!responder.declined().contains(granted));
        const QByteArray lease = options.value(Dhcp::kOptionLeaseTime);
        FUZZ_CHECK(lease.size() == 4);
        const quint32 seconds = qFromBigEndian<quint32>(lease.constData());
        FUZZ_CHECK(seconds >= 1 && seconds <= kLeaseTime);
        const auto holder = bound.constFind(granted);
        if (holder != bound.constEnd() && holder->mac != mac)
            FUZZ_CHECK(holder->expiry <= now);
    }

    void handle(const QByteArray &request)
    {
        const DHCPResponder::Outcome outcome = responder.handle(request, now);
        for (const DHCPResponder::UserChange &change : outcome.userChanges) {
            if (change.kind == DHCPResponder::UserChange::Remove)
                bound.remove(change.address);
        }
        for (auto it = responder.leases().cbegin(); it != responder.leases().cend(); ++it)
            FUZZ_CHECK(it.key() >= kFirst && it.key() <= kLast && it.key() != kServer);
        if (outcome.reply.isEmpty())
            return;
        const QByteArray &reply = outcome.reply;
        FUZZ_CHECK(request.size() >= int(Dhcp::kFixedSize) && reply.size() >= int(Dhcp::kMinimumMessageSize));
        FUZZ_CHECK(quint8(reply.at(Dhcp::kOp)) == Dhcp::kOpReply);
        FUZZ_CHECK(reply.mid(1, 11) == request.mid(1, 11) && reply.mid(28, 16) == request.mid(28, 16));
        FUZZ_CHECK(field32(reply, Dhcp::kMagicCookie) == Dhcp::kMagicCookieValue);
        const DhcpOptions options = DhcpOptionCodec::parse(reply.mid(int(Dhcp::kFixedSize)));
        const DhcpOptions asked = DhcpOptionCodec::parse(request.mid(int(Dhcp::kFixedSize)));
        const quint8 requestType = firstByte(asked.value(Dhcp::kOptionMessageType));
        const quint8 type = firstByte(options.value(Dhcp::kOptionMessageType));
        FUZZ_CHECK(options.value(Dhcp::kOptionServerIdentifier) == QByteArray::fromHex("c0a83301"));
        const QByteArray mac = request.mid(Dhcp::kClientHardwareAddress, quint8(request.at(Dhcp::kHardwareLength)));
        const quint32 granted = field32(reply, Dhcp::kYourAddress);
        switch (type) {
        case Dhcp::kOffer:
            FUZZ_CHECK(requestType == Dhcp::kDiscover);
            checkGrant(granted, mac, options);
            break;
        case Dhcp::kAck:
            FUZZ_CHECK(requestType == Dhcp::kRequest || requestType == Dhcp::kInform);
            if (requestType == Dhcp::kInform) {
                FUZZ_CHECK(granted == 0 && !options.contains(Dhcp::kOptionLeaseTime));
                break;
            }
            checkGrant(granted, mac, options);
            FUZZ_CHECK(outcome.userChanges.size() == 1 && outcome.userChanges.first().address == granted
                       && outcome.userChanges.first().mac == mac);
            bound.insert(granted, Binding{mac, now + qFromBigEndian<quint32>(options.value(Dhcp::kOptionLeaseTime).constData())});
            break;
        case Dhcp::kNak:
            FUZZ_CHECK(requestType == Dhcp::kRequest);
            FUZZ_CHECK(granted == 0 && field32(reply, Dhcp::kClientAddress) == 0);
            FUZZ_CHECK(outcome.destination == Dhcp::kBroadcastAddress);
            break;
        default:
            FUZZ_CHECK(!"a reply of another type");
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Run run;
    for (const fuzzing::Record &record : fuzzing::records(data, size, kMaxMessages)) {
        run.now += record.selector;
        run.handle(record.bytes);
    }
    return 0;
}
