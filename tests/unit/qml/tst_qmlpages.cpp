// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the QML test cases of this folder against the pages compiled into the program's
// resources, with a stand-in facade (FakeBackEnd.qml) as the context property "backend".
#include "app/applicationidentity.h"
#include "app/userinterface.h"
#include "tests/ui/qmlwarnings.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <cstdio>
#include <cstdlib>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        setApplicationIdentity();
        QmlWarnings::install();
    }

    // A page that prints a warning fails the run, even when its cases passed.
    void cleanupTestCase()
    {
        const QStringList warnings = QmlWarnings::take();
        if (warnings.isEmpty())
            return;
        std::fprintf(stderr, "FAIL: the pages printed %d QML warnings:\n%s\n", int(warnings.size()),
                     qPrintable(warnings.join('\n')));
        std::exit(1);
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        UserInterface::registerTypes();
        QQmlComponent component(engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/FakeBackEnd.qml")));
        QObject *backend = component.create();
        if (!backend)
            qFatal("FakeBackEnd.qml: %s", qPrintable(component.errorString()));
        backend->setParent(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("backend"), backend);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(qmlpages, Setup)
#include "tst_qmlpages.moc"
