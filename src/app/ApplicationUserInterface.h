#pragma once

#include "UserInterface.h"

#include <QPointer>
#include <QWidget>

// Alerts as Qt dialogs, over the library window when there
// is one.
class ApplicationUserInterface : public UserInterface {
public:
    void setWindow(QWidget* window) { window_ = window; }

    int alert(AlertStyle style, const QString& messageText, const QString& informativeText,
              const QStringList& buttons) override;

private:
    QPointer<QWidget> window_;
};
