// SPDX-License-Identifier: GPL-3.0-or-later
// Utf16Text: the callers' zero-terminated UTF-16 texts as UTF-8, and the checks the group needs.
#pragma once

#include "wyndlink/wyndlinkapi.h"

#include <optional>
#include <string>

namespace Utf16Text {

// The UTF-8 form of a zero-terminated UTF-16 text; a null pointer is the empty text. No
// value when the text holds an unpaired surrogate.
std::optional<std::string> toUtf8(const WyndlinkChar *text);
// The UTF-16 form of ASCII text, zero-terminated by the string itself.
std::u16string fromAscii(const std::string &text);

// An SSID has 1 to 32 bytes.
bool isValidSsid(const std::string &bytes);
// A WPA passphrase has 8 to 63 bytes, none of them a control character (the daemon reads it
// from a text command line).
bool isValidPassphrase(const std::string &bytes);

} // namespace Utf16Text
