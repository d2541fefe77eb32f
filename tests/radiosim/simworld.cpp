// SPDX-License-Identifier: GPL-3.0-or-later
// SimWorld: building the simulation from descriptions and changing it while it runs.
#include "tests/radiosim/simworld.h"

#include <QRandomGenerator>
#include <QUrl>

namespace {

// Six random bytes. The first byte has bit 0 cleared and bit 1 set, so a random 0x01 becomes 0x02
// and 0xb3 becomes 0xb2. The bytes are returned as colon-separated hex.
QByteArray randomMac()
{
    QByteArray mac(6, '\0');
    for (char &byte : mac)
        byte = char(QRandomGenerator::global()->bounded(256));
    mac[0] = char((mac.at(0) & 0xfe) | 0x02);
    return mac.toHex(':');
}

// Always false, so callers can write "return ok || fail(...)"; a null error pointer is skipped.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

SimWorld::SimWorld(const QString &airNamespace, QObject *parent)
    : QObject(parent)
    , m_air(airNamespace)
{
}

SimWorld::~SimWorld()
{
    destroy();
}

bool SimWorld::create(QString *error)
{
    // Only the air namespace is named in the failure reason.
    return m_air.create() || fail(error, QStringLiteral("cannot make the air namespace ") + m_air.airNamespace());
}

void SimWorld::destroy()
{
    // Daemons are stopped before the air they use is removed.
    for (auto &daemon : m_daemons)
        daemon->stop();
    m_daemons.clear();
    m_air.destroy();
}

QMap<QString, QString> SimWorld::parseWords(const QString &words)
{
    QMap<QString, QString> values;
    // Empty parts are skipped, and parts without '=' or starting with '=' are dropped. A later key
    // overwrites an earlier one, and only values are percent-decoded. For example,
    // "name=a,ctrl=%2Ftmp,,x" gives name=a and ctrl=/tmp.
    for (const QString &part : words.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(part.left(eq), QUrl::fromPercentEncoding(part.mid(eq + 1).toUtf8()));
    }
    return values;
}

SimDaemon *SimWorld::daemon(const QString &name) const
{
    // Linear search by name; the first match wins, and the result is null when none matches.
    for (const auto &daemon : m_daemons)
        if (daemon->config().name == name)
            return daemon.get();
    return nullptr;
}

bool SimWorld::addDaemon(const QString &words, QString *error)
{
    const QMap<QString, QString> values = parseWords(words);
    // Fields in the order name, netns, controlDirectory, global; only global may be missing.
    SimDaemon::Config config{values.value("name"), values.value("netns"), values.value("ctrl"), values.value("global")};
    // A name already in use is refused as well as missing fields.
    if (config.name.isEmpty() || config.netns.isEmpty() || config.controlDirectory.isEmpty() || daemon(config.name))
        return fail(error, QStringLiteral("bad daemon: ") + words);
    auto made = std::make_unique<SimDaemon>(config, &m_air);
    // A daemon that fails to start is not kept and is destroyed on return.
    if (!made->start())
        return fail(error, QStringLiteral("cannot start daemon: ") + words);
    m_daemons.push_back(std::move(made));
    return true;
}

bool SimWorld::addRadio(const QString &words, QString *error)
{
    const QMap<QString, QString> values = parseWords(words);
    SimDaemon *owner = daemon(values.value("daemon"));
    // Capabilities are joined with '+', for example "ap+ibss".
    const QStringList caps = values.value("caps").split(QLatin1Char('+'), Qt::SkipEmptyParts);
    // A given MAC is used as written; otherwise a random one is made.
    const QByteArray mac = values.contains("mac") ? values.value("mac").toLatin1() : randomMac();
    if (!owner || values.value("ifname").isEmpty())
        return fail(error, QStringLiteral("bad radio: ") + words);
    if (!owner->addRadio(values.value("ifname").toLatin1(), mac, caps.contains("ap"), caps.contains("ibss"),
                         caps.contains("p2p")))
        return fail(error, QStringLiteral("cannot make radio: ") + words);
    return true;
}

bool SimWorld::addNetwork(const QString &words, QString *error)
{
    const QMap<QString, QString> values = parseWords(words);
    const QByteArray ssid = values.value("ssid").toUtf8();
    // Security defaults to open; an empty result means the security words or key were refused.
    const std::optional<Security> security =
        Security::fromWords(values.value("security", "open").toLatin1(), values.value("key").toUtf8(), ssid);
    // The uplink must be exactly "namespace:ifname"; an empty uplink splits into one part and is
    // refused.
    const QStringList uplink = values.value("uplink").split(QLatin1Char(':'));
    // The SSID must be 1 to 32 bytes of UTF-8.
    if (ssid.isEmpty() || ssid.size() > 32 || !security || uplink.size() != 2)
        return fail(error, QStringLiteral("bad network: ") + words);
    // The defaults are signal -50 and frequency 2437. The last argument is true unless hidden=1 is
    // given.
    const Air::Bss *bss = m_air.addUpstream(ssid, *security, values.value("signal", "-50").toInt(),
                                            values.value("frequency", "2437").toInt(), uplink.at(0), uplink.at(1),
                                            values.value("hidden") != QLatin1String("1"));
    return bss || fail(error, QStringLiteral("cannot make network: ") + words);
}

bool SimWorld::setVisible(const QByteArray &ssid, bool visible)
{
    // Only upstream networks can be shown or hidden.
    Air::Bss *bss = m_air.findUpstream(ssid);
    if (!bss)
        return false;
    bss->visible = visible;
    return true;
}

QByteArray SimWorld::command(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    const int space = trimmed.indexOf(' ');
    // The verb is everything before the first space; the rest is passed on as UTF-8.
    const QByteArray verb = space < 0 ? trimmed : trimmed.left(space);
    const QString rest = space < 0 ? QString() : QString::fromUtf8(trimmed.mid(space + 1));
    QString error;
    bool done = false;
    if (verb == "show" || verb == "hide")
        done = setVisible(QUrl::fromPercentEncoding(rest.toUtf8()).toUtf8(), verb == "show");
    else if (verb == "add-radio")
        done = addRadio(rest, &error);
    else if (verb == "add-network")
        done = addNetwork(rest, &error);
    else if (verb == "remove-radio") {
        // The daemon and interface names are the first two space-separated words, as in "radio-off
        // d1 wlan0".
        SimDaemon *owner = daemon(rest.section(QLatin1Char(' '), 0, 0));
        done = owner && owner->removeRadio(rest.section(QLatin1Char(' '), 1, 1).toLatin1());
    } else if (verb == "radio-off" || verb == "radio-on") {
        SimDaemon *owner = daemon(rest.section(QLatin1Char(' '), 0, 0));
        done = owner && owner->setRadioEnabled(rest.section(QLatin1Char(' '), 1, 1).toLatin1(), verb == "radio-on");
    } else
        error = QStringLiteral("unknown command");
    // Any failure without a reason is answered "error failed".
    return done ? QByteArray("ok") : "error " + (error.isEmpty() ? QByteArray("failed") : error.toUtf8());
}
