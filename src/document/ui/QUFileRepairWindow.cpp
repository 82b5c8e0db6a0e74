/*
 * Shows a library repair at work and lets the user run on or quit. The controller carries out the
 * steps and owns the status text; its signals update the heading, button titles and scroll
 * position, and the buttons call back into it. run() first goes through the steps, then waits in
 * the dialog's event loop only if chosen_ is still false. A choice made while the controller is
 * busy is just recorded, and run() ends the window once the steps return.
 */
#include "QUFileRepairWindow.h"

#include "LocalizedStrings.h"
#include "QUFileRepairWindowController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

QUFileRepairWindow::QUFileRepairWindow(QUFileRepairWindowController* controller, QWidget* parent)
    : QDialog(parent), controller_(controller)
{
    setObjectName(QStringLiteral("QUFileRepairWindowController"));
    setWindowTitle(QULocalizedString("Quindle Library File Repair"));
    setModal(true);

    header_ = new QLabel(this);
    QFont bold = header_->font();
    bold.setBold(true);
    header_->setFont(bold);
    textView_ = new QTextEdit(this);
    textView_->setReadOnly(true);
    textView_->setDocument(controller->statusAttributedString());
    // The status text belongs to the controller: the view lets go of it
    // when it goes.
    connect(controller->statusAttributedString(), &QObject::destroyed, textView_,
            [this] { textView_->setDocument(nullptr); });
    abortButton_ = new QPushButton(this);
    abortButton_->setObjectName(QStringLiteral("abortButton"));
    quitButton_ = new QPushButton(this);
    quitButton_->setObjectName(QStringLiteral("quitButton"));
    // An auto-default button could be pressed by Return, which would make the choice by accident.
    abortButton_->setAutoDefault(false);
    quitButton_->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(quitButton_);
    buttons->addStretch(1);
    buttons->addWidget(abortButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header_);
    layout->addWidget(textView_, 1);
    layout->addLayout(buttons);
    resize(640, 420);

    connect(controller, &QUFileRepairWindowController::buttonTitlesChanged, this,
            &QUFileRepairWindow::updateButtonTitles);
    connect(controller, &QUFileRepairWindowController::headerStringChanged, this,
            [this] { header_->setText(controller_->headerString().trimmed()); });
    connect(controller, &QUFileRepairWindowController::scrollToEndRequested, this,
            [this] { textView_->verticalScrollBar()->setValue(textView_->verticalScrollBar()->maximum()); });
    connect(abortButton_, &QPushButton::clicked, this, &QUFileRepairWindow::abortAndContinueRunning);
    connect(quitButton_, &QPushButton::clicked, this, [this] {
        // Quitting normally ends the process here; a quit handler that
        // returns still ends the window.
        chosen_ = true;
        if (controller_)
            controller_->quitApplication();
        if (!controller_ || !controller_->isBusy())
            accept();
    });
    // The signal reports later changes only, so the first titles are fetched here.
    updateButtonTitles();
}

// With the controller still alive, its document is detached before the view is destroyed.
QUFileRepairWindow::~QUFileRepairWindow()
{
    if (controller_)
        textView_->setDocument(nullptr);
}

QUFileRepairWindowController::Outcome QUFileRepairWindow::runRepairWindow(const QString& librarySQLFilePath)
{
    // Declared before the window, so it is destroyed after it and its outcome can still be read
    // once run() returns.
    QUFileRepairWindowController controller(librarySQLFilePath);
    QUFileRepairWindow window(&controller);
    window.run();
    return controller.outcome();
}

void QUFileRepairWindow::run()
{
    if (!controller_)
        return;
    // show() returns at once, where exec() would block before the first step had run.
    show();
    raise();
    controller_->run();
    // The steps have ended; the window waits for the user to choose, unless
    // the choice was made while they were still going.
    if (!chosen_)
        exec();
    // Needed when the choice came during the steps: accept() was not called then, so the window is
    // still up.
    hide();
}

void QUFileRepairWindow::updateButtonTitles()
{
    if (!controller_)
        return;
    abortButton_->setText(controller_->abortButtonTitle());
    quitButton_->setText(controller_->quitButtonTitle());
}

void QUFileRepairWindow::abortAndContinueRunning()
{
    chosen_ = true;
    if (controller_)
        controller_->abortAndContinueRunning();
    // While the steps are going the window stays open; chosen_ makes run() skip exec() and hide it
    // afterwards.
    if (controller_ && !controller_->isBusy())
        accept();
}

void QUFileRepairWindow::closeEvent(QCloseEvent* event)
{
    // Ignored so that Qt does not close the window itself; it goes through accept() or the end of
    // run().
    event->ignore();
    abortAndContinueRunning();
}

// Escape arrives here and takes the abort button's path, so it does not dismiss the dialog while
// the controller is busy.
void QUFileRepairWindow::reject()
{
    abortAndContinueRunning();
}
