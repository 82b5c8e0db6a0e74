#pragma once

// Driving the running application's import the way a user does: the file
// chooser answered by typing the path, the Import sheet's button clicked
// once the sheet has read the text.

#include "LibraryWindow.h"
#include "MainRoad.h"
#include "WindowDriving.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace e2e {

// The visible window of that class and name, if one is open.
template <class T>
T* openWindow(const QString& name)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(window); found && found->isVisible() && window->objectName() == name)
            return found;
    }
    return nullptr;
}

inline bool anyDialogOpen()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog*>(window) && window->isVisible())
            return true;
    }
    return false;
}

// Types `path` into the chooser's name field, as a user does. selectFile()
// on a chooser that is up is ignored once that field has the focus: the
// choice then depended on how fast the chooser came up (an optimised build
// chose the folder the chooser showed instead).
inline void typePath(QFileDialog* chooser, const QString& path)
{
    if (auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    else
        chooser->selectFile(path);
}

// Chooses `path` in the open file chooser of that name.
inline void choose(const QString& chooserName, const QString& path)
{
    ASSERT_TRUE(testsupport::eventually([&] { return openWindow<QFileDialog>(chooserName) != nullptr; }, StepTimeoutMs))
        << chooserName.toStdString();
    QFileDialog* chooser = openWindow<QFileDialog>(chooserName);
    typePath(chooser, path);
    // As the accept button does.
    static_cast<QDialog*>(chooser)->accept();
}

// Sheets enable their buttons once their work behind the scenes is done.
inline bool buttonEnabledWithin(const QString& name, int timeoutMs = StepTimeoutMs)
{
    return testsupport::eventually(
        [&] {
            auto* button = control<QPushButton>(name);
            return button && button->isEnabled();
        },
        timeoutMs);
}

inline void clickWhenEnabled(const QString& name)
{
    ASSERT_TRUE(buttonEnabledWithin(name)) << name.toStdString();
    QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton);
}

inline void importText(LibraryWindow& window, const QString& path)
{
    QAction* import = menuItem(window, QStringLiteral("Import Text\u2026"));
    ASSERT_NE(import, nullptr);
    import->trigger();
    choose(QStringLiteral("importFileChooser"), path);
    ASSERT_TRUE(buttonEnabledWithin(QStringLiteral("import")));
    // The header row names the columns, and "Author" makes them books.
    auto* table = control<QTableView>(QStringLiteral("importedFilePreviewTableView"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Title"));
    EXPECT_EQ(control<QComboBox>(QStringLiteral("importedMediaTypesPopUpButton"))->currentText(),
              QStringLiteral("Books"));
    QTest::mouseClick(control<QPushButton>(QStringLiteral("import")), Qt::LeftButton);
}

}  // namespace e2e
