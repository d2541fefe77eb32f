// SPDX-License-Identifier: GPL-3.0-or-later
// ServiceSettings: the WLAN service's side of the machine-wide store.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Reads on every call, so that a change of the store takes effect without a restart; every
// setter writes only what differs from the stored value, and reports whether the store
// took it.
class ServiceSettings
{
public:
    struct Hosted {
        bool enabled = false;
        bool configured = false; // SSID and peer limit were ever set
        QByteArray ssid;
        quint32 maxPeers = 0;
        bool hasKey = false;
        QByteArray key;          // without terminating zero
        bool keyIsPassphrase = true;
    };

    static constexpr quint32 kDefaultMaxPeers = 100;
    static constexpr char kDefaultSsid[] = "Tarnwick";

    QString controlDirectory() const;
    QString globalSocket() const;
    QString supplicantProgram() const;

    Hosted hosted() const;
    bool setHostedEnabled(bool enabled);
    bool setHostedConnection(const QByteArray &ssid, quint32 maxPeers);
    bool setHostedKey(const QByteArray &key, bool isPassphrase);

    // The running hosted network, whoever started it.
    struct Running {
        QByteArray interfaceName;
        QString controlDirectory;
        QString globalSocket;
        bool isSet() const { return !interfaceName.isEmpty(); }
        bool operator==(const Running &other) const
        {
            return interfaceName == other.interfaceName && controlDirectory == other.controlDirectory
                && globalSocket == other.globalSocket;
        }
    };
    Running running() const;
    bool setRunning(const Running &running);
    // Forgets the running hosted network only when it is still `running`.
    void clearRunning(const Running &running);
};
