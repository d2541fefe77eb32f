// SPDX-License-Identifier: GPL-3.0-or-later
// NotificationQueue: queueing and delivering notifications.
#include "wireless/wlanservice/notificationqueue.h"

#include <cstring>

void NotificationQueue::setReceiver(quint32 sources, WlanNotificationCallback callback, void *context)
{
    std::lock_guard<std::mutex> lock(m_receiverLock);
    // A null callback clears the sources, and zero sources clear callback and context, so a
    // receiver is either fully registered or absent.
    m_sources = callback ? sources : 0;
    m_callback = m_sources ? callback : nullptr;
    m_context = m_sources ? context : nullptr;
}

void NotificationQueue::push(Notification notification)
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.append(std::move(notification));
}

void NotificationQueue::deliver()
{
    QList<Notification> pending;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // The swap takes the whole queue and drops the queue lock before any callback, so a
        // receiver that pushes again adds to the emptied queue, delivered on the next call.
        pending.swap(m_queue);
    }
    for (const Notification &notification : pending) {
        // The receiver lock is taken per notification, so setReceiver waits for a callback in
        // progress, and the receiver is checked again for each notification.
        std::lock_guard<std::mutex> lock(m_receiverLock);
        if (!m_callback || !(m_sources & notification.source))
            continue;
        WlanNotification record{};
        record.source = notification.source;
        record.code = notification.code;
        // At most size-1 bytes go into the zeroed record, so the name always ends with a zero, and
        // a longer name is cut.
        std::strncpy(record.interfaceId.name, notification.interfaceName.constData(),
                     sizeof record.interfaceId.name - 1);
        record.dataSize = quint32(notification.data.size());
        record.data = notification.data.isEmpty() ? nullptr : notification.data.constData();
        m_callback(&record, m_context);
    }
}
