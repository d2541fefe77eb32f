// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds HttpResponse what the upstream client's SSDP socket or a connection has received.
//
// Checks: a response without a whole head reads as 200 "OK" without headers; isComplete()
// holds exactly when the body is as long as Content-Length says; a response written out
// again by toByteArray() reads back the same (version, status code, reason phrase, headers,
// body) whenever its head is plain ASCII.
#include "fuzzing.h"
#include "upnp/httpresponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray buffer = fuzzing::bytes(data, size);
    const HttpResponse response(buffer);
    if (!buffer.contains("\r\n\r\n")) {
        FUZZ_CHECK(!response.hasHeaders() && response.statusCode() == 200 && response.body().isEmpty());
        return 0;
    }
    bool numeric = false;
    const int declared = response.header(QStringLiteral("content-length")).toInt(&numeric);
    FUZZ_CHECK(response.isComplete() == ((numeric ? declared : 0) == response.body().size()));
    FUZZ_CHECK(buffer.endsWith(response.body()));
    if (!fuzzing::plainHttpHead(buffer))
        return 0;
    const HttpResponse again(response.toByteArray());
    FUZZ_CHECK(again.version() == response.version() && again.statusCode() == response.statusCode()
               && again.reasonPhrase() == response.reasonPhrase());
    FUZZ_CHECK(again.headers() == response.headers() && again.body() == response.body());
    return 0;
}
