// SPDX-License-Identifier: GPL-3.0-or-later
// Where the maker's service lives and the key that its answers are signed with.
#pragma once

#include <QByteArray>
#include <QString>

// Both values are build settings (TARNWICK_SERVICE_HOST and TARNWICK_SERVICE_PUBLIC_KEY in
// CMake); builtIn() gives them as built into this program. The key is the PEM "PUBLIC KEY"
// block of the service's RSA key, compiled into the resources as ":/server/publickey.pem".
struct ServiceEndpoint {
    QString host;            // host name, optionally with ":port"
    QByteArray publicKeyPem; // empty when the resource cannot be read

    static ServiceEndpoint builtIn();
};
