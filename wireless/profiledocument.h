// SPDX-License-Identifier: GPL-3.0-or-later
// ProfileDocument: the WLAN profile that asks the WLAN service to join or open one network.
#pragma once

#include <QString>

// Built from the template :/resources/wlan/profile.xml: the profile name, the SSID, the
// connection type (ESS, or IBSS for an ad hoc network), the authentication and encryption
// texts, and the key: none for "none" (the sharedKey element goes), the lower-case hex
// digits of the key's UTF-8 bytes as a networkKey for "WEP", the key itself as a passPhrase
// otherwise. Written out with an indentation of one space.
namespace ProfileDocument {

struct Network {
    QString profileName;
    QString ssid;
    bool adHoc = false;
    QString authentication;
    QString encryption;
    QString key;
};

// Empty when the template cannot be read.
QString build(const Network &network);

// "trnwick-" + SSID, and "trnwick-" + SSID + "-adhoc" for an ad hoc network.
QString profileName(const QString &ssid, bool adHoc);

} // namespace ProfileDocument
