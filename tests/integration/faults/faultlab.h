// SPDX-License-Identifier: GPL-3.0-or-later
// The fault tests' lab: a hotspot between a few users and an Internet host with real servers.
#pragma once

#include "tests/lab/headlessrunner.h"
#include "tests/lab/lab.h"
#include "tests/lab/scratchdir.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

class QProcess;

// Topology (every host a lab namespace):
//
//   user1 eth0 ─┐
//   user2 eth0 ─┼ br0 [switch] ── lan0 [hotspot] pub0 ── eth0 [internet]
//   ...        ─┘
//
// The hotspot holds 198.51.100.2/24 on pub0 with its default route through the internet
// host's 198.51.100.1, and runs tarnwick-headless (router mode, lan0 private, pub0 public,
// UPnP without forwarding, --statistics 1). The internet host also holds, on lo,
// 203.0.113.10 (busybox httpd with a 1 MiB /blob; tarnwick_soak server on TCP 7000-7003 and
// UDP 7100-7103) and 203.0.113.53 (dnsmasq, the hotspot's DNS server, which answers
// soak.test with 203.0.113.10). Users get their leases from the hotspot with busybox udhcpc.
class FaultLab
{
public:
    static const QString kPublic;   // 198.51.100.2
    static const QString kUpstream; // 198.51.100.1, the hotspot's default gateway
    static const QString kServer;   // 203.0.113.10
    static const QString kDnsServer; // 203.0.113.53
    static const QString kGateway;  // 192.168.51.1

    explicit FaultLab(int users);
    ~FaultLab();

    // Builds hosts and links; false when a step failed.
    bool build();
    // dnsmasq, httpd and the flow server on the internet host; true once they answer.
    bool startServers();
    // A new runner (the one before must have ended) with these options besides the usual,
    // and runnerTemporaryFolder() as its TMPDIR;
    // true once it reports "state Started", or at once when `waitForStarted` is false.
    bool startRunner(const HeadlessRunner::Options &extra = {}, bool waitForStarted = true);
    // A lease for the host by busybox udhcpc, with address and default route; the address,
    // or empty.
    QByteArray lease(const QString &host);

    // `count` look-ups of soak.test through the gateway (dig, half a second apart, each with
    // a resolver's two tries of 2 seconds): how many were answered right.
    int dnsAnswered(const QString &host, int count);
    // The blob from the server through the translation, whole and unchanged.
    bool download(const QString &host, int timeoutSeconds = 20);

    // tarnwick_soak clients in the host: `tcp` and `udp` flows kept open for `seconds`,
    // short rounds, to the flow server.
    QProcess *startFlows(const QString &host, int tcp, int udp, int seconds);
    struct FlowFigures {
        bool finished = false;
        quint64 completed = 0;
        quint64 failed = 0;
        quint64 corrupt = 0;
        quint64 bytes = 0;
        QByteArray line; // the final line as printed
        QByteArray errors;
    };
    // Waits for the flows to end and reads their final line.
    static FlowFigures flowFigures(QProcess *flows, int timeoutMs);

    // The runner's resident memory in KiB, threads and open descriptors; 0 when it does not run.
    struct ProcessFigures {
        qint64 rssKib = 0;
        int threads = 0;
        int descriptors = 0;
    };
    ProcessFigures runnerFigures() const;
    struct NatSizes {
        int tcp = -1;
        int udp = -1;
        int icmp = -1;
    };
    // The last "nat" line at or after output position `from`, and the largest sizes there.
    NatSizes lastNat(int from = 0) const;
    NatSizes peakNat(int from = 0) const;

    // From inside `host`, an ICMP echo request to each address every 50 ms until each has
    // answered or `deadlineMs` passed: the milliseconds until each first answer (-1: none).
    QVector<qint64> echoTimes(const QString &host, const QStringList &addresses, int deadlineMs);

    // The runners' temporary folder (TMPDIR), in the lab's scratch folder.
    QString runnerTemporaryFolder() const { return m_dir->path("runner-tmp"); }
    Lab &lab() { return *m_lab; }
    HeadlessRunner &runner() { return *m_runner; }
    ScratchDir &dir() { return *m_dir; }
    QStringList users;
    QString hotspot, internet;

private:
    int m_userCount;
    std::unique_ptr<ScratchDir> m_dir;
    std::unique_ptr<Lab> m_lab;
    std::unique_ptr<HeadlessRunner> m_runner; // goes before the lab
    QByteArray m_blobSha;
    QString m_switch;
};
