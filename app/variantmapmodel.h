// SPDX-License-Identifier: GPL-3.0-or-later
// VariantMapModel: a list model whose rows are string-keyed maps and whose roles are map keys.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>

// Every list of the pages is one of these. A role is named after a key of the row maps:
// setRoleNames({"name", "signal"}) makes role 257 read each row's "name" and role 258 its
// "signal", so a delegate writes model.name and model.signal. A row without the key, a role
// number that was never named and a row out of range all read as an invalid variant.
//
// The owner rebuilds a model whole whenever its source changes: clear(), then one append()
// per row (setRows() does both).
class VariantMapModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // The role number of the first name given to setRoleNames(); the next names follow.
    static constexpr int FirstRole = Qt::UserRole + 1;

    explicit VariantMapModel(QObject *parent = nullptr);

    // The number of rows for the root; a row has no children (0 for a valid parent).
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A copy of the row, or an empty map when the index is out of range.
    Q_INVOKABLE QVariantMap get(int index) const;

    // Drops every row, inside a model reset.
    void clear();
    // Adds one row at the end, announced as the insertion of that single row.
    void append(const QVariantMap &row);
    // clear(), then append() for each row in order.
    void setRows(const QList<QVariantMap> &rows);

    // Forgets the previous names and gives names[i] the role number FirstRole + i. Names are
    // held as UTF-8, the encoding in which data() and QML read them back.
    void setRoleNames(const QStringList &names);

private:
    QList<QVariantMap> m_rows;
    QHash<int, QByteArray> m_roleNames;
};
