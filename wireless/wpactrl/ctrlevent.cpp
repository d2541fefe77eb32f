// SPDX-License-Identifier: GPL-3.0-or-later
// CtrlEvent: reading and writing the control interface's event messages.
#include "wireless/wpactrl/ctrlevent.h"

#include "wireless/wpactrl/ctrlprotocol.h"
#include "wireless/wpactrl/ssidtext.h"

namespace {

// "<3>TEXT": the level and where the text starts; no value without a well-formed level.
std::optional<std::pair<int, int>> levelOf(const QByteArray &message, int from)
{
    // At least three bytes must follow from, and '>' must be at from+2 or later, so at least one
    // digit sits between the brackets. For example, "<3>X" from 0 gives level 3 with text at 3,
    // while "<>X" fails.
    if (message.size() < from + 3 || message.at(from) != '<')
        return std::nullopt;
    const int close = message.indexOf('>', from);
    if (close < from + 2)
        return std::nullopt;
    bool ok = false;
    const int level = message.mid(from + 1, close - from - 1).toInt(&ok);
    if (!ok || level < 0)
        return std::nullopt;
    return std::pair{level, close + 1};
}

// Empty or non-numeric text gives no value, so a missing field (value "") is rejected by the
// callers.
std::optional<int> number(const QByteArray &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

bool CtrlEvent::isEvent(const QByteArray &message)
{
    return parse(message).has_value();
}

std::optional<CtrlEvent> CtrlEvent::parse(const QByteArray &message)
{
    CtrlEvent event;
    int from = 0;
    // On the global socket the name lies between the prefix and the first space. For example,
    // "IFNAME=wlan0 <3>..." yields wlan0, and the level is read from index 13.
    if (message.startsWith(CtrlProtocol::kInterfacePrefix)) {
        const int space = message.indexOf(' ');
        if (space < 0)
            return std::nullopt;
        event.interfaceName = message.mid(int(sizeof CtrlProtocol::kInterfacePrefix) - 1,
                                          space - int(sizeof CtrlProtocol::kInterfacePrefix) + 1);
        from = space + 1;
    }
    const auto level = levelOf(message, from);
    if (!level)
        return std::nullopt;
    event.level = level->first;
    event.text = message.mid(level->second);
    // A trailing newline is chopped so that name() and the last argument do not carry it.
    if (event.text.endsWith('\n'))
        event.text.chop(1);
    return event;
}

QByteArray CtrlEvent::name() const
{
    const int space = text.indexOf(' ');
    return space < 0 ? text : text.left(space);
}

// Words are split on spaces outside quotes, and runs of spaces yield no empty words. The quotes
// are kept. Inside quotes a backslash keeps itself and the next byte, so an escaped quote does not
// end the value. For example, `X ssid="a b" id=1` gives `ssid="a b"` and `id=1`.
QByteArrayList CtrlEvent::arguments() const
{
    QByteArrayList words;
    QByteArray word;
    bool quoted = false;
    const int start = text.indexOf(' ');
    if (start < 0)
        return words;
    for (int i = start + 1; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\\' && quoted && i + 1 < text.size()) {
            word += c;
            word += text.at(++i);
        } else if (c == '"') {
            quoted = !quoted;
            word += c;
        } else if (c == ' ' && !quoted) {
            if (!word.isEmpty())
                words << word;
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

QMap<QByteArray, QByteArray> CtrlEvent::fields() const
{
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray &word : arguments()) {
        const int eq = word.indexOf('=');
        // Words without '=' or starting with '=' are skipped. A repeated key keeps its last value,
        // and a quoted value that fails to unescape becomes empty.
        if (eq <= 0)
            continue;
        QByteArray value = word.mid(eq + 1);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = SsidText::unescape(value.mid(1, value.size() - 2)).value_or(QByteArray());
        values.insert(word.left(eq), value);
    }
    return values;
}

QByteArray CtrlEvent::message() const
{
    // This is the inverse of parse, except that a chopped newline is not restored.
    const QByteArray body = '<' + QByteArray::number(level) + '>' + text;
    return interfaceName.isEmpty() ? body : CtrlProtocol::kInterfacePrefix + interfaceName + ' ' + body;
}

std::optional<ConnectedEvent> ConnectedEvent::parse(const CtrlEvent &event)
{
    if (event.name() != CtrlProtocol::kEventConnected)
        return std::nullopt;
    // The text must start exactly with this lead. The next word must be a MAC, and what follows
    // must begin with "completed". A missing bracket leaves id at -1 and idStr empty, and a
    // non-numeric id also becomes -1.
    static const QByteArray lead = QByteArray(CtrlProtocol::kEventConnected) + " - Connection to ";
    if (!event.text.startsWith(lead))
        return std::nullopt;
    const QByteArray rest = event.text.mid(lead.size());
    const int space = rest.indexOf(' ');
    ConnectedEvent connected;
    connected.bssid = space < 0 ? rest : rest.left(space);
    if (!isMacText(connected.bssid))
        return std::nullopt;
    const QByteArray tail = space < 0 ? QByteArray() : rest.mid(space + 1);
    if (!tail.startsWith("completed"))
        return std::nullopt;
    const int open = tail.indexOf('[');
    const int close = tail.lastIndexOf(']');
    if (open >= 0 && close > open) {
        for (const QByteArray &word : tail.mid(open + 1, close - open - 1).split(' ')) {
            if (word.startsWith("id="))
                connected.id = number(word.mid(3)).value_or(-1);
            else if (word.startsWith("id_str="))
                connected.idStr = word.mid(7);
        }
    }
    return connected;
}

std::optional<DisconnectedEvent> DisconnectedEvent::parse(const CtrlEvent &event)
{
    if (event.name() != CtrlProtocol::kEventDisconnected)
        return std::nullopt;
    const QMap<QByteArray, QByteArray> fields = event.fields();
    DisconnectedEvent disconnected;
    disconnected.bssid = fields.value("bssid");
    // reason is required; bssid may be missing and is then empty.
    const std::optional<int> reason = number(fields.value("reason"));
    if (!reason)
        return std::nullopt;
    disconnected.reason = *reason;
    disconnected.locallyGenerated = fields.value("locally_generated") == "1";
    return disconnected;
}

std::optional<TempDisabledEvent> TempDisabledEvent::parse(const CtrlEvent &event)
{
    if (event.name() != CtrlProtocol::kEventSsidTempDisabled)
        return std::nullopt;
    const QMap<QByteArray, QByteArray> fields = event.fields();
    // id is required; a missing ssid or reason becomes empty.
    const std::optional<int> id = number(fields.value("id"));
    if (!id)
        return std::nullopt;
    return TempDisabledEvent{*id, fields.value("ssid"), fields.value("reason")};
}

std::optional<StationEvent> StationEvent::parse(const CtrlEvent &event)
{
    const QByteArray name = event.name();
    if (name != CtrlProtocol::kEventStationConnected && name != CtrlProtocol::kEventStationDisconnected
        && name != CtrlProtocol::kEventPskMismatch)
        return std::nullopt;
    const QByteArrayList words = event.arguments();
    // The first argument must be a MAC; any further words are ignored.
    if (words.isEmpty() || !isMacText(words.first()))
        return std::nullopt;
    return StationEvent{words.first()};
}

bool isMacText(const QByteArray &text)
{
    if (text.size() != 17)
        return false;
    // Positions 2, 5, 8, 11 and 14 must be colons, and the others hex digits of either case, so
    // "00:1a:2B:3c:4d:5e" passes.
    for (int i = 0; i < 17; ++i) {
        const char c = text.at(i);
        const bool colon = i % 3 == 2;
        if (colon ? c != ':' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}
