/*
 * Connects one window to a document that can be swapped while the window lives. Menu commands,
 * typed numbers and drops are all handed to the current document, and without one they are refused
 * or ignored. setDocument() makes every change of document, including the first from the
 * constructor, and together with showEvent() it sees that a document's own windows are shown only
 * once this window is visible.
 */
#include "MainWindow.h"

#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LocalizedStrings.h"
#include "QUActivityPanel.h"
#include "QUApplication.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

MainWindow::MainWindow(LibraryDocument* document, QWidget* parent) : QMainWindow(parent)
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
        // Without a document the typed text stays in the field; once sent, it is cleared whatever
        // the document answers.
        if (text.isEmpty() || !document_)
            return;
        document_->performAction(QStringLiteral("debugScanFromTextField:"), text);
        scanField_->clear();
    });
    buildMenus();
    // Comes last and finds the window still hidden, so the document's showWindows() waits for the
    // first showEvent().
    setDocument(document);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    const std::pair<const char*, QString> commands[] = {
        {"Backup…", QStringLiteral("backupLibrary:")},
        {"Restore…", QStringLiteral("restoreLibrary:")},
    };
    for (const auto& [title, action] : commands) {
        QAction* item = file->addAction(QString::fromUtf8(title));
        item->setData(action);
        // The lambda keeps its own copy of the action name, since the commands array is gone once
        // this method returns.
        connect(item, &QAction::triggered, this, [this, action = action] { performAction(action); });
    }
    // Enabled states are worked out afresh each time the menu opens. An action that nobody answers
    // gives an empty optional, which counts as disabled.
    connect(file, &QMenu::aboutToShow, this, [this, file] {
        for (QAction* item : file->actions()) {
            const QString action = item->data().toString();
            item->setEnabled(document_ && document_->validateUserInterfaceItem(action).value_or(false));
        }
    });
    QMenu* window = menuBar()->addMenu(QStringLiteral("&Window"));
    connect(window->addAction(QStringLiteral("Activity")), &QAction::triggered, this,
            [] { QUActivityPanel::showActivityPanel(); });
}

bool MainWindow::performAction(const QString& action)
{
    // The document may be replaced while the action runs (a restore).
    QPointer<LibraryDocument> document = document_;
    return document && document->performAction(action);
}

void MainWindow::setDocument(LibraryDocument* document)
{
    // The old document may live on after the swap; without this its showWindowsRequested would
    // still raise the window.
    if (document_)
        disconnect(document_, nullptr, this, nullptr);
    document_ = document;
    // The panel was built on the old document's lookup helper, so it goes with that document. The
    // pointer is reset because the return below can leave the window without a panel.
    delete activityPanel_;
    activityPanel_ = nullptr;
    // A library another copy holds is only read here; the title says so.
    setWindowTitle(document && document->isReadOnly() ? QULocalizedString("Quindle Library 2 (Read-Only)")
                                                      : QStringLiteral("Quindle Library 2"));
    if (!document)
        return;
    connect(document, &LibraryDocument::showWindowsRequested, this, &MainWindow::showAndRaise);
    // The panel lists this document's lookups and shows while its
    // preference is on.
    activityPanel_ = new QUActivityPanel(document->helper<LibraryDocumentAmazonHelper>(), this);
    if (isVisible()) {
        // Noted before the call, so that a show event arriving during showWindows() does not call
        // it a second time.
        shownDocument_ = document;
        document->showWindows();
    }
}

void MainWindow::showAndRaise()
{
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window gets a show event every time it reappears, for example after being hidden;
    // comparing the two pointers keeps this to the first one for a document.
    if (document_ && shownDocument_ != document_) {
        shownDocument_ = document_;
        document_->showWindows();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Mid-restore the library is between files: closing now must not quit
    // (nor close the document the restore is about to open).
    if (documentBeingReplaced_) {
        event->ignore();
        return;
    }
    QUApplication* application = QUApplication::instance();
    // A close that arrives while terminate() is already running is accepted without asking again.
    // Otherwise terminate() asks the document, and a refusal keeps the window open.
    if (application && !application->isTerminating() && !application->terminate()) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends moves and the drop only to a widget that accepted the enter event, so entering is
    // judged by the same test as moving.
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
    // The drop is accepted only if the document really took the data, whatever it answered while
    // the drag was hovering.
    if (document_ && document_->performDragOperation(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}
