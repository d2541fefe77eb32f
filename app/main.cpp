// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point: identity, proxy policy, single-instance guard, the facade and the main window.
#include "app/applicationidentity.h"
#include "app/singleapplication.h"
#include "app/userinterface.h"
#include "platform/quitsignals.h"
#include "server/networkproxyfactory.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    setApplicationIdentity();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    // Before any network access: every URL request of the program asks this factory for
    // its proxy (Qt owns it from here on).
    NetworkProxyFactory::install();

    // Returns only in the primary instance; a later start greets the primary and ends here
    // with exit code 0.
    SingleApplication application(argc, argv, false, SingleApplication::Mode::User, 100);

    // The facade (with the worker's thread) and then the window; the engine goes first when
    // the user interface is destroyed, after the event loop.
    UserInterface userInterface;
    if (!userInterface.load()) {
        std::fprintf(stderr, "tarnwick: the main window could not be loaded\n");
        return 1;
    }

    // A later start of the program brings this window to the front.
    QObject::connect(&application, &SingleApplication::instanceStarted, userInterface.backEnd(),
                     &BackEnd::instanceStarted);

    // An interrupt or terminate request quits as the window's confirmed close does: sharing
    // stops first, then the event loop ends, the facade closes its worker and the
    // application object releases the single-instance state.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, userInterface.backEnd(), &BackEnd::terminate);

    return application.exec();
}
