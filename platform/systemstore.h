// SPDX-License-Identifier: GPL-3.0-or-later
// SystemStore: the machine-wide settings of the WLAN layer, the hosted network and Wi-Fi Direct.
#pragma once

#include <QSettings>
#include <memory>

// One settings file for the whole machine (Qt's system scope: the first folder of
// $XDG_CONFIG_DIRS, else /etc/xdg, then Orrinsby/TarnwickSystem.conf). Its name is not the
// per-user store's, whose reads would otherwise fall back to it. It holds what the WLAN
// service keeps on the host the program was first written for: where wpa_supplicant's
// sockets are, the hosted network's persisted settings, and the saved "StandaloneDhcpAddress"
// value. The program and its WLAN library read it, and so does the host network layer (it
// describes Wi-Fi Direct radios by what wpa_supplicant's directory holds); the Wi-Fi Direct
// library reads the control directory from the same file with a reader of its own
// (wyndlink/hoststore.h). The folder must be writable by the users who run the program
// (the package makes it group-writable for netdev). Tests place their own with
// XDG_CONFIG_DIRS.
namespace SystemStore {

inline constexpr char kOrganisation[] = "Orrinsby";
inline constexpr char kApplication[] = "TarnwickSystem";

// Where wpa_supplicant's per-interface sockets are (default: Debian's /run/wpa_supplicant).
inline constexpr char kControlDirectory[] = "wlan/controlDirectory";
inline constexpr char kDefaultControlDirectory[] = "/run/wpa_supplicant";
// A global socket on which virtual interfaces can be made; empty: the WLAN library starts a
// wpa_supplicant of its own with one when the hosted network first starts.
inline constexpr char kGlobalSocket[] = "wlan/globalControlSocket";
// The wpa_supplicant that the WLAN library starts (default /usr/sbin/wpa_supplicant).
inline constexpr char kSupplicantProgram[] = "wlan/supplicantProgram";

// The hosted network's persisted settings.
inline constexpr char kHostedEnabled[] = "hostedNetwork/enabled";
inline constexpr char kHostedSsid[] = "hostedNetwork/ssid";           // bytes
inline constexpr char kHostedMaxPeers[] = "hostedNetwork/maxPeers";
inline constexpr char kHostedKey[] = "hostedNetwork/key";             // bytes, no terminating zero
inline constexpr char kHostedKeyIsPassphrase[] = "hostedNetwork/keyIsPassphrase";
// While a hosted network runs: its access point interface, the directory of that
// interface's socket and the global socket it was made through, so that any program on the
// machine sees it running and can stop it (the WLAN service's state is machine-wide).
inline constexpr char kHostedActiveInterface[] = "hostedNetwork/activeInterface";
inline constexpr char kHostedActiveDirectory[] = "hostedNetwork/activeControlDirectory";
inline constexpr char kHostedActiveGlobalSocket[] = "hostedNetwork/activeGlobalSocket";

// The address the host's own connection sharing would give its hotspot, kept away while the
// hosted network runs and written back when it stops.
inline constexpr char kStandaloneDhcpAddress[] = "SharedAccess/StandaloneDhcpAddress";

inline std::unique_ptr<QSettings> open()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope, QLatin1String(kOrganisation),
                                       QLatin1String(kApplication));
}

inline QString controlDirectory()
{
    return open()->value(QLatin1String(kControlDirectory), QLatin1String(kDefaultControlDirectory)).toString();
}

} // namespace SystemStore
