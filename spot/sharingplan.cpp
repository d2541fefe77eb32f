// SPDX-License-Identifier: GPL-3.0-or-later
// SharingPlan: choosing the Internet side, the private side and its kind.
#include "spot/sharingplan.h"

#include "spot/optionkeys.h"

namespace {

// Builds the tail of a problem message from the names of the interfaces on offer. For example,
// interfaces A and B give "on offer: A, B"; an empty list gives the fixed sentence instead.
QString offered(const QList<NetworkInterface> &interfaces)
{
    QStringList names;
    for (const NetworkInterface &interface : interfaces)
        names << interface.name();
    return names.isEmpty() ? QStringLiteral("no interface is on offer")
                           : QStringLiteral("on offer: ") + names.join(QStringLiteral(", "));
}

// The key as it stands in the store's [options] group.
template <typename Setting>
QString keyName(const Setting &setting)
{
    // Keeps everything after the first '/' of the full key, so "options/x" becomes "x". A key
    // without '/' yields an empty string.
    return QString::fromLatin1(setting.key).section(QLatin1Char('/'), 1);
}

QString unknownInterface(const StringSetting &setting, const QString &value, const QList<NetworkInterface> &interfaces)
{
    const QString key = keyName(setting);
    // An empty value means the setting was never filled in, so the message says so rather than
    // claiming it names no interface.
    if (value.isEmpty())
        return QStringLiteral("%1 is not set (%2)").arg(key, offered(interfaces));
    return QStringLiteral("%1=%2 names no interface of this host (%3)").arg(key, value, offered(interfaces));
}

// The private side of a run; false (and the problem said) when no usable one exists.
bool choosePrivate(const SharingConfig &config, const QList<NetworkInterface> &interfaces,
                   bool directAvailable, bool hostedAvailable, SharingPlan *plan)
{
    // The access point path does no interface lookup, so privateInterface stays invalid here. The
    // Wi-Fi Direct kind wins whenever it is available, even if a hosted network is available too.
    if (config.useAccessPoint) {
        if (directAvailable)
            plan->kind = DirectAccessPoint; // preferred when both exist
        else if (hostedAvailable)
            plan->kind = HostedNetwork;
        else {
            // The message names the setting the user actually touched: the repeater switch when
            // repeating, otherwise the private interface setting.
            const QString wanted = config.repeater
                ? keyName(OptionKeys::wifiRepeaterEnabled) + QStringLiteral("=true repeats through an access point")
                : keyName(OptionKeys::privateNetworkInterfaceName) + QStringLiteral("=accesspoint");
            plan->problem = wanted + QStringLiteral(", but no access point is available (no Wi-Fi adapter that "
                                                    "can serve one, or no wpa_supplicant control socket)");
            return false;
        }
        return true;
    }
    plan->privateInterface = NetworkInterface::findByName(config.privateName, interfaces);
    if (!plan->privateInterface.isValid()) {
        plan->problem = unknownInterface(OptionKeys::privateNetworkInterfaceName, config.privateName, interfaces);
        return false;
    }
    // A wireless interface gets an ad hoc network opened on it; every other type is used as is.
    plan->kind = plan->privateInterface.type() == NetworkInterface::Wireless ? AdHocNetwork : WiredInterface;
    return true;
}

} // namespace

SharingPlan SharingPlan::choose(const SharingConfig &config, const QList<NetworkInterface> &interfaces,
                                bool directAvailable, bool hostedAvailable)
{
    SharingPlan plan;
    // The public side is looked up only when sharing; otherwise publicInterface stays default and
    // is never checked.
    if (config.sharing) {
        plan.publicInterface = NetworkInterface::findByName(config.publicName, interfaces);
        if (!plan.publicInterface.isValid()) {
            // When repeating, the public interface comes from the repeater's interface setting, so
            // the message names that key instead.
            plan.problem = unknownInterface(config.repeater ? OptionKeys::wifiRepeaterNetworkInterfaceName
                                                            : OptionKeys::publicNetworkInterfaceName,
                                            config.publicName, interfaces);
            // Returns with valid still false and the private side unchecked, so only the first
            // problem found is reported.
            return plan;
        }
    }
    // Validity comes only from the private side here, because a bad public side has already
    // returned.
    plan.valid = choosePrivate(config, interfaces, directAvailable, hostedAvailable, &plan);
    return plan;
}
