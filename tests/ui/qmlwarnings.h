// SPDX-License-Identifier: GPL-3.0-or-later
// Records every warning the QML engine and Qt Quick print, so a test can fail on any.
#pragma once

#include <QStringList>

// install() puts a message handler in front of Qt's: warnings and errors that come from QML
// documents, scripts or Qt Quick are kept (and still printed). take() hands them over.
namespace QmlWarnings {
void install();
QStringList take();
} // namespace QmlWarnings
