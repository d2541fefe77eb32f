// SPDX-License-Identifier: GPL-3.0-or-later
// The demonstration's story: the program's window shares through its access point, phones join.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class DemoWorld;
class ProgramWindow;

// Runs the steps one after the other, each announced on one line of standard output as it
// begins, and says which one failed. Every wait also ends when `interrupted` is set (Ctrl-C or
// SIGTERM), after which no further step begins.
class DemoRun
{
public:
    struct Options {
        QString screenshots;    // folder for the pictures
        bool keep = false;      // leave it running until interrupted
        int secondPhoneDelayMs = 8000;
        int graphMs = 12000;    // traffic time before the home page's picture
    };

    DemoRun(DemoWorld &world, const Options &options, const std::atomic<bool> &interrupted);
    ~DemoRun();

    // The whole demonstration; true when every step succeeded. summary() then holds the
    // closing line.
    bool run();
    QString summary() const { return m_summary; }

private:
    bool step(const QString &text, const std::function<bool()> &action);
    bool wait(const std::function<bool()> &condition, int timeoutMs);
    bool pause(int ms);

    bool openWindow();
    bool startSharing();
    bool firstPhone();
    bool secondPhone();
    bool screenshots();
    bool stopSharing();
    bool shot(const QString &name);
    QString peakRate() const;

    DemoWorld &m_world;
    Options m_options;
    const std::atomic<bool> &m_interrupted;
    std::unique_ptr<ProgramWindow> m_window;
    QByteArray m_phone1, m_phone2;
    QStringList m_saved;
    QString m_summary;
};
