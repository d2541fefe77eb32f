// SPDX-License-Identifier: GPL-3.0-or-later
// VariantMapModel: a list model whose rows are string-keyed maps and whose roles are map keys.
#include "app/variantmapmodel.h"

VariantMapModel::VariantMapModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int VariantMapModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children: a view that asks for them must not see the list again below
    // every row (an endless tree).
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant VariantMapModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= m_rows.size())
        return QVariant();
    const auto name = m_roleNames.constFind(role);
    if (name == m_roleNames.constEnd())
        return QVariant();
    // fromUtf8() stops at the first zero byte of the name, as a C string would.
    return m_rows.at(row).value(QString::fromUtf8(*name));
}

QHash<int, QByteArray> VariantMapModel::roleNames() const
{
    return m_roleNames;
}

QVariantMap VariantMapModel::get(int index) const
{
    if (index < 0 || index >= m_rows.size())
        return QVariantMap();
    return m_rows.at(index);
}

void VariantMapModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void VariantMapModel::append(const QVariantMap &row)
{
    const int position = m_rows.size();
    beginInsertRows(QModelIndex(), position, position);
    m_rows.append(row);
    endInsertRows();
}

void VariantMapModel::setRows(const QList<QVariantMap> &rows)
{
    clear();
    for (const QVariantMap &row : rows)
        append(row);
}

void VariantMapModel::setRoleNames(const QStringList &names)
{
    m_roleNames.clear();
    for (int i = 0; i < names.size(); ++i)
        m_roleNames.insert(FirstRole + i, names.at(i).toUtf8());
}
