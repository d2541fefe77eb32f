// SPDX-License-Identifier: GPL-3.0-or-later
// RouterPath: what router-mode forwarding knows of its engine, and its three ways to send.
#include "engine/routerpath.h"

#include "engine/arptable.h"
#include "engine/checksum.h"
#include "engine/framesender.h"
#include "engine/natservice.h"
#include "engine/userrecord.h"

#include <algorithm>

namespace {

Wire::MacAddress toMac(const QByteArray &bytes)
{
    // The MAC starts as zeros. An array of any other length leaves it all zero instead of being
    // copied in part.
    Wire::MacAddress mac{};
    if (bytes.size() == int(mac.size()))
        std::copy(bytes.cbegin(), bytes.cend(), mac.begin());
    return mac;
}

} // namespace

RouterPath::RouterPath(const ForwarderContext &context)
    : m_context(context)
{
}

quint32 RouterPath::publicAddress() const
{
    // For the private engine, the "other" side is the Internet-side adapter.
    return isPrivateEngine() ? m_context.other.address : m_context.own.address;
}

bool RouterPath::isHostAddress(quint32 address) const
{
    // Both engine addresses are compared first, before the translator's list of host addresses is
    // consulted.
    return address == m_context.own.address || address == m_context.other.address
        || m_context.translator->isHostAddress(address);
}

QByteArray RouterPath::userMac(quint32 address) const
{
    const QByteArray mac = m_context.users->macOf(address);
    // An array that is not exactly MAC-sized becomes empty, so callers only need to test isEmpty.
    return mac.size() == int(Wire::kMacSize) ? mac : QByteArray();
}

bool RouterPath::gatewayKnown()
{
    // Once a full MAC is found, it is cached and never read again. Until then, every call queries
    // the user table.
    if (!m_gatewayKnown) {
        const QByteArray mac = m_context.users->gatewayMac();
        if (mac.size() == int(Wire::kMacSize)) {
            m_gatewayMac = toMac(mac);
            m_gatewayKnown = true;
        }
    }
    return m_gatewayKnown;
}

void RouterPath::passUntouched(PacketRequest &request) const
{
    m_context.sender->send(request, SendRoute::Same);
}

void RouterPath::pass(RouterFrame &frame) const
{
    // The IP view is handed over so the sender can re-fragment to the own adapter's MTU.
    m_context.sender->send(*frame.request, SendRoute::Same, 0, &frame.ip);
}

void RouterPath::reply(RouterFrame &frame) const
{
    m_context.sender->send(*frame.request, SendRoute::Wire, 0, &frame.ip);
}

void RouterPath::toInternet(RouterFrame &frame, quint32 sender)
{
    // The frame is counted before it is sent. forward uses the cached gateway MAC, which stays
    // zero until gatewayKnown succeeds.
    m_context.users->update(sender, UserSent, frame.length);
    forward(frame, m_gatewayMac);
}

void RouterPath::toClient(RouterFrame &frame, quint32 user, const QByteArray &userMac)
{
    m_context.users->update(user, UserReceived, frame.length);
    forward(frame, toMac(userMac));
}

void RouterPath::betweenClients(RouterFrame &frame, quint32 sender, quint32 receiver, const QByteArray &receiverMac)
{
    m_context.users->update(sender, UserSent, frame.length);
    m_context.users->update(receiver, UserReceived, frame.length);
    // A hairpinned frame leaves through the own adapter. It therefore gets the own MAC and is sent
    // with handle 0, not the other adapter's handle.
    frame.frame.setSourceMac(m_context.own.mac);
    frame.frame.setDestinationMac(toMac(receiverMac));
    Checksum::fillIPv4Header(frame.ip);
    m_context.sender->send(*frame.request, SendRoute::Wire, 0, &frame.ip);
}

void RouterPath::forward(RouterFrame &frame, const Wire::MacAddress &destination) const
{
    // Addresses and TTL may have changed, so the IP header checksum is filled after the MACs and
    // just before the send.
    frame.frame.setSourceMac(m_context.other.mac);
    frame.frame.setDestinationMac(destination);
    Checksum::fillIPv4Header(frame.ip);
    m_context.sender->send(*frame.request, SendRoute::Wire, m_context.other.handle, &frame.ip);
}
