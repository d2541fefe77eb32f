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
    QDomDocument document;
    document.setContent(bytes(name), true);
    return document;
}
