#pragma once

#include "QUAbstractConfigurationDetailsViewController.h"

// The "Everything" choice of "Publish What": every shelf fit for
// publishing; nothing to set.
class QUPublishWhatAllShelvesConfigurationDetailsViewController : public QUAbstractConfigurationDetailsViewController {
    Q_OBJECT
public:
    using QUAbstractConfigurationDetailsViewController::QUAbstractConfigurationDetailsViewController;

    static inline const QString Identifier = QStringLiteral("publishEverything");
    QString identifier() const override { return Identifier; }
    QString label() const override;
    QIcon image() const override;
    bool hasDetailsToInspect() const override { return false; }
};
