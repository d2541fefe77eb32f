// SPDX-License-Identifier: GPL-3.0-or-later
// VendorTable: the maker of a network adapter from its MAC address, and the kind of device it suggests.
#include "app/vendortable.h"

#include <QFile>

namespace {

// Pairs a vendor name with a device kind; the constructor reads the vendor as UTF-8 and the kind
// as Latin-1.
struct KindEntry {
    const char *vendor;
    const char *kind;
};

// Vendor names as the registry spelled them when the table was made.
constexpr KindEntry kKinds[] = {
    {"Apple, Inc.", "multi"},
    {"ASUSTek COMPUTER INC.", "multi"},
    {"BlackBerry RTS", "smartphone"},
    {"Google, Inc.", "smartphone"},
    {"HTC Corporation", "smartphone"},
    {"HUAWEI TECHNOLOGIES CO.,LTD", "smartphone"},
    {"LG Electronics (Mobile Communications)", "smartphone"},
    {"Microsoft Mobile Oy", "smartphone"},
    {"Motorola Mobility LLC, a Lenovo Company", "smartphone"},
    {"Nokia Corporation", "smartphone"},
    {"SAMSUNG ELECTRO MECHANICS CO., LTD.", "smartphone"},
    {"SAMSUNG ELECTRO-MECHANICS(THAILAND)", "smartphone"},
    {"Samsung Electronics Co.,Ltd", "smartphone"},
    {"Sony Mobile Communications AB", "smartphone"},
    {"Liteon Technology Corporation", "console"},
    {"Microsoft Corporation", "console"},
    {"Nintendo Co., Ltd.", "console"},
    {"Sony Interactive Entertainment Inc.", "console"},
};

// The OUI is the first three bytes of a MAC address, which ouiOf() turns into six hexadecimal
// digits.
constexpr int kOuiBytes = 3;

} // namespace

VendorTable::VendorTable()
{
    // Only this table fills m_kinds; any vendor name not in it falls through to "computer" in
    // kindOf().
    for (const KindEntry &entry : kKinds)
        m_kinds.insert(QString::fromUtf8(entry.vendor), QString::fromLatin1(entry.kind));
}

int VendorTable::load(const QString &path)
{
    // Cleared before opening, so a file that cannot be opened leaves an empty list rather than the
    // previous one.
    m_names.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // readLine() keeps the line feed; without the chop, a name on the last tab-free stretch
        // would end with it.
        if (line.endsWith('\n'))
            line.chop(1);
        const int tab = line.indexOf('\t');
        if (tab < 0)
            continue;
        const int end = line.indexOf('\t', tab + 1);
        // The name stops at a second tab if there is one: for "001122\tAcme\tX", tab is 6 and end
        // is 11, so mid(7, 4) gives "Acme". insert() replaces an earlier entry, so the last line
        // for an OUI wins.
        m_names.insert(line.left(tab), line.mid(tab + 1, end < 0 ? -1 : end - tab - 1));
    }
    // Counts distinct OUIs, not lines read.
    return m_names.size();
}

QByteArray VendorTable::ouiOf(const QByteArray &mac)
{
    // toHex() writes lower-case digits; toUpper() makes them match the file's keys, e.g. bytes
    // 0x00 0x1a 0x2b give "001A2B".
    return mac.left(kOuiBytes).toHex().toUpper();
}

QString VendorTable::vendorOf(const QByteArray &mac) const
{
    // A shorter MAC gives fewer than six digits and could never match a key.
    if (mac.size() < kOuiBytes)
        return QString();
    // fromUtf8() of a QByteArray stops at the first zero byte.
    return QString::fromUtf8(m_names.value(ouiOf(mac)));
}

QString VendorTable::kindOf(const QString &vendor) const
{
    // The match is exact and case-sensitive.
    return m_kinds.value(vendor, QStringLiteral("computer"));
}
