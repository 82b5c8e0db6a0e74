#pragma once

#include "LibraryDocument.h"
#include "QUSheetWindowController.h"

#include <QPointer>

class LibraryDocumentPublishingHelper;
class QPushButton;
class QUPublishHowPickAndConfigureViewController;
class QUPublishToPickAndConfigureViewController;
class QUPublishWhatPickAndConfigureViewController;

// The publishing settings sheet: where to publish, what and with which
// template, in three numbered rows, each choice with its details. Every
// choice is stored as the user makes it; "OK" closes the sheet and
// "Publish" closes it and publishes (when the settings are complete).
class QUPublishingSettingsSheetWindowController : public QUSheetWindowController {
    Q_OBJECT
public:
    static inline const QString PaneIdentifier = QStringLiteral("publishing");

    // Opens the sheet on the document's window; it publishes on OK when
    // `publishWhenFinished` (Publish was chosen before the settings were
    // complete).
    static QUPublishingSettingsSheetWindowController* runModalSheetForLibraryDocument(LibraryDocument* document,
                                                                                      QWidget* window,
                                                                                      bool publishWhenFinished);

    QUPublishingSettingsSheetWindowController(LibraryDocument* document, QWidget* window);
    ~QUPublishingSettingsSheetWindowController() override;

    QStringList toolbarSelectableItemIdentifiers() const override { return {PaneIdentifier}; }

    bool publishWhenFinished() const { return publishWhenFinished_; }
    void setPublishWhenFinished(bool publish) { publishWhenFinished_ = publish; }

    QUPublishToPickAndConfigureViewController* toPickAndConfigureViewController() const { return to_; }
    QUPublishWhatPickAndConfigureViewController* whatPickAndConfigureViewController() const { return what_; }
    QUPublishHowPickAndConfigureViewController* howPickAndConfigureViewController() const { return how_; }

    void ok();
    void okAndPublish();

private:
    void updateButtons();

    QPointer<LibraryDocumentPublishingHelper> helper_;
    QUPublishToPickAndConfigureViewController* to_ = nullptr;
    QUPublishWhatPickAndConfigureViewController* what_ = nullptr;
    QUPublishHowPickAndConfigureViewController* how_ = nullptr;
    QPushButton* publishButton_ = nullptr;
    bool publishWhenFinished_ = false;
    bool tornDown_ = false;
};
