// SPDX-License-Identifier: GPL-3.0-or-later
// NetCommands: the iproute2 and nftables commands with which the simulator builds the air.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Every call runs one command to its end and reports whether it succeeded; what failed is
// written to standard error with the command, so a broken set-up is visible in test logs.
namespace NetCommands {

bool run(const QStringList &command, const QByteArray &input = QByteArray(), QByteArray *output = nullptr);
// `ip -n <netns> <args>`.
bool ip(const QString &netns, const QStringList &args);
bool namespaceExists(const QString &netns);
bool addNamespace(const QString &netns);
void deleteNamespace(const QString &netns);
// True when `ifname` exists in `netns`.
bool linkExists(const QString &netns, const QString &ifname);
// The MAC address of `ifname` in `netns` (lower case, colons), or empty.
QByteArray macAddress(const QString &netns, const QString &ifname);
// Loads an nftables ruleset text inside `netns`.
bool nft(const QString &netns, const QByteArray &ruleset);

} // namespace NetCommands
