/*
 * Declares the picker for the place to publish to, which adapts the general picker by overriding
 * its label, its chosen identifier and its panes.
 */
#pragma once

#include "QUAbstractPickAndConfigureViewController.h"

class LibraryDocumentPublishingHelper;

// "➊ Publish To:": one choice per publisher; choosing stores the
// publisher's identifier.
class QUPublishToPickAndConfigureViewController : public QUAbstractPickAndConfigureViewController {
    Q_OBJECT
public:
    QUPublishToPickAndConfigureViewController(QUSheetWindowController* windowController,
                                              LibraryDocumentPublishingHelper* helper, QWidget* parent = nullptr);

    QString label() const override;
    QString chosenIdentifier() const override;
    void setChosenIdentifier(const QString& identifier) override;
    void resetConfigurationDetailsViewControllers() override;

private:
    // Reads as null once the helper is deleted, so it is tested before use.
    QPointer<LibraryDocumentPublishingHelper> helper_;
};
