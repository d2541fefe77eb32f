// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated station driven through its control socket.
#include "tests/lab/simulatedstation.h"

#include "wireless/wpactrl/ctrlevent.h"
#include "wireless/wpactrl/ssidtext.h"
#include "wireless/wpactrl/wpaclient.h"

#include <QElapsedTimer>

// Wraps two clients on the same control socket: one sends commands, the other is attached and
// receives only events. configure() backs both join calls: it adds a network, sets its fields one
// SET_NETWORK at a time, then selects it. collect() parses incoming event messages and appends
// them to m_events. waitForEvent() walks that list from m_looked, so each event is handed out at
// most once, while events() still returns them all.
SimulatedStation::SimulatedStation(const QString &controlSocket)
    : m_socket(controlSocket)
    , m_control(std::make_unique<WpaClient>(controlSocket))
    , m_monitor(std::make_unique<WpaClient>(controlSocket))
{
}

SimulatedStation::~SimulatedStation() = default;

WpaClient &SimulatedStation::control()
{
    return *m_control;
}

bool SimulatedStation::open()
{
    return m_control->open() && m_monitor->open() && m_monitor->socket().attach();
}

std::optional<int> SimulatedStation::join(const QByteArray &ssid, Security security, const QByteArray &key, bool adHoc)
{
    return configure(ssid, security, key, adHoc, QByteArray());
}

std::optional<int> SimulatedStation::joinAccessPoint(const QByteArray &bssid, const QByteArray &ssid, Security security,
                                                     const QByteArray &key)
{
    return configure(ssid, security, key, false, bssid);
}

std::optional<int> SimulatedStation::configure(const QByteArray &ssid, Security security, const QByteArray &key,
                                               bool adHoc, const QByteArray &bssid)
{
    const std::optional<int> id = m_control->addNetwork();
    if (!id)
        return std::nullopt;
    // SsidText turns the SSID into its SET_NETWORK value. Mode 1 is ad hoc and 0 is
    // infrastructure. Ad hoc networks are pinned to 2412 MHz.
    QList<QPair<QByteArray, QByteArray>> fields{{"ssid", SsidText::toHexValue(ssid)}, {"mode", adHoc ? "1" : "0"}};
    if (!bssid.isEmpty())
        fields << qMakePair(QByteArray("bssid"), bssid);
    if (adHoc)
        fields << qMakePair(QByteArray("frequency"), QByteArray("2412"));
    switch (security) {
    case Security::Open:
        fields << qMakePair(QByteArray("key_mgmt"), QByteArray("NONE"));
        break;
    case Security::Wep:
        // WEP and WPA2 keys are sent in quotes, so the daemon takes them as text rather than hex.
        fields << qMakePair(QByteArray("key_mgmt"), QByteArray("NONE"))
               << qMakePair(QByteArray("wep_key0"), '"' + key + '"');
        break;
    case Security::Wpa2:
        fields << qMakePair(QByteArray("key_mgmt"), QByteArray("WPA-PSK"))
               << qMakePair(QByteArray("proto"), QByteArray("RSN")) << qMakePair(QByteArray("pairwise"), QByteArray("CCMP"))
               << qMakePair(QByteArray("group"), QByteArray("CCMP")) << qMakePair(QByteArray("psk"), '"' + key + '"');
        break;
    }
    // The first refused field ends the attempt, and the network already added stays in the
    // daemon's list.
    for (const auto &[field, value] : fields)
        if (!m_control->setNetwork(*id, field, value))
            return std::nullopt;
    return m_control->selectNetwork(*id) ? id : std::nullopt;
}

bool SimulatedStation::leaveAll()
{
    const std::optional<QByteArray> reply = m_control->command("REMOVE_NETWORK all");
    return reply && reply->startsWith("OK");
}

void SimulatedStation::collect(int timeoutMs)
{
    // Only the first read waits up to timeoutMs; later reads do not wait, so a call drains
    // whatever is already queued. Messages that CtrlEvent cannot parse are dropped.
    while (const std::optional<QByteArray> message = m_monitor->socket().nextEvent(timeoutMs)) {
        if (const std::optional<CtrlEvent> event = CtrlEvent::parse(*message))
            m_events << event->text;
        timeoutMs = 0;
    }
}

QByteArray SimulatedStation::waitForEvent(const QByteArray &name, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Drains pending events before checking, so an event already queued is found without
        // waiting. With a timeoutMs of 10000, the loop then polls in steps of up to 100 ms until
        // about 10 s have passed.
        collect(0);
        // Non-matching events are also marked as looked at, so a later call waiting for another
        // name skips them, though events() still lists them.
        while (m_looked < m_events.size()) {
            const QByteArray text = m_events.at(m_looked++);
            if (text.startsWith(name))
                return text;
        }
        if (timer.elapsed() >= timeoutMs)
            return {};
        collect(100);
    }
}

QByteArrayList SimulatedStation::events()
{
    collect(0);
    return m_events;
}

QByteArray SimulatedStation::status(const QByteArray &key)
{
    const auto values = m_control->status();
    // A failed STATUS and a missing key both give an empty value.
    return values ? values->value(key) : QByteArray();
}
