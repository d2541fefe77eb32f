// SPDX-License-Identifier: GPL-3.0-or-later
// RouterPair: the two router-mode forwarders of an engine pair with real tables, no driver.
#pragma once

#include "app/uptime.h"
#include "engine/arptable.h"
#include "engine/framesender.h"
#include "engine/natservice.h"
#include "engine/reassembler.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <optional>

class Forwarder;

// The hotspot 192.168.51.0/24 behind 198.51.100.2 with its upstream gateway's MAC known, as
// the engines see it while sharing. handle() gives one frame to the engine of its side, the
// way the driver hands over a frame read from the wire; the sends are not carried out, only
// the last one is kept (its route and the frame as it left), which is what a translation
// is judged by. Users are learned from their own frames, as on a real hotspot.
class RouterPair
{
public:
    enum Side { Private, Public };

    static constexpr quint32 kPublicAddress = 0xC6336402; // 198.51.100.2, host order

    RouterPair();
    ~RouterPair();
    RouterPair(const RouterPair &) = delete;
    RouterPair &operator=(const RouterPair &) = delete;

    // Copies the frame into the engine's buffer and lets the side's forwarder decide it.
    void handle(Side side, const quint8 *frame, quint32 length);

    // What the last handle() sent, if it sent anything: the frame's TCP ports (host order)
    // and the IP source and destination (host order).
    struct Sent {
        SendRoute route = SendRoute::Same;
        quint32 source = 0;
        quint32 destination = 0;
        quint16 sourcePort = 0;
        quint16 destinationPort = 0;
    };
    std::optional<Sent> takeSent();

    NATService &translator() { return m_translator; }

    // A TCP segment without payload as an Ethernet frame with correct checksums; addresses
    // and ports in host order. From the client: to the hotspot adapter's MAC from the
    // client's (derived from its address); from the Internet: to the public adapter's MAC
    // from the upstream gateway's.
    static QByteArray tcpFrame(Side from, quint32 source, quint16 sourcePort, quint32 destination,
                               quint16 destinationPort, quint8 flags);

private:
    class LastSend : public FrameSender
    {
    public:
        void send(PacketRequest &request, SendRoute route, AdapterHandle adapter,
                  const IPv4View *packet) override;
        std::optional<Sent> take();

    private:
        std::optional<Sent> m_sent;
    };

    UpTime m_clock;
    ARPTable m_users;
    NATService m_translator;
    LastSend m_sender;
    Reassembler m_privateReassembly;
    Reassembler m_publicReassembly;
    std::unique_ptr<PacketBuffer> m_buffer;
    std::unique_ptr<Forwarder> m_private;
    std::unique_ptr<Forwarder> m_public;
};
