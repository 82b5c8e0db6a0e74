#pragma once

#include "UserInterface.h"

#include <QPointer>
#include <QWidget>

// Alerts and file panels as Qt dialogs, over the library window when
// there is one.
class ApplicationUserInterface : public UserInterface {
public:
    void setWindow(QWidget* window) { window_ = window; }

    int alert(AlertStyle style, const QString& messageText, const QString& informativeText,
              const QStringList& buttons) override;
    int alertWithCheckBox(AlertStyle style, const QString& messageText, const QString& informativeText,
                          const QStringList& buttons, const QString& checkBoxTitle, bool* checked) override;
    // Ends the process through the crash reporter.
    void createCrashReport(const QString& name, const QString& reason) override;
    QString runSavePanel(const FilePanel& panel) override;
    QString runOpenPanel(const FilePanel& panel) override;
    // The heads-up progress panel over the window (alone before there is
    // one); one at a time.
    bool showProgress(const std::shared_ptr<Progress>& progress, const ProgressPanel& panel) override;

private:
    QPointer<QWidget> window_;
};
