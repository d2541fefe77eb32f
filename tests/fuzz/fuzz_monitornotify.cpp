// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the upstream client's event monitor (UPnPMonitor, not listening) one request as its
// connection hands it over: the router's NOTIFY with an event property set, or anything else.
//
// Checks: every request is answered 200 with "Connection: close", the server's name and no
// body, and changed() follows it once; a body that does not read as XML leaves the values as
// they were; a second request without those properties keeps them, and the same body read
// again gives the same values.
#include "fuzzing.h"
#include "upnp/upnpmonitor.h"
#include "upnp/upnpprotocol.h"
#include "upnp/upnpxml.h"

namespace {

void notify(UPnPMonitor &monitor, const HttpRequest &request)
{
    HttpResponse response(200, QStringLiteral("OK"));
    monitor.processResponse(request, &response, QHostAddress(QStringLiteral("203.0.113.1")));
    FUZZ_CHECK(response.statusCode() == 200 && response.body().isEmpty());
    FUZZ_CHECK(response.header(QStringLiteral("Connection")) == QLatin1String("close"));
    FUZZ_CHECK(response.header(QStringLiteral("Server")) == QLatin1String(UPnP::kProductToken));
}

bool same(const UPnPMonitor::Values &a, const UPnPMonitor::Values &b)
{
    return a.externalIPAddress == b.externalIPAddress && a.portMappingNumberOfEntries == b.portMappingNumberOfEntries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::application();
    const HttpRequest request(fuzzing::bytes(data, size));
    UPnPMonitor monitor;
    int changes = 0;
    QObject::connect(&monitor, &UPnPMonitor::changed, [&changes] { ++changes; });
    notify(monitor, request);
    FUZZ_CHECK(changes == 1);
    const UPnPMonitor::Values values = monitor.values();
    if (UPnPXml::parse(request.body()).isNull())
        FUZZ_CHECK(same(values, UPnPMonitor::Values()));

    HttpRequest empty(QStringLiteral("NOTIFY"), QString::fromLatin1(UPnP::kCallbackPath));
    empty.setBody("<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
                  "<e:property><ConnectionStatus>Connected</ConnectionStatus></e:property></e:propertyset>");
    notify(monitor, empty);
    FUZZ_CHECK(changes == 2 && same(monitor.values(), values));
    notify(monitor, request);
    FUZZ_CHECK(same(monitor.values(), values));
    return 0;
}
