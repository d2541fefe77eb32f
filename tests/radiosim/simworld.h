// SPDX-License-Identifier: GPL-3.0-or-later
// SimWorld: the whole simulation: the air, the daemons, and the commands that change them.
#pragma once

#include "tests/radiosim/air.h"
#include "tests/radiosim/simdaemon.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// Built from descriptions of the form "key=value,key=value" (values percent-encoded where
// they hold a comma or a space; "p2p" gives the radio a P2P device, see simdaemon.h):
//   daemon  name=<id>,netns=<namespace>,ctrl=<directory>[,global=<socket path>]
//   radio   daemon=<id>,ifname=<name>[,caps=ap+ibss+p2p][,mac=<mac>]
//   network ssid=<ssid>,security=open|wep|wpa|wpa2[,key=<key>][,signal=<dBm>][,frequency=<MHz>]
//           ,uplink=<namespace>:<ifname>[,hidden=1]
// While it runs, one command a line changes it ("show <ssid>", "hide <ssid>", "add-radio
// <words>", "remove-radio <daemon> <ifname>", "radio-off <daemon> <ifname>", "radio-on
// <daemon> <ifname>", "add-network <words>"); each is answered with "ok" or "error <reason>".
class SimWorld : public QObject
{
    Q_OBJECT
public:
    explicit SimWorld(const QString &airNamespace, QObject *parent = nullptr);
    ~SimWorld() override;

    // Makes the air; false (with the reason) when that fails.
    bool create(QString *error);
    bool addDaemon(const QString &words, QString *error);
    bool addRadio(const QString &words, QString *error);
    bool addNetwork(const QString &words, QString *error);
    // One command line; the answer to print.
    QByteArray command(const QByteArray &line);
    // Stops every daemon and removes the air.
    void destroy();

    static QMap<QString, QString> parseWords(const QString &words);

private:
    SimDaemon *daemon(const QString &name) const;
    bool setVisible(const QByteArray &ssid, bool visible);

    Air m_air;
    std::vector<std::unique_ptr<SimDaemon>> m_daemons;
};
