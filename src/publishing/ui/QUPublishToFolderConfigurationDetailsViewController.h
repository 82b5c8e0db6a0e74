#pragma once

#include "QUPublishToAbstractConfigurationDetailsViewController.h"

class QUFolderPublisher;

// The Folder choice of "Publish To": the folder the site goes into (typed,
// or chosen with a folder chooser) and the address the copied site is seen
// at. It needs attention while the folder cannot be written to.
class QUPublishToFolderConfigurationDetailsViewController : public QUPublishToAbstractConfigurationDetailsViewController {
    Q_OBJECT
public:
    QUPublishToFolderConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                        QUFolderPublisher* publisher);

    QUFolderPublisher* publisher() const;
    QIcon image() const override;

protected:
    QWidget* makeView() override;
};
