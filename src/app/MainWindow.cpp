#include "MainWindow.h"

#include "LibraryDocument.h"
#include "QUApplication.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>

MainWindow::MainWindow(LibraryDocument* document, QWidget* parent)
    : QMainWindow(parent)
    , document_(document)
{
    setObjectName(QStringLiteral("LibraryDocument"));
    setWindowTitle(QStringLiteral("Quindle Library 2"));
    resize(1024, 700);
    setAcceptDrops(true);

    QToolBar* toolBar = addToolBar(QStringLiteral("Scan"));
    toolBar->setObjectName(QStringLiteral("scanToolBar"));
    toolBar->addWidget(new QLabel(QStringLiteral("Number:"), toolBar));
    scanField_ = new QLineEdit(toolBar);
    scanField_->setObjectName(QStringLiteral("debugScanField"));
    scanField_->setPlaceholderText(QStringLiteral("UPC, EAN or ISBN"));
    toolBar->addWidget(scanField_);
    connect(scanField_, &QLineEdit::returnPressed, this, [this] {
        const QString text = scanField_->text().trimmed();
        if (text.isEmpty() || !document_)
            return;
        document_->performAction(QStringLiteral("debugScanFromTextField:"), text);
        scanField_->clear();
    });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QUApplication* application = QUApplication::instance();
    if (application && !application->isTerminating() && !application->terminate()) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (document_ && document_->draggingEntered(event->mimeData()) == Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (document_ && document_->performDragOperation(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}
