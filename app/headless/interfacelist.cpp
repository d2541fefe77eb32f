// SPDX-License-Identifier: GPL-3.0-or-later
// InterfaceList: what this host could share, as tarnwick-headless --interfaces prints it.
#include "app/headless/interfacelist.h"

#include "spot/spotworker.h"
#include "wireless/wificonnect.h"
#include "wireless/wifihostednetwork.h"
#include "wireless/wyndlink.h"

#include <QThread>

#include <cstdio>

namespace InterfaceList {

namespace {

// Any non-wireless interface is reported as "ethernet"; the ad hoc tag needs a wireless type and
// an exact name match in adhocNames. "wireless,adhoc" is 14 characters, which is why format()
// gives this column a width of 14.
QByteArray kind(const NetworkInterface &interface, const QStringList &adhocNames)
{
    if (interface.type() != NetworkInterface::Wireless)
        return "ethernet";
    return adhocNames.contains(interface.name()) ? "wireless,adhoc" : "wireless";
}

QByteArray addresses(const NetworkInterface &interface)
{
    QByteArrayList texts;
    for (const QNetworkAddressEntry &entry : interface.addressEntries(QAbstractSocket::IPv4Protocol))
        texts << entry.ip().toString().toLatin1() + '/' + QByteArray::number(entry.prefixLength());
    return texts.isEmpty() ? QByteArray("-") : texts.join(',');
}

QByteArray padded(const QByteArray &text, int width)
{
    // leftJustified pads but does not truncate here, so a longer text pushes the rest of its row
    // to the right. The one added space always separates the columns.
    return text.leftJustified(width, ' ') + ' ';
}

} // namespace

QByteArray format(const QList<NetworkInterface> &interfaces, const QStringList &adhocNames, AccessPoints accessPoints)
{
    // The width starts at 4, the length of the "name" header, and grows to the longest name in
    // bytes. UTF-8 bytes are counted because the table is written out as bytes.
    int nameWidth = 4;
    for (const NetworkInterface &interface : interfaces)
        nameWidth = qMax(nameWidth, int(interface.name().toUtf8().size()));
    QByteArray text = padded("name", nameWidth) + padded("kind", 14) + padded("running", 7) + "addresses\n";
    for (const NetworkInterface &interface : interfaces) {
        const bool running = interface.flags().testFlag(QNetworkInterface::IsRunning);
        text += padded(interface.name().toUtf8(), nameWidth) + padded(kind(interface, adhocNames), 14)
            + padded(running ? "yes" : "no", 7) + addresses(interface) + '\n';
    }
    // Wi-Fi Direct is tested first, so when both access points are available the combined text is
    // chosen.
    QByteArray access = accessPoints.direct && accessPoints.hosted ? "Wi-Fi Direct and hosted network"
        : accessPoints.direct                                      ? "Wi-Fi Direct"
        : accessPoints.hosted                                      ? "hosted network"
                                                                   : "none available";
    text += "accesspoint: " + access + '\n';
    return text;
}

int print()
{
    // init and close run on the worker's own thread through blocking queued calls, so the thread
    // must be started before the first call. The reads between them happen on this thread once
    // init has returned.
    SpotWorker *worker = new SpotWorker;
    QThread thread;
    worker->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(worker, "init", Qt::BlockingQueuedConnection);
    const QList<NetworkInterface> offered = worker->interfaces();
    QStringList adhoc;
    for (const NetworkInterface &interface : offered)
        if (worker->wifiConnect()->isAdhoc(interface))
            adhoc << interface.name();
    const AccessPoints accessPoints{worker->wifiHostedNetwork()->isAvailable(), worker->wyndlink()->isAvailable()};
    QMetaObject::invokeMethod(worker, "close", Qt::BlockingQueuedConnection);
    // The thread is stopped and joined before the worker is deleted, so nothing is still running
    // on it.
    thread.quit();
    thread.wait();
    delete worker;
    // The table is built after the worker is gone, from the copies taken above. The function
    // always returns 0.
    const QByteArray text = format(offered, adhoc, accessPoints);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace InterfaceList
