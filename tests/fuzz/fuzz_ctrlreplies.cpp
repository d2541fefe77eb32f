// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds one datagram of wpa_supplicant's control interface to every reader of replies
// (CtrlReplies) and to the SSID forms (SsidText), as the WLAN library reads them.
//
// Checks: key=value pairs have a non-empty key without '=' or line end; the rows of
// LIST_NETWORKS and SCAN_RESULTS hold SSIDs that escape and unescape to themselves and flag
// words that end at their closing bracket; DRIVER_FLAGS' mask is its 16 hex digits; a
// network id is not negative; any bytes survive escape/unescape and both configuration
// forms, and an SSID that unescapes comes back from escaping what it gave.
#include "fuzzing.h"
#include "wireless/wpactrl/ctrlreplies.h"
#include "wireless/wpactrl/ssidtext.h"

namespace {

void checkSsid(const QByteArray &ssid)
{
    FUZZ_CHECK(SsidText::unescape(SsidText::escape(ssid)) == ssid);
}

void checkFlags(const QByteArrayList &flags)
{
    for (const QByteArray &flag : flags)
        FUZZ_CHECK(!flag.contains(']'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray reply = fuzzing::bytes(data, size);
    CtrlReplies::isOk(reply);
    CtrlReplies::isPong(reply);
    CtrlReplies::isFailure(reply);
    CtrlReplies::isUnknownCommand(reply);
    if (const std::optional<int> id = CtrlReplies::networkId(reply))
        FUZZ_CHECK(*id >= 0);

    const QMap<QByteArray, QByteArray> values = CtrlReplies::keyValues(reply);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        FUZZ_CHECK(!it.key().isEmpty() && !it.key().contains('=') && !it.key().contains('\n'));
        FUZZ_CHECK(!it.value().contains('\n'));
    }
    if (const auto networks = CtrlReplies::networkList(reply)) {
        for (const CtrlReplies::NetworkRow &row : *networks) {
            checkSsid(row.ssid);
            checkFlags(row.flags);
        }
    }
    if (const auto results = CtrlReplies::scanResults(reply)) {
        for (const CtrlReplies::ScanRow &row : *results) {
            checkSsid(row.ssid);
            checkFlags(CtrlReplies::bracketedFlags(row.flags));
        }
    }
    for (const QByteArray &line : CtrlReplies::lines(reply))
        FUZZ_CHECK(!line.isEmpty() && !line.contains('\n'));
    if (const auto flags = CtrlReplies::driverFlags(reply)) {
        bool ok = false;
        FUZZ_CHECK(reply.left(16).toULongLong(&ok, 16) == flags->mask && ok);
    }

    checkSsid(reply);
    if (const std::optional<QByteArray> ssid = SsidText::unescape(reply))
        FUZZ_CHECK(SsidText::unescape(SsidText::escape(*ssid)) == ssid);
    FUZZ_CHECK(SsidText::fromConfigValue(SsidText::toConfigValue(reply)) == reply);
    FUZZ_CHECK(SsidText::fromConfigValue(SsidText::toHexValue(reply)) == reply);
    return 0;
}
