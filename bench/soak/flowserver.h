// SPDX-License-Identifier: GPL-3.0-or-later
// FlowServer: the Internet end of the soak's checked TCP and UDP flows.
#pragma once

#include "bench/soak/soakio.h"
#include "bench/soak/soakwire.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Listens for TCP on some ports of one address and answers UDP on others, checking every
// byte the clients send (soakwire.h) and sending the bytes they expect. One thread, one
// epoll set; it serves until `stop` is set and prints a line of totals every 10 seconds
// ("server tcp_open=... tcp_accepted=... udp_answered=... wrong=...") and when it ends.
class FlowServer
{
public:
    FlowServer(std::string address, std::vector<std::uint16_t> tcpPorts, std::vector<std::uint16_t> udpPorts);
    // False (with the reason on standard error) when a socket could not be made.
    bool listen();
    void run(const volatile std::sig_atomic_t &stop);

private:
    struct Connection {
        SoakIo::Fd fd;
        std::vector<std::uint8_t> helloBytes;
        SoakWire::TcpHello hello;
        bool greeted = false;
        std::uint64_t upReceived = 0;
        std::uint64_t wrong = 0;
        std::uint64_t downSent = 0;
        std::vector<std::uint8_t> verdict; // what is left of it to send
        bool verdictQueued = false;
        bool writing = false; // EPOLLOUT asked for
    };

    void accept(int listener);
    void readConnection(std::uint64_t id);
    void take(Connection &connection, const std::uint8_t *data, std::size_t length);
    // Sends what the client is owed; false when the connection broke.
    bool sendOwed(std::uint64_t id, Connection &connection);
    void close(std::uint64_t id);
    void answerDatagrams(int fd);
    void report(const char *what) const;

    std::string m_address;
    std::vector<std::uint16_t> m_tcpPorts;
    std::vector<std::uint16_t> m_udpPorts;
    SoakIo::Poller m_poller;
    std::vector<SoakIo::Fd> m_listeners;
    std::vector<SoakIo::Fd> m_udpSockets;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> m_connections;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_accepted = 0;
    std::uint64_t m_answered = 0;
    std::uint64_t m_wrong = 0;
    std::vector<std::uint8_t> m_buffer;
};
