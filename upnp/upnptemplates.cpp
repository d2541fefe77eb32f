// SPDX-License-Identifier: GPL-3.0-or-later
// UPnPTemplates: the description, control and event documents stored in the program's resources.
#include "upnp/upnptemplates.h"

#include <QFile>

QByteArray UPnPTemplates::bytes(const QString &name)
{
    QFile file(QStringLiteral(":/resources/upnp/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QDomDocument UPnPTemplates::document(const QString &name)
{
    // Our own documents: read as written, so that they are written out again without the
    // namespace declarations a namespace-aware reader would repeat on every element.
    QDomDocument document;
    document.setContent(bytes(name), false);
    return document;
}
