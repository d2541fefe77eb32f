// SPDX-License-Identifier: GPL-3.0-or-later
// busybox httpd in a lab host: a download of random bytes and a page that names the caller.
#include "tests/lab/webserver.h"

#include "tests/lab/lab.h"
#include "tests/lab/scratchdir.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

// start() writes the download blob and two CGI scripts into the scratch folder's www tree and
// launches busybox httpd in the lab host on port 80 of the given address. It then checks readiness
// by fetching the peer page with curl from inside that same host. The peer script prints
// REMOTE_ADDR; the sha256 script hashes exactly CONTENT_LENGTH bytes of the request body.
const char *kPeerScript = R"(#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n%s\n' "$REMOTE_ADDR"
)";

// The body of a POST, counted and hashed as it arrived.
const char *kSha256Script = R"(#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
head -c "${CONTENT_LENGTH:-0}" | sha256sum | cut -d ' ' -f 1
)";

} // namespace

WebServer::WebServer(Lab &lab, const ScratchDir &dir)
    : m_lab(lab)
    , m_dir(dir)
{
}

bool WebServer::start(const QString &host, const QString &address, int blobSize)
{
    if (blobSize > 0) {
        // Only whole 32-bit words get random data. For a blobSize of 10, the first 8 bytes are
        // random and the last 2 stay zero. The hash is taken over the blob as it is written, so
        // blobSha() matches the file either way.
        QByteArray blob(blobSize, '\0');
        QRandomGenerator::global()->generate(reinterpret_cast<quint32 *>(blob.data()),
                                             reinterpret_cast<quint32 *>(blob.data()) + blob.size() / 4);
        m_blobSha = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex();
        if (!m_dir.write("www/blob", blob))
            return false;
    }
    if (!m_dir.write("www/cgi-bin/peer", kPeerScript, true)
        || !m_dir.write("www/cgi-bin/sha256", kSha256Script, true))
        return false;
    m_lab.start(host, {"busybox", "httpd", "-f", "-p", address + ":80", "-h", m_dir.path("www")});
    const QString local = address == QLatin1String("0.0.0.0") ? QStringLiteral("127.0.0.1") : address;
    const Lab::Result page = m_lab.run(host, {"curl", "-s", "--retry", "5", "--retry-connrefused", "--retry-delay",
                                              "1", "-o", "/dev/null", "-w", "%{http_code}",
                                              "http://" + local + "/cgi-bin/peer"});
    return page.out == "200";
}
