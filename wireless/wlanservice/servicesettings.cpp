// SPDX-License-Identifier: GPL-3.0-or-later
// ServiceSettings: reading and writing the WLAN service's values of the machine-wide store.
#include "wireless/wlanservice/servicesettings.h"

#include "platform/systemstore.h"

#include <QVariant>

namespace {

// supplicantProgram() falls back to this program when the store names none.
constexpr char kDefaultProgram[] = "/usr/sbin/wpa_supplicant";

// Writes the values that differ; true when nothing had to be written or the store took it.
bool write(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    // The store is opened once for all pairs, so values written together, such as SSID and peer
    // limit, go out in a single sync.
    const std::unique_ptr<QSettings> store = SystemStore::open();
    bool changed = false;
    for (const auto &[key, value] : values) {
        const QString name = QLatin1String(key);
        QVariant stored = store->value(name);
        // The stored value is converted to the new value's type before comparing, so a store that
        // hands back, say, the text "100" still equals the quint32 100. A missing key or one that
        // won't convert is written.
        if (store->contains(name) && stored.convert(value.userType()) && stored == value)
            continue;
        store->setValue(name, value);
        changed = true;
    }
    // When nothing differed there is no sync and the result is success, so repeating a setter with
    // the same values reports true.
    if (!changed)
        return true;
    store->sync();
    // The result is false only when the sync left the store with an error status.
    return store->status() == QSettings::NoError;
}

} // namespace

QString ServiceSettings::controlDirectory() const
{
    return SystemStore::controlDirectory();
}

QString ServiceSettings::globalSocket() const
{
    return SystemStore::open()->value(QLatin1String(SystemStore::kGlobalSocket)).toString();
}

QString ServiceSettings::supplicantProgram() const
{
    return SystemStore::open()
        ->value(QLatin1String(SystemStore::kSupplicantProgram), QLatin1String(kDefaultProgram))
        .toString();
}

ServiceSettings::Hosted ServiceSettings::hosted() const
{
    const std::unique_ptr<QSettings> store = SystemStore::open();
    Hosted hosted;
    hosted.enabled = store->value(QLatin1String(SystemStore::kHostedEnabled), false).toBool();
    // configured rests on the SSID key alone. The peer limit falls back to kDefaultMaxPeers when
    // absent.
    hosted.configured = store->contains(QLatin1String(SystemStore::kHostedSsid));
    hosted.ssid = store->value(QLatin1String(SystemStore::kHostedSsid)).toByteArray();
    hosted.maxPeers = store->value(QLatin1String(SystemStore::kHostedMaxPeers), kDefaultMaxPeers).toUInt();
    // hasKey tells a stored empty key from no key. When no passphrase flag is stored, it counts as
    // true.
    hosted.hasKey = store->contains(QLatin1String(SystemStore::kHostedKey));
    hosted.key = store->value(QLatin1String(SystemStore::kHostedKey)).toByteArray();
    hosted.keyIsPassphrase = store->value(QLatin1String(SystemStore::kHostedKeyIsPassphrase), true).toBool();
    return hosted;
}

bool ServiceSettings::setHostedEnabled(bool enabled)
{
    return write({{SystemStore::kHostedEnabled, enabled}});
}

bool ServiceSettings::setHostedConnection(const QByteArray &ssid, quint32 maxPeers)
{
    // Both values pass through one write(), so they are compared and synced together.
    return write({{SystemStore::kHostedSsid, ssid}, {SystemStore::kHostedMaxPeers, maxPeers}});
}

bool ServiceSettings::setHostedKey(const QByteArray &key, bool isPassphrase)
{
    return write({{SystemStore::kHostedKey, key}, {SystemStore::kHostedKeyIsPassphrase, isPassphrase}});
}

ServiceSettings::Running ServiceSettings::running() const
{
    const std::unique_ptr<QSettings> store = SystemStore::open();
    // A missing key gives an empty field, so with nothing recorded the interface name is empty and
    // isSet() is false.
    return {store->value(QLatin1String(SystemStore::kHostedActiveInterface)).toByteArray(),
            store->value(QLatin1String(SystemStore::kHostedActiveDirectory)).toString(),
            store->value(QLatin1String(SystemStore::kHostedActiveGlobalSocket)).toString()};
}

bool ServiceSettings::setRunning(const Running &running)
{
    return write({{SystemStore::kHostedActiveInterface, running.interfaceName},
                  {SystemStore::kHostedActiveDirectory, running.controlDirectory},
                  {SystemStore::kHostedActiveGlobalSocket, running.globalSocket}});
}

void ServiceSettings::clearRunning(const Running &running)
{
    // Comparing with the store's current record means a session clears only the record it wrote.
    // If another process has since named a different access point, that record stays.
    if (!running.isSet() || !(this->running() == running))
        return;
    const std::unique_ptr<QSettings> store = SystemStore::open();
    // The keys are removed rather than set empty, then synced once.
    for (const char *key : {SystemStore::kHostedActiveInterface, SystemStore::kHostedActiveDirectory,
                            SystemStore::kHostedActiveGlobalSocket})
        store->remove(QLatin1String(key));
    store->sync();
}
