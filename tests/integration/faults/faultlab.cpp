// SPDX-License-Identifier: GPL-3.0-or-later
// The fault tests' lab: a hotspot between a few users and an Internet host with real servers.
#include "faultlab.h"

#include "tests/lab/dhcpclients.h"
#include "tests/lab/webserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// These addresses are kept as strings for use in command lines. build() puts the public and
// upstream ones on the shared link with a /24, and the server and DNS ones on the internet host's
// loopback with a /32, so the hotspot reaches the last two only through its default route.
const QString FaultLab::kPublic = QStringLiteral("198.51.100.2");
const QString FaultLab::kUpstream = QStringLiteral("198.51.100.1");
const QString FaultLab::kServer = QStringLiteral("203.0.113.10");
const QString FaultLab::kDnsServer = QStringLiteral("203.0.113.53");
const QString FaultLab::kGateway = QStringLiteral("192.168.51.1");

namespace {

// The blob's size matters only through its hash: download() succeeds only when the fetched file's
// SHA-256 equals the one the web server reports for it.
constexpr int kBlobSize = 1024 * 1024;

// Returns the digits after the first "key=" that begins at a word boundary, or 0 when there is
// none. Because '_' is a word character, the key "bytes" does not match inside "corrupt_bytes=7".
quint64 field(const QByteArray &line, const QByteArray &key)
{
    const QRegularExpression pattern(QStringLiteral("\\b%1=(\\d+)").arg(QString::fromLatin1(key)));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(line));
    return match.hasMatch() ? match.captured(1).toULongLong() : 0;
}

// Computes the one's-complement sum of big-endian 16-bit words, padding an odd last byte as a high
// byte, folding carries back in, and inverting the result. For example, {0x08,0,0,0} sums to
// 0x0800 and yields 0xF7FF. The checksum bytes must be zero when this is called.
quint16 internetChecksum(const quint8 *data, int length)
{
    quint32 sum = 0;
    for (int i = 0; i + 1 < length; i += 2)
        sum += quint32(data[i]) << 8 | data[i + 1];
    if (length % 2)
        sum += quint32(data[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

} // namespace

// Only creates the scratch folder and an empty lab; no host exists until build() runs.
FaultLab::FaultLab(int users)
    : m_userCount(users)
    , m_dir(std::make_unique<ScratchDir>())
    , m_lab(std::make_unique<Lab>())
{
}

FaultLab::~FaultLab()
{
    // The runner was constructed on *m_lab, so it is released before the lab.
    m_runner.reset();
    m_lab.reset();
}

bool FaultLab::build()
{
    // The udhcpc script goes into the scratch folder first, because lease() runs it from there for
    // every user.
    if (!m_dir->isValid()
        || !m_dir->write("udhcpc.sh", DhcpClients::udhcpcScript(DhcpClients::Setup::AddressAndRoute), true))
        return false;
    hotspot = m_lab->addHost("hotspot");
    internet = m_lab->addHost("internet");
    m_switch = m_lab->addHost("switch");
    if (hotspot.isEmpty() || internet.isEmpty() || m_switch.isEmpty())
        return false;
    m_lab->addLink(hotspot, "pub0", internet, "eth0");
    m_lab->addLink(m_switch, "p0", hotspot, "lan0");
    // The bridge's port list starts with the hotspot-side port p0 and gains p1..pN in the loop, so
    // br0 joins every switch port.
    QStringList ports{"p0"};
    for (int i = 1; i <= m_userCount; ++i) {
        const QString user = m_lab->addHost(QStringLiteral("user%1").arg(i));
        if (user.isEmpty())
            return false;
        m_lab->addLink(m_switch, QStringLiteral("p%1").arg(i), user, "eth0");
        ports << QStringLiteral("p%1").arg(i);
        users << user;
        // Users resolve through the gateway address, which is the hotspot's side of their network.
        m_lab->writeEtcFile(user, "resolv.conf", ("nameserver " + kGateway + "\n").toLatin1());
    }
    // The bridge is created only after every user link exists, because it receives the full port
    // list at once.
    if (!m_lab->addBridge(m_switch, "br0", ports))
        return false;
    m_lab->addAddress(hotspot, "pub0", kPublic + "/24");
    m_lab->addRoute(hotspot, {"default", "via", kUpstream});
    m_lab->addAddress(internet, "eth0", kUpstream + "/24");
    m_lab->addAddress(internet, "lo", kServer + "/32");
    m_lab->addAddress(internet, "lo", kDnsServer + "/32");
    m_lab->writeEtcFile(hotspot, "resolv.conf", ("nameserver " + kDnsServer + "\n").toLatin1());
    return true;
}

bool FaultLab::startServers()
{
    // Without a config, resolv or hosts file, dnsmasq answers only soak.test (with kServer) from
    // its --address rule, and with no cache.
    m_lab->start(internet, {"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                            "--bind-interfaces", "--listen-address=" + kDnsServer, "--address=/soak.test/" + kServer,
                            "--pid-file=", "--cache-size=0"});
    m_lab->start(internet, {TARNWICK_SOAK, "server", "--address", kServer, "--tcp-ports", "7000-7003", "--udp-ports",
                            "7100-7103"});
    WebServer web(*m_lab, *m_dir);
    if (!web.start(internet, kServer, kBlobSize))
        return false;
    m_blobSha = web.blobSha();
    // Readiness is judged by DNS alone, with up to 20 tries. Each dig may take about 1 s plus a
    // 200 ms pause, so this gives up after roughly 24 s.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const Lab::Result answer = m_lab->run(internet, {"dig", "+short", "+time=1", "+tries=1", "@" + kDnsServer, "soak.test"});
        if (answer.out.trimmed() == kServer.toLatin1())
            return true;
        QTest::qWait(200);
    }
    return false;
}

bool FaultLab::startRunner(const HeadlessRunner::Options &extra, bool waitForStarted)
{
    // Assigning the pointer destroys any previous runner before the new one starts.
    m_runner = std::make_unique<HeadlessRunner>(*m_lab, hotspot, TARNWICK_HEADLESS);
    m_runner->setArguments({"--statistics", "1"});
    QDir().mkpath(runnerTemporaryFolder());
    m_runner->setEnvironment({"TMPDIR=" + runnerTemporaryFolder()});
    HeadlessRunner::Options options{{"publicNetworkInterfaceName", "pub0"},
                                    {"privateNetworkInterfaceName", "lan0"},
                                    {"upnpForwardEnabled", "false"}};
    // insert() replaces equal keys, so an extra option overrides a default one of the same name.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        options.insert(it.key(), it.value());
    return m_runner->start(options) && (!waitForStarted || m_runner->waitFor("state Started", 30000) >= 0);
}

QByteArray FaultLab::lease(const QString &host)
{
    // udhcpc runs in the foreground, quits once bound, and exits without a lease after 5
    // one-second tries. The run itself is bounded at 20 s.
    const Lab::Result r = m_lab->run(host, {"busybox", "udhcpc", "-i", "eth0", "-n", "-q", "-f", "-t", "5", "-T", "1",
                                            "-s", m_dir->path("udhcpc.sh")},
                                     20000);
    // The address comes from the "event=bound ip=" text that the script prints; output without it
    // yields an empty array.
    const QRegularExpressionMatch bound =
        QRegularExpression(QStringLiteral("event=bound ip=(\\S+)")).match(QString::fromLatin1(r.out));
    return bound.hasMatch() ? bound.captured(1).toLatin1() : QByteArray();
}

int FaultLab::dnsAnswered(const QString &host, int count)
{
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        const Lab::Result r = m_lab->run(host, {"dig", "+short", "+time=2", "+tries=2", "@" + kGateway, "soak.test"}, 10000);
        // Only output that is exactly the server's address after trimming counts, so empty or
        // multi-line answers count as unanswered.
        answered += r.out.trimmed() == kServer.toLatin1();
        // The pause follows every query, so count 6 takes at least 3 s.
        QTest::qWait(500);
    }
    return answered;
}

