/*
 * Declares the picker for what to publish, which adapts the general picker by overriding its
 * label, its chosen identifier and its panes.
 */
#pragma once

#include "QUAbstractPickAndConfigureViewController.h"

class LibraryDocumentPublishingHelper;

// "➋ Publish What:": everything, or the shelves the user ticks.
class QUPublishWhatPickAndConfigureViewController : public QUAbstractPickAndConfigureViewController {
    Q_OBJECT
public:
    QUPublishWhatPickAndConfigureViewController(QUSheetWindowController* windowController,
                                                LibraryDocumentPublishingHelper* helper, QWidget* parent = nullptr);

    QString label() const override;
    QString chosenIdentifier() const override;
    void setChosenIdentifier(const QString& identifier) override;
    void resetConfigurationDetailsViewControllers() override;

private:
    // Turns null when the helper is deleted; the identifier methods test it before they read or
    // write the flag.
    QPointer<LibraryDocumentPublishingHelper> helper_;
};
