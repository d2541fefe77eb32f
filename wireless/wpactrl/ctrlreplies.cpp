// SPDX-License-Identifier: GPL-3.0-or-later
// CtrlReplies: reading the replies of the control interface into values.
#include "wireless/wpactrl/ctrlreplies.h"

#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"

namespace {

// Parses the whole text as a decimal int; any text that is not a number, such as "FAIL", gives no
// value instead of 0.
std::optional<int> number(const QByteArray &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The lines of a reply after a header line that must match.
std::optional<QByteArrayList> rowsAfter(const QByteArray &reply, const char *header)
{
    // Only one trailing '\n' is removed, so a header-only reply yields an empty row list, which is
    // a value; a missing or different first line yields none.
    const QByteArray body = CtrlReplies::trimmed(reply);
    QByteArrayList rows = body.split('\n');
    if (rows.isEmpty() || rows.first() != header)
        return std::nullopt;
    rows.removeFirst();
    return rows;
}

} // namespace

namespace CtrlReplies {

// Removes exactly one '\n', so "OK\n\n" stays "OK\n" and isOk() rejects it; a trailing '\r' is
// kept.
QByteArray trimmed(const QByteArray &reply)
{
    return reply.endsWith('\n') ? reply.left(reply.size() - 1) : reply;
}

bool isOk(const QByteArray &reply)
{
    return trimmed(reply) == CtrlProtocol::kOk;
}

bool isPong(const QByteArray &reply)
{
    return trimmed(reply) == CtrlProtocol::kPong;
}

bool isFailure(const QByteArray &reply)
{
    const QByteArray text = trimmed(reply);
    // Matches "FAIL" and every "FAIL-<reason>" such as "FAIL-BUSY", but not a word like "FAILED"
    // that merely begins with FAIL.
    return text == CtrlProtocol::kFail || text.startsWith(QByteArray(CtrlProtocol::kFail) + '-');
}

bool isUnknownCommand(const QByteArray &reply)
{
    return trimmed(reply) == CtrlProtocol::kUnknownCommand;
}

std::optional<int> networkId(const QByteArray &reply)
{
    const std::optional<int> id = number(trimmed(reply));
    // Negative numbers are rejected too, so the result is always a usable id of 0 or more.
    return id && *id >= 0 ? id : std::nullopt;
}

QMap<QByteArray, QByteArray> keyValues(const QByteArray &reply)
{
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray &line : trimmed(reply).split('\n')) {
        // eq > 0 also skips lines that begin with '=', which would have an empty key; a repeated
        // key keeps its last value because insert() replaces.
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

std::optional<QList<NetworkRow>> networkList(const QByteArray &reply)
{
    const std::optional<QByteArrayList> rows = rowsAfter(reply, CtrlProtocol::kNetworkListHeader);
    if (!rows)
        return std::nullopt;
    QList<NetworkRow> networks;
    for (const QByteArray &row : *rows) {
        // A row looks like "0\tHome\tany\t[CURRENT]"; the flags column may be absent, so three
        // fields are enough.
        const QByteArrayList fields = row.split('\t');
        if (fields.size() < 3)
            continue;
        const std::optional<int> id = number(fields.at(0));
        const std::optional<QByteArray> ssid = SsidText::unescape(fields.at(1));
        // A row whose id is not a number or whose SSID has a broken escape is dropped, not kept
        // half-read.
        if (!id || !ssid)
            continue;
        NetworkRow network;
        network.id = *id;
        network.ssid = *ssid;
        network.bssid = fields.at(2);
        if (fields.size() > 3)
            network.flags = bracketedFlags(fields.at(3));
        networks.append(network);
    }
    return networks;
}

std::optional<QList<ScanRow>> scanResults(const QByteArray &reply)
{
    const std::optional<QByteArrayList> rows = rowsAfter(reply, CtrlProtocol::kScanResultsHeader);
    if (!rows)
        return std::nullopt;
    QList<ScanRow> results;
    for (const QByteArray &row : *rows) {
        const QByteArrayList fields = row.split('\t');
        // Columns are bssid, frequency, signal, flags, ssid; fewer than five means the row is
        // skipped.
        if (fields.size() < 5)
            continue;
        const std::optional<int> frequency = number(fields.at(1));
        const std::optional<int> signal = number(fields.at(2));
        // An escaped SSID holds no tab; should one come anyway, it stays part of the SSID.
        const std::optional<QByteArray> ssid = SsidText::unescape(fields.mid(4).join('\t'));
        if (!frequency || !signal || !ssid)
            continue;
        results.append({fields.at(0), *frequency, *signal, fields.at(3), *ssid});
    }
    return results;
}

QByteArrayList bracketedFlags(const QByteArray &flags)
{
    QByteArrayList words;
    int at = 0;
    while ((at = flags.indexOf('[', at)) >= 0) {
        const int end = flags.indexOf(']', at);
        // An unclosed '[' ends the scan, so "[A][B" gives only A; text outside brackets is
        // ignored.
        if (end < 0)
            break;
        words << flags.mid(at + 1, end - at - 1);
        at = end + 1;
    }
    return words;
}

QByteArrayList lines(const QByteArray &reply)
{
    QByteArrayList names;
    // Empty lines are dropped, so an empty reply gives an empty list.
    for (const QByteArray &line : trimmed(reply).split('\n'))
        if (!line.isEmpty())
            names << line;
    return names;
}

std::optional<DriverFlags> driverFlags(const QByteArray &reply)
{
    QByteArrayList rows = trimmed(reply).split('\n');
    const QByteArray first = rows.isEmpty() ? QByteArray() : rows.takeFirst();
    // The first line must be exactly 16 hex digits plus ':', 17 bytes; an empty reply fails here,
    // because its only line is empty.
    if (first.size() != 17 || !first.endsWith(':'))
        return std::nullopt;
    bool ok = false;
    DriverFlags flags;
    // Parsed in base 16, so "0000000000000010:" gives the mask 16.
    flags.mask = first.left(16).toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    for (const QByteArray &name : rows)
        if (!name.isEmpty())
            flags.names << name;
    return flags;
}

} // namespace CtrlReplies
