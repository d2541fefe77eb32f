// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds one datagram of wpa_supplicant's control interface to the event readers (CtrlEvent
// and the typed events), as the WLAN library's event pump reads every message it receives.
//
// Checks: isEvent() agrees with parse(); an event written out again by message() reads back
// the same (interface, level, text); its name holds no blank, its arguments are non-empty
// and its fields have keys without '='; the typed events accept only what their names say
// and give MAC addresses in the common form.
#include "fuzzing.h"
#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ctrlprotocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray message = fuzzing::bytes(data, size);
    const std::optional<CtrlEvent> event = CtrlEvent::parse(message);
    FUZZ_CHECK(CtrlEvent::isEvent(message) == event.has_value());
    if (!event)
        return 0;
    FUZZ_CHECK(event->level >= 0 && !event->interfaceName.contains(' '));
    if (!event->text.endsWith('\n')) {
        const std::optional<CtrlEvent> again = CtrlEvent::parse(event->message());
        FUZZ_CHECK(again && again->interfaceName == event->interfaceName && again->level == event->level
                   && again->text == event->text);
    }
    const QByteArray name = event->name();
    FUZZ_CHECK(!name.contains(' ') && event->text.startsWith(name));
    for (const QByteArray &word : event->arguments())
        FUZZ_CHECK(!word.isEmpty());
    const QMap<QByteArray, QByteArray> fields = event->fields();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        FUZZ_CHECK(!it.key().isEmpty() && !it.key().contains('='));

    if (const auto connected = ConnectedEvent::parse(*event))
        FUZZ_CHECK(name == CtrlProtocol::kEventConnected && isMacText(connected->bssid));
    if (DisconnectedEvent::parse(*event))
        FUZZ_CHECK(name == CtrlProtocol::kEventDisconnected);
    if (TempDisabledEvent::parse(*event))
        FUZZ_CHECK(name == CtrlProtocol::kEventSsidTempDisabled);
    if (const auto station = StationEvent::parse(*event))
        FUZZ_CHECK(isMacText(station->mac) && name.startsWith("AP-STA-"));
    return 0;
}
