// SPDX-License-Identifier: GPL-3.0-or-later
// Keys and defaults of group "networkSettings": how the program reaches the maker's server.
#pragma once

#include "spot/optionkeys.h"

// The facade's NetworkSettings object, the proxy factory and the server client each read
// these keys with a store handle of their own, so all of them share these records.
namespace NetworkSettingsKeys {

inline constexpr BoolSetting secureConnectionEnabled{"networkSettings/secureConnectionEnabled", true};
// "auto" (system proxy), "http", "socks5"; anything else means no proxy. Compared exactly.
inline constexpr StringSetting proxyMode{"networkSettings/proxyMode", "auto"};
inline constexpr StringSetting httpProxyHost{"networkSettings/httpProxyHost", ""};
inline constexpr PortSetting httpProxyPort{"networkSettings/httpProxyPort", 3128};
inline constexpr StringSetting socks5ProxyHost{"networkSettings/socks5ProxyHost", ""};
inline constexpr PortSetting socks5ProxyPort{"networkSettings/socks5ProxyPort", 1080};
inline constexpr StringSetting proxyUsername{"networkSettings/proxyUsername", ""};
inline constexpr StringSetting proxyPassword{"networkSettings/proxyPassword", ""};

} // namespace NetworkSettingsKeys
