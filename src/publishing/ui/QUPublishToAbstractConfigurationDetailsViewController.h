#pragma once

#include "QUAbstractConfigurationDetailsViewController.h"

class QUAbstractPublisher;

// What the choices of "Publish To" share: each stands for one publisher,
// is named by it, and needs attention exactly while it is not ready to
// publish.
class QUPublishToAbstractConfigurationDetailsViewController : public QUAbstractConfigurationDetailsViewController {
    Q_OBJECT
public:
    QUPublishToAbstractConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                          QUAbstractPublisher* publisher);

    QUAbstractPublisher* abstractPublisher() const;
    QString identifier() const override;
    QString label() const override;
    bool hasWarnings() const override;
};
