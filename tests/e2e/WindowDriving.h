#pragma once

// Finding the running application's controls the way a user sees them:
// the visible control of a name in an open dialog, a menu item by title.

#include "LibraryWindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QString>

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

}  // namespace e2e