bool FaultLab::download(const QString &host, int timeoutSeconds)
{
    const QString file = m_dir->path(QStringLiteral("download-%1").arg(host));
    // The old file is removed so that a copy from an earlier call cannot pass the hash check.
    QFile::remove(file);
    const Lab::Result r = m_lab->run(host, {"curl", "-sS", "--max-time", QString::number(timeoutSeconds), "-o", file,
                                            "http://" + kServer + "/blob"},
                                     (timeoutSeconds + 5) * 1000);
    return r.exitCode == 0 && m_dir->sha256(QFileInfo(file).fileName()) == m_blobSha;
}

QProcess *FaultLab::startFlows(const QString &host, int tcp, int udp, int seconds)
{
    // The process is returned still running; flowFigures() waits for it and reads its output.
    return m_lab->start(host, {TARNWICK_SOAK, "clients", "--server", kServer, "--tcp-ports", "7000-7003", "--udp-ports",
                               "7100-7103", "--tcp-flows", QString::number(tcp), "--udp-flows", QString::number(udp),
                               "--seconds", QString::number(seconds), "--ramp", "2", "--drain", "10", "--interval-ms",
                               "500", "--tcp-rounds", "2-4", "--udp-rounds", "2-4"});
}

FaultLab::FlowFigures FaultLab::flowFigures(QProcess *flows, int timeoutMs)
{
    FlowFigures figures;
    // waitForFinished() says false for a process that has already ended (Lab::stop).
    if (!flows || (flows->state() != QProcess::NotRunning && !flows->waitForFinished(timeoutMs)))
        return figures;
    const QByteArrayList lines = flows->readAllStandardOutput().split('\n');
    figures.errors = flows->readAllStandardError();
    // Every "flows final" line overwrites the figures, so the last one wins. With none, finished
    // stays false and the counts stay 0.
    for (const QByteArray &line : lines) {
        if (!line.startsWith("flows final"))
            continue;
        figures.finished = true;
        figures.line = line;
        figures.completed = field(line, "completed");
        figures.failed = field(line, "failed");
        figures.corrupt = field(line, "corrupt_bytes") + field(line, "misdelivered");
        figures.bytes = field(line, "bytes_checked");
    }
    return figures;
}

