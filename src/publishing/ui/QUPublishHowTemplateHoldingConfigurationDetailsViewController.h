#pragma once

#include "QUAbstractConfigurationDetailsViewController.h"

#include <memory>

class QUAbstractTemplate;

// One template choice of the "Template" row: its name and thumbnail (over
// the publisher's picture of its site, when it has one); nothing to set.
class QUPublishHowTemplateHoldingConfigurationDetailsViewController
    : public QUAbstractConfigurationDetailsViewController {
    Q_OBJECT
public:
    QUPublishHowTemplateHoldingConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                                  QObject* helper,
                                                                  std::shared_ptr<const QUAbstractTemplate> shown);

    const std::shared_ptr<const QUAbstractTemplate>& templateShown() const { return template_; }
    QString identifier() const override;
    QString label() const override;
    QIcon image() const override;
    bool hasDetailsToInspect() const override { return false; }

private:
    std::shared_ptr<const QUAbstractTemplate> template_;
};
