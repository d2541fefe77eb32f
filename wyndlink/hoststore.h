// SPDX-License-Identifier: GPL-3.0-or-later
// HostStore: where wpa_supplicant's sockets are, as the host's machine-wide settings say.
#pragma once

#include <optional>
#include <string>

// The machine-wide settings file of the host (an INI file that Qt's QSettings writes in its
// system scope: <first folder of $XDG_CONFIG_DIRS, else /etc/xdg>/Orrinsby/TarnwickSystem.conf)
// names wpa_supplicant's control directory under [wlan] controlDirectory. The library reads
// only that value, with the file's quoting and escapes; without the file or the value the
// directory is Debian's /run/wpa_supplicant.
namespace HostStore {

inline constexpr char kOrganisation[] = "Orrinsby";
inline constexpr char kApplication[] = "TarnwickSystem";
inline constexpr char kGroup[] = "wlan";
inline constexpr char kControlDirectoryKey[] = "controlDirectory";

// The settings file's path under the current environment.
std::string filePath();
// The control directory the file names, or the default.
std::string controlDirectory();

// The value of `key` in `[group]` of an INI text as QSettings writes it: a value may be
// made of quoted and unquoted parts, with the escapes \" \\ \a \b \f \n \r \t \v and
// \x<hex> (one UTF-16 code unit; the value is returned in UTF-8). No value when the key is
// not there, the value is a list (an unquoted comma) or its escapes make no valid text.
std::optional<std::string> iniValue(const std::string &text, const std::string &group, const std::string &key);

} // namespace HostStore
