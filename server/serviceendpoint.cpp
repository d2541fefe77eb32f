// SPDX-License-Identifier: GPL-3.0-or-later
// Where the maker's service lives and the key that its answers are signed with.
#include "server/serviceendpoint.h"

#include <QFile>

// The resource file is compiled into this static library; its registration must be pulled
// in by name, outside any namespace.
static void initServerResources()
{
    Q_INIT_RESOURCE(serverresources);
}

ServiceEndpoint ServiceEndpoint::builtIn()
{
    initServerResources();
    ServiceEndpoint endpoint;
    endpoint.host = QStringLiteral(TARNWICK_SERVICE_HOST);
    QFile key(QStringLiteral(":/server/publickey.pem"));
    if (key.open(QIODevice::ReadOnly))
        endpoint.publicKeyPem = key.readAll();
    return endpoint;
}
