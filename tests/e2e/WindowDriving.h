#pragma once

// Finding the running application's controls the way a user sees them:
// the visible control of a name in an open dialog, a menu item by title,
// the rows of the source list and the titles the item table shows.

#include "ArrayController.h"
#include "ArrayControllerItemModel.h"
#include "LibraryWindow.h"
#include "QUMediaTableView.h"
#include "QUShelfOutlineView.h"
#include "ShelvesTreeModel.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMap>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace e2e {

// The visible control of that name in an open dialog.
template <class T>
T* control(const QString& name)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!qobject_cast<QDialog*>(window) || !window->isVisible())
            continue;
        for (T* each : window->findChildren<T*>(name)) {
            if (each->isVisible())
                return each;
        }
    }
    return nullptr;
}

// The window's menu item titled `title`.
inline QAction* menuItem(LibraryWindow& window, const QString& title)
{
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// The shelf rows of the source list by their names, with their count badges.
inline QMap<QString, qint64> sourceListCounts(LibraryWindow& window)
{
    QMap<QString, qint64> counts;
    QAbstractItemModel* model = window.shelfOutlineView()->model();
    std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            counts.insert(index.data().toString(), index.data(ShelvesTreeModel::CountRole).toLongLong());
            visit(index);
        }
    };
    visit({});
    return counts;
}

// Clicks the source list's row of that name, its header opened first when
// it is closed.
inline void clickSourceListRow(LibraryWindow& window, const QString& name)
{
    QUShelfOutlineView* outline = window.shelfOutlineView();
    const QModelIndexList found = outline->model()->match(outline->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                          Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty()) << name.toStdString() << " not among "
                                  << QStringList(sourceListCounts(window).keys()).join(u',').toStdString();
    for (QModelIndex parent = found.first().parent(); parent.isValid(); parent = parent.parent())
        outline->expand(parent);
    outline->scrollTo(found.first());
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(found.first()).center());
}

// The titles the item table shows, in its order.
inline QStringList tableTitles(LibraryWindow& window)
{
    QAbstractItemModel* model = window.mediumTable()->model();
    int titleColumn = -1;
    for (int column = 0; column < model->columnCount(); ++column) {
        if (model->headerData(column, Qt::Horizontal, ArrayControllerItemModel::KeyPathRole).toString()
            == QStringLiteral("title"))
            titleColumn = column;
    }
    QStringList titles;
    for (int row = 0; titleColumn >= 0 && row < model->rowCount(); ++row)
        titles.append(model->index(row, titleColumn).data().toString());
    return titles;
}

}  // namespace e2e
