// SPDX-License-Identifier: GPL-3.0-or-later
// NetworkBlock: one configured network of a simulated interface, checked as the daemon checks it.
#pragma once

#include <QByteArray>
#include <QMap>
#include <optional>

// The fields a network block knows, with the daemon's checks on SET_NETWORK and its forms
// on GET_NETWORK: an unknown field or a value out of form fails; a field never set reads
// as its default, or fails when it has none; secrets read as "*". The SSID is kept as
// bytes, the rest as the text that was set.
class NetworkBlock
{
public:
    explicit NetworkBlock(int id);

    int id() const { return m_id; }
    bool set(const QByteArray &field, const QByteArray &value);
    std::optional<QByteArray> get(const QByteArray &field) const;

    QByteArray ssid() const { return m_ssid; }
    bool hasSsid() const { return m_hasSsid; }
    int mode() const;
    int frequency() const;
    bool disabled() const;
    void setDisabled(bool disabled);
    int priority() const;
    // The words of a list-valued field (key_mgmt, proto, pairwise, group), default included.
    QByteArrayList words(const QByteArray &field) const;
    // The PSK field as set: a quoted passphrase or 64 hex digits; empty when unset.
    QByteArray pskValue() const { return m_values.value("psk"); }
    // The WEP key of the transmit index as bytes; empty when unset.
    QByteArray wepKey() const;
    QByteArray idStr() const;
    // The access point this network is tied to (lower case); empty: any.
    QByteArray bssid() const { return m_values.value("bssid").toLower(); }

private:
    int m_id;
    QByteArray m_ssid;
    bool m_hasSsid = false;
    QMap<QByteArray, QByteArray> m_values;
};
