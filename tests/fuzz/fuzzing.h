// SPDX-License-Identifier: GPL-3.0-or-later
// What every fuzz target shares: the failed-property stop, the Qt set-up, record splitting.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A broken property stops the run the way a crash does: libFuzzer keeps the input as a
// crash artifact, and the message names the property.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fuzzing::fail(#condition, __FILE__, __LINE__);                                         \
    } while (0)

namespace fuzzing {

[[noreturn]] inline void fail(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "==fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

// Whether an HTTP message's head (up to its blank line) is plain ASCII, the only form that
// is written back out byte for byte.
inline bool plainHttpHead(const QByteArray &buffer)
{
    const int end = buffer.indexOf("\r\n\r\n");
    return std::all_of(buffer.cbegin(), buffer.cbegin() + std::max(end, 0), [](char c) { return c > 0; });
}

// Qt's warnings about what the inputs contain would only slow the run; fatal messages still
// end it.
inline void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

// The application object the targets with timers, sockets or resources need, made once and
// kept for the whole run (libFuzzer calls the target from the main thread only).
inline void application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = nullptr;
    if (!app) {
        qInstallMessageHandler(quietMessages);
        app = new QCoreApplication(argc, argv);
    }
}

// One step of a target that takes several messages per input.
struct Record {
    quint8 selector = 0; // what the target makes of it: a side, a peer, a clock step, ...
    QByteArray bytes;
};

// Splits an input into records: a selector byte, a big-endian 16-bit length, then that many
// bytes (fewer when the input ends first). At most `limit` records are read, so one input
// stays quick however it is made.
inline QVector<Record> records(const std::uint8_t *data, std::size_t size, int limit)
{
    QVector<Record> list;
    std::size_t at = 0;
    while (at + 3 <= size && list.size() < limit) {
        Record record;
        record.selector = data[at];
        const std::size_t length = std::size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        const std::size_t taken = std::min(length, size - at);
        record.bytes = bytes(data + at, taken);
        at += taken;
        list.append(record);
    }
    return list;
}

} // namespace fuzzing
