// SPDX-License-Identifier: GPL-3.0-or-later
// Files in a folder that only the effective user can enter, reached without following links.
#pragma once

#include <QFile>
#include <QString>
#include <memory>

// For files that a privileged program writes and later starts: no other local user can
// plant a link or swap a file in such a folder, and none of these functions follows a
// symbolic link in the last part of a path.
namespace PrivateFiles {

// Makes `path` (and its missing parents) and leaves it a directory of the effective user
// with mode 0700. Refuses a link, a non-directory, and a directory of another user. `why`
// receives the reason of a refusal.
bool makeDirectory(const QString &path, QString *why = nullptr);

// Removes whatever `path` names (a link is removed, never its target) and creates a new
// empty file there, open for writing, mode 0700. Null on failure.
std::unique_ptr<QFile> create(const QString &path, QString *why = nullptr);

// Opens `path` for reading when it is a regular file of the effective user that nobody
// else may write; a link is refused. Null otherwise.
std::unique_ptr<QFile> openForReading(const QString &path, QString *why = nullptr);

// Renames `from` to `to` in the same folder, replacing what `to` names (a link itself, not
// its target).
bool replace(const QString &from, const QString &to, QString *why = nullptr);

// Removes `path` if it exists (a link itself, not its target).
void remove(const QString &path);

} // namespace PrivateFiles
