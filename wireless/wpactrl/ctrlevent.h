// SPDX-License-Identifier: GPL-3.0-or-later
// CtrlEvent: one unsolicited message of the control interface, and the events read from it.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>
#include <optional>

// An event message is "<level>TEXT" on an interface's socket and "IFNAME=<name> <level>TEXT"
// on the global socket. The text's first word names the event; the rest are arguments,
// most of them key=value words whose value may be quoted with escapes (ssid="a b").
struct CtrlEvent {
    QByteArray interfaceName; // from the IFNAME= prefix; empty on an interface's socket
    int level = -1;
    QByteArray text;          // everything after the level

    // Whether a datagram is an event message rather than a reply.
    static bool isEvent(const QByteArray &message);
    static std::optional<CtrlEvent> parse(const QByteArray &message);

    QByteArray name() const;
    // The words after the name, quoted values kept whole.
    QByteArrayList arguments() const;
    // The key=value arguments, quoted values unescaped.
    QMap<QByteArray, QByteArray> fields() const;
    // Writes the message as the daemon sends it, with the global socket's prefix when
    // interfaceName is set.
    QByteArray message() const;
};

// "CTRL-EVENT-CONNECTED - Connection to <bssid> completed [id=<n> id_str=<s>]", where
// "completed" may be followed by "(auth)" or "(reauth)" and the bracket may be missing.
struct ConnectedEvent {
    QByteArray bssid;
    int id = -1;       // -1 when the message names none
    QByteArray idStr;
    static std::optional<ConnectedEvent> parse(const CtrlEvent &event);
};

// "CTRL-EVENT-DISCONNECTED bssid=<bssid> reason=<n> [locally_generated=1]".
struct DisconnectedEvent {
    QByteArray bssid;
    int reason = 0;
    bool locallyGenerated = false;
    static std::optional<DisconnectedEvent> parse(const CtrlEvent &event);
};

// "CTRL-EVENT-SSID-TEMP-DISABLED id=<n> ssid="<escaped>" auth_failures=<n> duration=<s>
// reason=<WORD>".
struct TempDisabledEvent {
    int id = -1;
    QByteArray ssid;
    QByteArray reason;
    static std::optional<TempDisabledEvent> parse(const CtrlEvent &event);
};

// "AP-STA-CONNECTED <mac> ...", "AP-STA-DISCONNECTED <mac> ...",
// "AP-STA-POSSIBLE-PSK-MISMATCH <mac>".
struct StationEvent {
    QByteArray mac;
    static std::optional<StationEvent> parse(const CtrlEvent &event);
};

// The common form of a MAC address in messages: six lower-case hex pairs with colons.
bool isMacText(const QByteArray &text);
