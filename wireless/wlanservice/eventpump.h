// SPDX-License-Identifier: GPL-3.0-or-later
// EventPump: the WLAN service's thread that listens to the daemons and watches the sockets.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class WpaClient;

// The thread keeps one attached client on every socket of the control directory and on
// every extra socket it is given (the hosted network's access point), and hands each event
// message to onMessage with the interface's name. It notices sockets that come and go
// (inotify on their directories, and a look every second, which also PINGs the attached
// clients so that a restarted daemon is attached again) and calls onInterfaces with the
// names now in the control directory. After each round it calls onRound, where the owner
// delivers what it has queued. Every callback runs on this thread, one at a time.
class EventPump
{
public:
    struct Callbacks {
        std::function<void(const QByteArray &name, const QByteArray &message)> onMessage;
        std::function<void(const QByteArrayList &names)> onInterfaces;
        std::function<void()> onRound;
    };

    EventPump(const QString &controlDirectory, Callbacks callbacks);
    ~EventPump();
    EventPump(const EventPump &) = delete;
    EventPump &operator=(const EventPump &) = delete;

    void start();
    // Returns once the thread has ended; no callback runs after that.
    void stop();
    // Ends the current wait at once (something was queued, or the watched set changed).
    void wake();

    void watch(const QByteArray &name, const QString &socketPath);
    void unwatch(const QByteArray &name);

    // The sockets in a control directory, by name, without Wi-Fi Direct's (P2P devices and
    // group interfaces: platform/wifidirect.h), which the WLAN service leaves alone.
    static QByteArrayList socketNames(const QString &directory);

private:
    struct Monitor;
    void run();
    void syncMonitors(const QByteArrayList &names);
    void addWatch(const QString &directory);
    void drain(int fd);

    QString m_directory;
    Callbacks m_callbacks;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    int m_wakeFd = -1;
    int m_inotifyFd = -1;
    std::mutex m_extrasLock;
    QMap<QByteArray, QString> m_extras; // name -> socket path
    QMap<QByteArray, std::shared_ptr<Monitor>> m_monitors; // the thread's own
};
