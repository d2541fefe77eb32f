// SPDX-License-Identifier: GPL-3.0-or-later
// ToolTip: a status flag and a text, for a status icon of the pages.
#include "app/tooltip.h"

ToolTip::ToolTip(QObject *parent)
    : QObject(parent)
{
}

void ToolTip::setStatus(bool status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void ToolTip::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
}
