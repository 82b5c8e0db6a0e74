#pragma once

#include "QUAbstractConfigurationDetailsViewController.h"

class QUiWebPublisher;

// The iWeb choice of "Publish To": shown disabled, with the reason, while
// no editor or no usable site document is found; its details choose the
// folder the site document is looked for in, the editor's program, the
// site the library goes into and the address it is seen at.
class QUPublishToiWebConfigurationDetailsViewController : public QUAbstractConfigurationDetailsViewController {
    Q_OBJECT
public:
    QUPublishToiWebConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                      QUiWebPublisher* publisher);

    QUiWebPublisher* publisher() const;
    QString identifier() const override;
    QString label() const override;
    QIcon image() const override;
    bool hasWarnings() const override;
    QString disabledReason() const override;

protected:
    QWidget* makeView() override;
};
