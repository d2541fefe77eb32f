// SPDX-License-Identifier: GPL-3.0-or-later
// A 1-byte TCP request/response loop, the latency a game or a call feels, as transactions per second.
//
//   tarnwick_rr serve ADDRESS PORT         answers every byte with one byte, one connection at a time
//   tarnwick_rr ask ADDRESS PORT SECONDS   prints "rr transactions=N seconds=S per_second=R"
//
// One connection, one transaction in flight: the client sends one byte and waits for the
// answer before it sends the next, so the rate is the inverse of the mean round trip through
// both stacks and whatever forwards between them. Nagle's delay is off on both ends. The
// server serves connections one after the other and runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool parseAddress(const char *address, const char *port, sockaddr_in &to)
{
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    char *end = nullptr;
    const long number = std::strtol(port, &end, 10);
    if (*end != '\0' || number <= 0 || number > 65535)
        return false;
    to.sin_port = htons(static_cast<uint16_t>(number));
    return inet_pton(AF_INET, address, &to.sin_addr) == 1;
}

void noDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One byte each way; false when the peer went or the socket failed.
bool sendByte(int fd, char byte)
{
    for (;;) {
        const ssize_t n = send(fd, &byte, 1, 0);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool receiveByte(int fd, char &byte)
{
    for (;;) {
        const ssize_t n = recv(fd, &byte, 1, 0);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

int serve(const sockaddr_in &at)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0
        || listen(listener, 4) != 0) {
        std::perror("tarnwick_rr serve");
        return 1;
    }
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            std::perror("tarnwick_rr accept");
            return 1;
        }
        noDelay(fd);
        char byte = 0;
        while (receiveByte(fd, byte) && sendByte(fd, byte)) {
        }
        close(fd);
    }
}

int ask(const sockaddr_in &to, double seconds)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        std::perror("tarnwick_rr connect");
        return 1;
    }
    noDelay(fd);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long transactions = 0;
    char byte = 'r';
    Clock::time_point now = begin;
    while (now < end) {
        char answer = 0;
        if (!sendByte(fd, byte) || !receiveByte(fd, answer) || answer != byte) {
            std::fprintf(stderr, "tarnwick_rr: the connection failed after %ld transactions\n", transactions);
            close(fd);
            return 1;
        }
        ++transactions;
        byte = byte == 'r' ? 'R' : 'r';
        now = Clock::now();
    }
    close(fd);
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    std::printf("rr transactions=%ld seconds=%.3f per_second=%.0f\n", transactions, elapsed,
                double(transactions) / elapsed);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: tarnwick_rr serve ADDRESS PORT | tarnwick_rr ask ADDRESS PORT SECONDS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    sockaddr_in address;
    if (!parseAddress(argv[2], argv[3], address))
        return usage();
    const std::string mode = argv[1];
    if (mode == "serve" && argc == 4)
        return serve(address);
    if (mode == "ask" && argc == 5) {
        const double seconds = std::atof(argv[4]);
        return seconds > 0 ? ask(address, seconds) : usage();
    }
    return usage();
}