FaultLab::ProcessFigures FaultLab::runnerFigures() const
{
    ProcessFigures figures;
    if (!m_runner || !m_runner->running())
        return figures;
    // VmRSS is read in KiB and Threads from status; every value stays 0 if the process or file is
    // gone.
    const QString proc = QStringLiteral("/proc/%1/").arg(m_runner->process()->processId());
    QFile status(proc + "status");
    if (!status.open(QIODevice::ReadOnly))
        return figures;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QByteArrayList words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == "VmRSS:")
            figures.rssKib = words[1].toLongLong();
        if (words.size() >= 2 && words[0] == "Threads:")
            figures.threads = words[1].toInt();
    }
    // QDir::System is included so that fd entries for sockets and pipes, which are not regular
    // files, are counted too.
    figures.descriptors = int(QDir(proc + "fd").entryList(QDir::Files | QDir::System).size());
    return figures;
}

FaultLab::NatSizes FaultLab::lastNat(int from) const
{
    NatSizes sizes;
    // read() pulls in the runner's latest output before it is scanned. `from` is a byte offset
    // into that output, and m_runner must exist.
    m_runner->read();
    for (const QByteArray &line : m_runner->output().mid(from).split('\n')) {
        if (!line.startsWith("nat "))
            continue;
        sizes.tcp = int(field(line, "tcp"));
        sizes.udp = int(field(line, "udp"));
        sizes.icmp = int(field(line, "icmp"));
    }
    return sizes;
}

FaultLab::NatSizes FaultLab::peakNat(int from) const
{
    NatSizes sizes;
    m_runner->read();
    for (const QByteArray &line : m_runner->output().mid(from).split('\n')) {
        if (!line.startsWith("nat "))
            continue;
        // The sizes start at -1, so any "nat" line raises each of them to at least 0.
        sizes.tcp = std::max(sizes.tcp, int(field(line, "tcp")));
        sizes.udp = std::max(sizes.udp, int(field(line, "udp")));
        sizes.icmp = std::max(sizes.icmp, int(field(line, "icmp")));
    }
    return sizes;
}

QVector<qint64> FaultLab::echoTimes(const QString &host, const QStringList &addresses, int deadlineMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QVector<qint64> answered(addresses.size(), -1);
    // The host's namespace is entered only to create the raw socket. The socket keeps that
    // namespace's network after leave().
    if (!m_lab->enter(host))
        return answered;
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    m_lab->leave();
    if (fd < 0)
        return answered;
    // A raw ICMP socket receives every ICMP packet in the namespace, so replies are matched by
    // this identifier.
    const quint16 identifier = quint16(getpid() ^ 0x5A5A);
    quint16 sequence = 0;
    // With nextSend at 0, the first round goes out at once.
    qint64 nextSend = 0;
    auto pending = [&] { return answered.contains(-1); };
    while (pending() && elapsed.elapsed() < deadlineMs) {
        if (elapsed.elapsed() >= nextSend) {
            for (int i = 0; i < addresses.size(); ++i) {
                if (answered[i] >= 0)
                    continue;
                // The request is 16 bytes: an 8-byte echo header and 8 zero bytes. Its checksum is
                // computed while bytes 2 and 3 are zero, then written into them.
                quint8 request[16] = {ICMP_ECHO, 0, 0, 0, quint8(identifier >> 8), quint8(identifier),
                                      quint8(sequence >> 8), quint8(sequence)};
                ++sequence;
                const quint16 checksum = internetChecksum(request, sizeof request);
                request[2] = quint8(checksum >> 8);
                request[3] = quint8(checksum);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(QHostAddress(addresses[i]).toIPv4Address());
                sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            }
            // Only addresses still unanswered are resent, every 50 ms.
            nextSend = elapsed.elapsed() + 50;
        }
        pollfd p{fd, POLLIN, 0};
        // The 10 ms poll lets the send schedule and the deadline be rechecked even when nothing
        // arrives.
        if (poll(&p, 1, 10) != 1)
            continue;
        quint8 reply[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        // Replies include the IP header, whose length is the low nibble of the first byte times 4;
        // 0x45 gives 20, so the type is at reply[20] and the identifier at reply[24..25].
        const int headerLength = n > 0 ? (reply[0] & 0x0F) * 4 : 0;
        if (n < headerLength + 8 || reply[headerLength] != ICMP_ECHOREPLY
            || (quint16(reply[headerLength + 4]) << 8 | reply[headerLength + 5]) != identifier)
            continue;
        // The source is matched by its string form, so addresses must be written as QHostAddress
        // prints them. Only the first reply from each address sets its time, which is measured
        // from the start of the call.
        const int index = addresses.indexOf(QHostAddress(ntohl(from.sin_addr.s_addr)).toString());
        if (index >= 0 && answered[index] < 0)
            answered[index] = elapsed.elapsed();
    }
    ::close(fd);
    // Addresses with no reply by the deadline keep -1.
    return answered;
}
