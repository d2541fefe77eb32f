// SPDX-License-Identifier: GPL-3.0-or-later
// Report: one call of a callback that the library's thread owes its caller.
#pragma once

#include "wyndlink/wyndlinkapi.h"

#include <cstdint>
#include <string>

// A status change (status and detail, as the status callback takes them) or a device that
// joined (its MAC address, for the connection callback's identifier).
struct Report {
    enum class Kind { Status, Connection };

    Kind kind = Kind::Status;
    std::uint8_t status = 0;
    std::int32_t detail = 0;
    std::string mac;

    static Report statusChange(std::uint8_t status, std::int32_t detail = 0)
    {
        return {Kind::Status, status, detail, {}};
    }
    static Report connection(const std::string &mac) { return {Kind::Connection, 0, 0, mac}; }

    bool operator==(const Report &other) const
    {
        return kind == other.kind && status == other.status && detail == other.detail && mac == other.mac;
    }
};
