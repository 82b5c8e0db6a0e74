#pragma once

#include <QMainWindow>
#include <QPointer>

#include "LibraryDocument.h"
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLineEdit;
class QShowEvent;
class QUActivityPanel;

// The library's one main window. Until the item views and the source list
// arrive it offers the field that takes a typed number the way a scanner
// gives one, the Backup and Restore commands, and the document's activity
// panel.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(LibraryDocument* document = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    QLineEdit* scanField() const { return scanField_; }
    LibraryDocument* document() const { return document_; }
    QUActivityPanel* activityPanel() const { return activityPanel_; }

    // Shows another document (a restored library), or none while the
    // library file is being replaced.
    void setDocument(LibraryDocument* document);
    // While set, the library document is being replaced: closing the window
    // then neither quits nor closes it.
    void setDocumentBeingReplaced(bool replacing) { documentBeingReplaced_ = replacing; }
    bool documentBeingReplaced() const { return documentBeingReplaced_; }

    // Sends a menu action to the document; false when nobody answers it.
    bool performAction(const QString& action);

protected:
    // Closing the window quits, asking the document first.
    void closeEvent(QCloseEvent* event) override;
    // Drops of people and files go to the document, which decides.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void showAndRaise();

    QPointer<LibraryDocument> document_;
    QPointer<LibraryDocument> shownDocument_;
    QUActivityPanel* activityPanel_ = nullptr;
    QLineEdit* scanField_ = nullptr;
    bool documentBeingReplaced_ = false;
};
