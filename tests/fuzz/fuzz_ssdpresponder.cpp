// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the gateway's SSDP responder (SSDPServer::answers, no socket) one datagram as it
// arrives on UDP port 1900 of the private interface.
//
// Checks: only an M-SEARCH is answered, with one datagram for a known search target and one
// per target for ssdp:all; every answer reads back as a 200 response whose ST is a known
// target (the one asked for, unless all were), whose USN is the device's UDN and that
// target, and whose LOCATION is the gateway's own description; nothing of the request other
// than a known target reaches an answer.
#include "fuzzing.h"
#include "upnp/httpresponse.h"
#include "upnp/ssdpserver.h"
#include "upnp/upnpprotocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzzing::application();
    static SSDPServer *responder = [] {
        auto *server = new SSDPServer;
        server->setAddress(QHostAddress(QStringLiteral("192.168.51.1")));
        server->setPort(5431);
        return server;
    }();
    const HttpRequest request(fuzzing::bytes(data, size));
    const QList<QByteArray> answers = responder->answers(request);
    const QString target = request.header(QStringLiteral("st"));
    if (request.method() != QLatin1String("M-SEARCH")) {
        FUZZ_CHECK(answers.isEmpty());
        return 0;
    }
    const bool all = target == QLatin1String(UPnP::kSsdpAll);
    const int expected = all ? responder->searchTargets().size() : responder->searchTargets().contains(target) ? 1 : 0;
    FUZZ_CHECK(answers.size() == expected);
    for (const QByteArray &bytes : answers) {
        const HttpResponse answer(bytes);
        FUZZ_CHECK(answer.statusCode() == 200 && answer.body().isEmpty());
        const QString st = answer.header(QStringLiteral("st"));
        FUZZ_CHECK(responder->searchTargets().contains(st) && (all || st == target));
        FUZZ_CHECK(answer.header(QStringLiteral("usn")) == QLatin1String(UPnP::kDeviceUdn) + QLatin1String("::") + st);
        FUZZ_CHECK(answer.header(QStringLiteral("location")) == QLatin1String("http://192.168.51.1:5431/desc/root"));
        FUZZ_CHECK(bytes.size() < 512);
    }
    return 0;
}
