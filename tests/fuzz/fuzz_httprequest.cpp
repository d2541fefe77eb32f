// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds HttpRequest what a connection or the SSDP socket has received so far.
//
// Checks: a request without a whole head reads as the empty request; isComplete() holds
// exactly when the body is as long as Content-Length says; a request written out again by
// toByteArray() reads back the same (method, path, version, parameters, headers in order,
// body) whenever its head is plain ASCII, since the writer uses UTF-8 and the reader Latin-1.
#include "fuzzing.h"
#include "upnp/httprequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray buffer = fuzzing::bytes(data, size);
    const HttpRequest request(buffer);
    if (!buffer.contains("\r\n\r\n")) {
        FUZZ_CHECK(!request.hasHeaders() && request.method() == QLatin1String("GET") && request.path().isEmpty()
                   && request.body().isEmpty());
        return 0;
    }
    bool numeric = false;
    const int declared = request.header(QStringLiteral("content-length")).toInt(&numeric);
    FUZZ_CHECK(request.isComplete() == ((numeric ? declared : 0) == request.body().size()));
    FUZZ_CHECK(buffer.endsWith(request.body()));
    if (!fuzzing::plainHttpHead(buffer))
        return 0;
    const HttpRequest again(request.toByteArray());
    FUZZ_CHECK(again.method() == request.method() && again.path() == request.path()
               && again.version() == request.version());
    FUZZ_CHECK(again.parameters() == request.parameters());
    FUZZ_CHECK(again.headers() == request.headers() && again.body() == request.body());
    FUZZ_CHECK(again.isComplete() == request.isComplete());
    return 0;
}
