// SPDX-License-Identifier: GPL-3.0-or-later
// NotificationQueue: notifications waiting for the WLAN service's thread, and their receiver.
#pragma once

#include "wireless/wlanapi.h"

#include <QByteArray>
#include <QList>
#include <mutex>

// Any thread may queue; only the service's thread delivers, one notification after the
// other, outside the queue's lock (a receiver may queue again or call into the service).
// Registering with no sources ends delivery; it waits for a delivery under way, so after it
// returns the old receiver is never called again.
class NotificationQueue
{
public:
    struct Notification {
        quint32 source = 0;
        quint32 code = 0;
        QByteArray interfaceName;
        QByteArray data;
    };

    void setReceiver(quint32 sources, WlanNotificationCallback callback, void *context);
    void push(Notification notification);
    void deliver();

    template <typename Record>
    static QByteArray bytesOf(const Record &record)
    {
        return QByteArray(reinterpret_cast<const char *>(&record), int(sizeof record));
    }

private:
    std::mutex m_queueLock;
    QList<Notification> m_queue;
    std::mutex m_receiverLock; // held while a notification is delivered
    quint32 m_sources = 0;
    WlanNotificationCallback m_callback = nullptr;
    void *m_context = nullptr;
};
