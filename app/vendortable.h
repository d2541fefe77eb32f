// SPDX-License-Identifier: GPL-3.0-or-later
// VendorTable: the maker of a network adapter from its MAC address, and the kind of device it suggests.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Two tables:
// - the vendor list, read by load() from a text file of the IEEE MA-L registry, one line per
//   assignment: six upper-case hexadecimal digits (the OUI), a tab, the organization name in
//   UTF-8; lines separated by a single line feed, the last one possibly without it. A line
//   without a tab is skipped; when an OUI occurs on several lines the last one wins;
// - a fixed table from some vendor names (exact, case-sensitive) to a device kind: "multi",
//   "smartphone" or "console". Every other name, the empty one included, is a "computer".
//
// Lookups are hash probes; the list is read once, synchronously.
class VendorTable
{
public:
    // The list compiled into the program's resources.
    static QString resourcePath() { return QStringLiteral(":/resources/network/vendors.txt"); }

    VendorTable();

    // Replaces the vendor list with the file's lines. A file that cannot be opened leaves the
    // list empty; so does an empty file. Returns the number of OUIs now known.
    int load(const QString &path = resourcePath());
    int size() const { return m_names.size(); }

    // The organization name for the first three bytes of `mac`, or empty text when the OUI is
    // not in the list (or `mac` is shorter than an OUI).
    QString vendorOf(const QByteArray &mac) const;
    // "multi", "smartphone", "console" or "computer".
    QString kindOf(const QString &vendor) const;

    // The list's key for a MAC address: its first three bytes as upper-case hexadecimal.
    static QByteArray ouiOf(const QByteArray &mac);

private:
    QHash<QByteArray, QByteArray> m_names;
    QHash<QString, QString> m_kinds;
};
