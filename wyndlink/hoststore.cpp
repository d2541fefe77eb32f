// SPDX-License-Identifier: GPL-3.0-or-later
// HostStore: reading the control directory from the machine-wide settings file.
#include "wyndlink/hoststore.h"

#include "wyndlink/p2pprotocol.h"
#include "wyndlink/utf16text.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// One escape after the backslash at `at`, as UTF-16 code units; the index after it. \x
// names one code unit in up to four hex digits (the writer escapes a hex digit that
// follows, and writes a character beyond the first plane as two surrogates).
std::size_t unescape(const std::string &text, std::size_t at, std::u16string *out)
{
    const char c = at + 1 < text.size() ? text[at + 1] : '\\';
    static const std::string simple = "abfnrtv";
    static const std::string meaning = "\a\b\f\n\r\t\v";
    if (c == 'x') {
        std::size_t end = at + 2;
        while (end < text.size() && end < at + 6 && std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > at + 2)
            out->push_back(char16_t(std::stoul(text.substr(at + 2, end - at - 2), nullptr, 16)));
        return end;
    }
    const std::size_t known = simple.find(c);
    out->push_back(char16_t(static_cast<unsigned char>(known == std::string::npos ? c : meaning[known])));
    return at + 2;
}

// A value of quoted and unquoted parts; no value for a list or a broken escape.
std::optional<std::string> readValue(const std::string &raw)
{
    std::u16string units;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
            ++i;
        } else if (c == '\\') {
            i = unescape(raw, i, &units);
        } else if (c == ',' && !quoted) {
            return std::nullopt;
        } else {
            units.push_back(char16_t(static_cast<unsigned char>(c)));
            ++i;
        }
    }
    if (units.find(u'\0') != std::u16string::npos)
        return std::nullopt;
    return Utf16Text::toUtf8(reinterpret_cast<const WyndlinkChar *>(units.c_str()));
}

} // namespace

namespace HostStore {

std::string filePath()
{
    std::string folder = "/etc/xdg";
    if (const char *dirs = std::getenv("XDG_CONFIG_DIRS"); dirs && *dirs) {
        const std::string list(dirs);
        const std::string first = list.substr(0, list.find(':'));
        if (!first.empty())
            folder = first;
    }
    return folder + '/' + kOrganisation + '/' + kApplication + ".conf";
}

std::optional<std::string> iniValue(const std::string &text, const std::string &group, const std::string &key)
{
    std::istringstream lines(text);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        const std::string item = trimmed(line);
        if (item.empty() || item[0] == ';' || item[0] == '#')
            continue;
        if (item.front() == '[' && item.back() == ']') {
            current = item.substr(1, item.size() - 2);
            continue;
        }
        const std::size_t equals = item.find('=');
        if (current != group || equals == std::string::npos || trimmed(item.substr(0, equals)) != key)
            continue;
        return readValue(trimmed(item.substr(equals + 1)));
    }
    return std::nullopt;
}

std::string controlDirectory()
{
    std::ifstream file(filePath());
    std::ostringstream text;
    if (file)
        text << file.rdbuf();
    const std::optional<std::string> value = iniValue(text.str(), kGroup, kControlDirectoryKey);
    return value && !value->empty() ? *value : std::string(P2pProtocol::kDefaultControlDirectory);
}

} // namespace HostStore
