// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds what the upstream router sends the upstream client to every reader of it: the SSDP
// answer and its LOCATION (RouterLocation::accept), the description with its control and
// event URLs (UpstreamAnswers::description, RouterLocation::resolve), the SOAP answers
// (external address, port mapping entry, fault code) and the subscription's TIMEOUT.
//
// Checks: a location is taken only as an http URL on the host that answered; the router's
// URLs resolve onto the router alone (same scheme, host and port, no user information) or
// are refused; an external address is IPv4 or none; a mapping entry has a protocol and a
// lease that lapses no earlier than now; a renewal comes at 1790 seconds or later.
#include "fuzzing.h"
#include "upnp/httpresponse.h"
#include "upnp/routerlocation.h"
#include "upnp/upnpprotocol.h"
#include "upnp/upstreamanswers.h"

namespace {

const QHostAddress kRouter(QStringLiteral("203.0.113.1"));
const QUrl kBase(QStringLiteral("http://203.0.113.1:5000"));
constexpr quint32 kNow = 1000;

void checkRouterUrl(const QString &path)
{
    const QUrl url = RouterLocation::resolve(kBase, path);
    if (!url.isValid())
        return;
    FUZZ_CHECK(url.scheme() == kBase.scheme() && url.host() == kBase.host() && url.port() == kBase.port());
    FUZZ_CHECK(url.userInfo().isEmpty() && QHostAddress(url.host()) == kRouter);
}

void checkLocation(const QByteArray &datagram)
{
    const HttpResponse answer(datagram);
    const std::optional<QUrl> location = RouterLocation::accept(answer.header(QStringLiteral("location")), kRouter);
    if (!location)
        return;
    FUZZ_CHECK(location->scheme() == QLatin1String("http") && QHostAddress(location->host()) == kRouter);
    const QUrl base = RouterLocation::base(*location);
    FUZZ_CHECK(base.path().isEmpty() && base.userInfo().isEmpty() && base.host() == location->host());
    const QUrl fetched = location->adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    FUZZ_CHECK(fetched.host() == location->host() && fetched.userInfo().isEmpty());
    checkRouterUrl(location->path());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::application();
    const QByteArray bytes = fuzzing::bytes(data, size);
    checkLocation(bytes);

    const UpstreamAnswers::Description description = UpstreamAnswers::description(bytes);
    checkRouterUrl(description.controlPath);
    checkRouterUrl(description.eventPath);

    const std::optional<QHostAddress> external = UpstreamAnswers::externalAddress(bytes);
    if (external)
        FUZZ_CHECK(external->isNull() || external->protocol() == QAbstractSocket::IPv4Protocol);

    const std::optional<PortMappingEntry> entry = UpstreamAnswers::portMapping(bytes, kNow);
    if (entry) {
        FUZZ_CHECK(entry->protocol == UPnP::kProtocolTcp || entry->protocol == UPnP::kProtocolUdp);
        FUZZ_CHECK(entry->expiry == 0 || entry->expiry >= kNow);
        FUZZ_CHECK(entry->internalClient.isNull() || entry->internalClient.protocol() == QAbstractSocket::IPv4Protocol);
    }
    UpstreamAnswers::faultCode(bytes);
    FUZZ_CHECK(UpstreamAnswers::renewalSeconds(bytes.left(64)) >= 1790);
    return 0;
}
