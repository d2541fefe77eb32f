// SPDX-License-Identifier: GPL-3.0-or-later
// WlanLibrary: finds the WLAN library's functions by name, loading the library file at run time.
#pragma once

#include "wireless/wlanapi.h"

#include <QFunctionPointer>
#include <QLibrary>
#include <QStringList>
#include <memory>

// Where the functions of the WLAN interface (wireless/wlanapi.h) come from. The program
// uses WlanLibrary; a test may put a resolver of its own in front of it.
class WlanResolver
{
public:
    virtual ~WlanResolver() = default;
    // False when the library cannot be loaded.
    virtual bool load() = 0;
    virtual void unload() = 0;
    // The function of that name, or null when the library has none.
    virtual QFunctionPointer resolve(const char *name) = 0;
};

// Tries the given files in order; by default the program's own folder, then
// ../lib/tarnwick beside it, then the loader's search path.
class WlanLibrary : public WlanResolver
{
public:
    explicit WlanLibrary(const QStringList &candidates = defaultCandidates());
    ~WlanLibrary() override;

    bool load() override;
    void unload() override;
    QFunctionPointer resolve(const char *name) override;
    QString fileName() const;

    static QStringList defaultCandidates();
    // Where a library file of the program is looked for: the program's folder, then
    // ../lib/tarnwick beside it, then the loader's search path.
    static QStringList candidatesFor(const QString &file);

private:
    QStringList m_candidates;
    std::unique_ptr<QLibrary> m_library;
};

// Fills `*slot` with the function `name`; false when it is missing.
template <typename Function>
bool resolveInto(WlanResolver &resolver, const char *name, Function *slot)
{
    *slot = reinterpret_cast<Function>(resolver.resolve(name));
    return *slot != nullptr;
}

// Memory the library handed out, given back with the library's own function when the holder goes.
template <typename T>
struct LibraryMemory {
    WlanFreeMemoryFunction freeMemory;
    T *data = nullptr;
    ~LibraryMemory()
    {
        if (data)
            freeMemory(data);
    }
};
