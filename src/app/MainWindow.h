#pragma once

#include <QMainWindow>
#include <QPointer>

#include "LibraryDocument.h"
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLineEdit;

// The library's one main window. Until the item views and the source list
// arrive it offers the field that takes a typed number the way a scanner
// gives one.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(LibraryDocument* document = nullptr, QWidget* parent = nullptr);

    QLineEdit* scanField() const { return scanField_; }

protected:
    // Closing the window quits, asking the document first.
    void closeEvent(QCloseEvent* event) override;
    // Drops of people and files go to the document, which decides.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<LibraryDocument> document_;
    QLineEdit* scanField_ = nullptr;
};
