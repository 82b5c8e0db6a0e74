/*
 * Turns a left press inside a column header into a pop-up menu and reports the picked title
 * through columnNameSelected. mousePressEvent lets columnForMenuAt decide whether the press
 * counts. The header does not write to the model, so the receiver of the signal has to store the
 * new title under Qt::UserRole for the next menu to tick it.
 */
#include "QUFlatFileImportTableHeaderView.h"

#include "LocalizedStrings.h"

#include <QAbstractItemModel>
#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>

QUFlatFileImportTableHeaderView::QUFlatFileImportTableHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("columnHeaders"));
    setSectionsClickable(true);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
}

int QUFlatFileImportTableHeaderView::columnForMenuAt(const QPoint& position) const
{
    const int index = logicalIndexAt(position);
    if (index < 0)
        return -1;
    const int left = sectionViewportPosition(index);
    const int right = left + sectionSize(index);
    // A header from 100 to 180 opens its menu for x from 103 to 176, and leaves 100 to 102 and 177
    // to 179 to resizing. A header 6 points wide or less has no menu area.
    if (position.x() < left + ResizeEdgeWidth || position.x() >= right - ResizeEdgeWidth)
        return -1;
    return index;
}

QMenu* QUFlatFileImportTableHeaderView::popUpMenuForColumn(int column)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("columnMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString current = model() ? model()->headerData(column, Qt::Horizontal, Qt::UserRole).toString() : QString();
    auto* group = new QActionGroup(menu);
    const auto add = [&](const QString& text, const QString& title) {
        QAction* item = menu->addAction(text);
        item->setCheckable(true);
        item->setChecked(title == current);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, column, title] { emit columnNameSelected(column, title); });
    };
    add(QULocalizedString("Do Not Import"), QString());
    for (const QString& title : std::as_const(choices_))
        add(title, title);
    const QPoint below(sectionViewportPosition(column), height());
    menu->popup(viewport()->mapToGlobal(below));
    return menu;
}

void QUFlatFileImportTableHeaderView::mousePressEvent(QMouseEvent* event)
{
    // Other mouse buttons also give -1 and so take the base class path.
    const int column = event->button() == Qt::LeftButton ? columnForMenuAt(event->position().toPoint()) : -1;
    if (column < 0) {
        QHeaderView::mousePressEvent(event);
        return;
    }
    event->accept();
    popUpMenuForColumn(column);
}
