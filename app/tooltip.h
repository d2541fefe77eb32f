// SPDX-License-Identifier: GPL-3.0-or-later
// ToolTip: a status flag and a text, for a status icon of the pages.
#pragma once

#include <QObject>
#include <QString>

// Each setter stores and signals only a real change.
class ToolTip : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    explicit ToolTip(QObject *parent = nullptr);

    bool status() const { return m_status; }
    QString text() const { return m_text; }
    void setStatus(bool status);
    void setText(const QString &text);

signals:
    void statusChanged();
    void textChanged();

private:
    bool m_status = false;
    QString m_text;
};
