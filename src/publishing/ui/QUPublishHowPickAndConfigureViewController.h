#pragma once

#include "QUAbstractPickAndConfigureViewController.h"

#include <memory>

class LibraryDocumentPublishingHelper;
class QUAbstractTemplate;

// "➌ Template:": one choice per template of the current publisher, with its
// thumbnail. The choices follow the publisher and the template folders:
// a template dropped into the user's folder shows while the sheet is open.
class QUPublishHowPickAndConfigureViewController : public QUAbstractPickAndConfigureViewController {
    Q_OBJECT
public:
    QUPublishHowPickAndConfigureViewController(QUSheetWindowController* windowController,
                                               LibraryDocumentPublishingHelper* helper, QWidget* parent = nullptr);

    QString label() const override;
    QString chosenIdentifier() const override;
    void setChosenIdentifier(const QString& identifier) override;
    void resetConfigurationDetailsViewControllers() override;
    void tearDown() override;

private:
    QPointer<LibraryDocumentPublishingHelper> helper_;
    QList<std::shared_ptr<const QUAbstractTemplate>> shownTemplates_;
    QString publisherOfShownTemplates_;
    QList<QMetaObject::Connection> observations_;
};
