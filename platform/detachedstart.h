// SPDX-License-Identifier: GPL-3.0-or-later
// Starts an already opened executable file as a process that outlives the program.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// Runs exactly the file that `executable` has open (not whatever its path names by then),
// named `name` in its argument list and given `arguments`, in a session of its own that is
// no child of this process. True once the file runs; false with the reason in `why` when it
// could not be started (not executable, a script whose interpreter is missing, ...).
bool startDetached(const QFile &executable, const QString &name, const QStringList &arguments,
                   QString *why = nullptr);
