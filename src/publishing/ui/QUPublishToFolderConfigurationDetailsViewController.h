#pragma once

#include "QUAbstractConfigurationDetailsViewController.h"

class QUFolderPublisher;

// The Folder choice of "Publish To": the folder the site goes into (typed,
// or chosen with a folder chooser) and the address the copied site is seen
// at. It needs attention while the folder cannot be written to.
class QUPublishToFolderConfigurationDetailsViewController : public QUAbstractConfigurationDetailsViewController {
    Q_OBJECT
public:
    QUPublishToFolderConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                        QUFolderPublisher* publisher);

    QUFolderPublisher* publisher() const;
    QString identifier() const override;
    QString label() const override;
    QIcon image() const override;
    bool hasWarnings() const override;

protected:
    QWidget* makeView() override;
};
