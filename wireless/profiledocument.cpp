// SPDX-License-Identifier: GPL-3.0-or-later
// ProfileDocument: filling the profile template.
#include "wireless/profiledocument.h"

#include <QDomDocument>
#include <QFile>

// The template lives in this library's resources; a static library must register them.
static void initWlanResources()
{
    // Q_INIT_RESOURCE registers the resource collection named wlan, so the template path resolves
    // even when this code is linked as a static library; build() calls this before each read of
    // the template.
    Q_INIT_RESOURCE(wlan);
}

namespace {

const QString kTemplate = QStringLiteral(":/resources/wlan/profile.xml");
const QString kPrefix = QStringLiteral("trnwick-");

// The element at a slash-separated path below the root.
QDomElement element(const QDomDocument &document, const QString &path)
{
    // Each path segment steps down to the first child element of that name. A missing segment
    // gives a null element, and every later step stays null, so the whole result is null.
    QDomElement at = document.documentElement();
    for (const QString &name : path.split(QLatin1Char('/')))
        at = at.firstChildElement(name);
    return at;
}

void setText(const QDomDocument &document, const QString &path, const QString &text)
{
    QDomElement target = element(document, path);
    // All existing children are removed first, so the element ends up holding exactly one text
    // node, whatever the template had there.
    while (target.hasChildNodes())
        target.removeChild(target.firstChild());
    target.appendChild(target.ownerDocument().createTextNode(text));
}

} // namespace

namespace ProfileDocument {

QString profileName(const QString &ssid, bool adHoc)
{
    // For example, ssid "Home" with adHoc true gives "trnwick-Home-adhoc", and with adHoc false
    // gives "trnwick-Home".
    return kPrefix + ssid + (adHoc ? QStringLiteral("-adhoc") : QString());
}

QString build(const Network &network)
{
    initWlanResources();
    QFile file(kTemplate);
    QDomDocument document;
    // If the resource is missing or its XML fails to parse, the result is an empty string.
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return QString();
    setText(document, QStringLiteral("name"), network.profileName);
    setText(document, QStringLiteral("SSIDConfig/SSID/name"), network.ssid);
    setText(document, QStringLiteral("connectionType"), network.adHoc ? QStringLiteral("IBSS") : QStringLiteral("ESS"));
    setText(document, QStringLiteral("MSM/security/authEncryption/authentication"), network.authentication);
    setText(document, QStringLiteral("MSM/security/authEncryption/encryption"), network.encryption);
    // For "none", the whole sharedKey element is removed from its parent. For "WEP", the key's
    // UTF-8 bytes become lower-case hex: "ab" is bytes 61 62, which gives "6162".
    if (network.encryption == QLatin1String("none")) {
        QDomElement sharedKey = element(document, QStringLiteral("MSM/security/sharedKey"));
        sharedKey.parentNode().removeChild(sharedKey);
    } else if (network.encryption == QLatin1String("WEP")) {
        setText(document, QStringLiteral("MSM/security/sharedKey/keyType"), QStringLiteral("networkKey"));
        setText(document, QStringLiteral("MSM/security/sharedKey/keyMaterial"),
                QString::fromLatin1(network.key.toUtf8().toHex()));
    } else {
        setText(document, QStringLiteral("MSM/security/sharedKey/keyType"), QStringLiteral("passPhrase"));
        setText(document, QStringLiteral("MSM/security/sharedKey/keyMaterial"), network.key);
    }
    return document.toString(1);
}

} // namespace ProfileDocument
