// SPDX-License-Identifier: GPL-3.0-or-later
// WlanLibrary: loading the WLAN library file and resolving its functions.
#include "wireless/wlanlibrary.h"

#include "wireless/wlanapi.h"

#include <QCoreApplication>
#include <QDir>

// Finds and loads one WLAN library file from a list of candidate paths and hands out its functions
// by name. load() tries the candidates in order and keeps the first QLibrary that loads. resolve()
// and fileName() work on that library and give null or an empty text before a load succeeds and
// after unload(), which the destructor also calls.
WlanLibrary::WlanLibrary(const QStringList &candidates)
    : m_candidates(candidates)
{
}

WlanLibrary::~WlanLibrary()
{
    unload();
}

QStringList WlanLibrary::defaultCandidates()
{
    return candidatesFor(QStringLiteral(TARNWICK_WLAN_LIBRARY));
}

QStringList WlanLibrary::candidatesFor(const QString &file)
{
    QStringList candidates;
    // Without an application object the program's folder is unknown, so only the bare file name is
    // tried, through the loader's search path.
    if (QCoreApplication::instance()) {
        const QDir here(QCoreApplication::applicationDirPath());
        candidates << here.filePath(file) << here.filePath(QStringLiteral("../lib/tarnwick/") + file);
    }
    return candidates << file;
}

bool WlanLibrary::load()
{
    // A repeated load() keeps the library already loaded instead of walking the list again.
    if (m_library && m_library->isLoaded())
        return true;
    for (const QString &candidate : m_candidates) {
        auto library = std::make_unique<QLibrary>(candidate);
        if (library->load()) {
            m_library = std::move(library);
            return true;
        }
    }
    return false;
}

void WlanLibrary::unload()
{
    if (m_library)
        m_library->unload();
    m_library.reset();
}

QFunctionPointer WlanLibrary::resolve(const char *name)
{
    return m_library ? m_library->resolve(name) : nullptr;
}

QString WlanLibrary::fileName() const
{
    return m_library ? m_library->fileName() : QString();
}
