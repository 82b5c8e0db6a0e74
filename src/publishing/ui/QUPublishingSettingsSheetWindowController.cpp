/*
 * Puts the three pickers for where, what and how to publish on one sheet and ends them in order.
 * They share the document's publishing helper, where choices are stored as they are made.
 * okAndPublish sets a flag and goes on to ok, which commits open edits, publishes if wanted and
 * possible, tears the pickers down and closes the sheet. A sheet that goes away without ok has its
 * pickers torn down by the destructor.
 */
#include "QUPublishingSettingsSheetWindowController.h"

#include "LibraryDocument.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LocalizedStrings.h"
#include "QUAbstractConfigurationDetailsViewController.h"
#include "QUPublishHowPickAndConfigureViewController.h"
#include "QUPublishToPickAndConfigureViewController.h"
#include "QUPublishWhatPickAndConfigureViewController.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

QUPublishingSettingsSheetWindowController* QUPublishingSettingsSheetWindowController::runModalSheetForLibraryDocument(
    LibraryDocument* document, QWidget* window, bool publishWhenFinished)
{
    auto* sheet = QUSheetWindowController::sheetForLibraryDocument<QUPublishingSettingsSheetWindowController>(document,
                                                                                                             window);
    if (!sheet)
        return nullptr;
    sheet->setPublishWhenFinished(publishWhenFinished);
    // Publish found the chosen place unfinished: its details open at once.
    QUPublishToPickAndConfigureViewController* to = sheet->toPickAndConfigureViewController();
    // With publishWhenFinished false the details stay as they are, even when the chosen place has
    // warnings.
    if (const QUAbstractConfigurationDetailsViewController* chosen = to->chosenConfigurationDetailsViewController();
        publishWhenFinished && chosen && chosen->hasWarnings())
        to->setUserIsConfiguringDetails(true);
    sheet->showSheet();
    return sheet;
}

QUPublishingSettingsSheetWindowController::QUPublishingSettingsSheetWindowController(LibraryDocument* document,
                                                                                     QWidget* window)
    : QUSheetWindowController(document, window),
      helper_(document ? document->helper<LibraryDocumentPublishingHelper>() : nullptr)
{
    setObjectName(QStringLiteral("publishingSettingsSheet"));
    setWindowTitle(QULocalizedString("Publishing Settings"));
    setAccessibleName(QULocalizedString("Publishing Settings"));
    // One pane only: the sheet has no toolbar.
    toolbar()->hide();

    auto* view = new QWidget(this);
    view->setObjectName(PaneIdentifier + QStringLiteral("View"));
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(view);
    to_ = new QUPublishToPickAndConfigureViewController(this, helper_, view);
    what_ = new QUPublishWhatPickAndConfigureViewController(this, helper_, view);
    how_ = new QUPublishHowPickAndConfigureViewController(this, helper_, view);
    const auto separator = [view] {
        auto* line = new QFrame(view);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    layout->addWidget(to_);
    layout->addWidget(separator());
    layout->addWidget(what_);
    layout->addWidget(separator());
    layout->addWidget(how_);
    layout->addStretch();
    auto* buttons = new QDialogButtonBox(view);
    auto* okButton = buttons->addButton(QULocalizedString("OK"), QDialogButtonBox::AcceptRole);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setAccessibleName(QULocalizedString("OK"));
    publishButton_ = buttons->addButton(QULocalizedString("Publish"), QDialogButtonBox::ActionRole);
    publishButton_->setObjectName(QStringLiteral("publishButton"));
    publishButton_->setAccessibleName(QULocalizedString("Publish"));
    okButton->setDefault(true);
    layout->addWidget(buttons);
    connect(okButton, &QPushButton::clicked, this, &QUPublishingSettingsSheetWindowController::ok);
    connect(publishButton_, &QPushButton::clicked, this, &QUPublishingSettingsSheetWindowController::okAndPublish);
    if (helper_)
        connect(helper_, &LibraryDocumentPublishingHelper::readyToPublishChanged, this,
                &QUPublishingSettingsSheetWindowController::updateButtons);

    // The pickers are set up before the sheet itself, and after all the widgets are in place.
    to_->awakeFromNib();
    what_->awakeFromNib();
    how_->awakeFromNib();
    awakeFromNib();
    updateButtons();
    // The sheet opens at 560 by 480 or larger: a view that asks for 500 by 620 gets 560 by 620.
    resize(std::max(560, view->sizeHint().width()), std::max(480, view->sizeHint().height()));
}

QUPublishingSettingsSheetWindowController::~QUPublishingSettingsSheetWindowController()
{
    // ok has already torn the pickers down in its own run, and this test keeps it from happening
    // twice.
    if (!tornDown_) {
        to_->tearDown();
        what_->tearDown();
        how_->tearDown();
    }
}

void QUPublishingSettingsSheetWindowController::updateButtons()
{
    // A chosen publisher is enough to enable the button, ready or not, since ok tests readiness
    // after the last edits are committed.
    publishButton_->setEnabled(helper_ && helper_->publisher());
}

void QUPublishingSettingsSheetWindowController::okAndPublish()
{
    publishWhenFinished_ = true;
    ok();
}

// The order matters: edits are committed first, so that readiness and publishing see the final
// values, and the pickers are torn down after that. The sheet closes in any case; when the
// settings are incomplete, nothing is published. If the sheet was opened with publishWhenFinished,
// plain OK publishes too.
void QUPublishingSettingsSheetWindowController::ok()
{
    // A field being typed in keeps its text.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    // Dropping the focus ends editing in the active field, which is how the iWeb path fields get
    // stored and what lets the WebDAV password field be emptied. This loop then commits every
    // pane, not just the chosen one, so edits still waiting for a scheduled commit are not lost.
    for (QUAbstractPickAndConfigureViewController* picker :
         std::initializer_list<QUAbstractPickAndConfigureViewController*>{to_, what_, how_}) {
        for (QUAbstractConfigurationDetailsViewController* pane : picker->configurationDetailsViewControllers())
            pane->commitEditing();
    }
    if (publishWhenFinished_ && helper_ && helper_->isReadyToPublish())
        helper_->publish();
    // Set before the sheet closes, so the destructor leaves the pickers alone.
    tornDown_ = true;
    to_->tearDown();
    what_->tearDown();
    how_->tearDown();
    accept();
}
