/*
 * Wraps the caller's layout in a column widget that follows the viewport's width, with a trailing
 * stretch that takes up spare height so the content stays at the top.
 */
#include "ui/page_scroll_column.h"

#include <QBoxLayout>
#include <QScrollArea>

namespace talvane {

QScrollArea *pageScrollColumn(QVBoxLayout *content)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QWidget;
    column->setAutoFillBackground(false);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 24);
    columnLayout->setSpacing(0);
    // Overrides the caller's spacing, so gaps have to come from the content itself.
    content->setSpacing(0);
    columnLayout->addLayout(content);
    columnLayout->addStretch(1);
    scroll->setWidget(column);
    return scroll;
}

} // namespace talvane
