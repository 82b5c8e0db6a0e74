#pragma once

#include "Progress.h"
#include "UserInterface.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace testsupport {

// The user of the tests: answers every alert with the button `answer`
// (leaving a check box as `checkBoxAnswer`) and every file panel with `savePath` or `openPath` (empty: the user
// cancels), and remembers what it was shown.
class RecordingUserInterface : public UserInterface {
public:
    struct Alert {
        AlertStyle style;
        QString messageText;
        QString informativeText;
        QStringList buttons;
        // The check box's title; empty for an alert without one.
        QString checkBoxTitle;
    };

    explicit RecordingUserInterface(int answer = 0) : answer(answer) { }

    int alert(AlertStyle style, const QString& messageText, const QString& informativeText,
              const QStringList& buttons) override
    {
        alerts.append(Alert{style, messageText, informativeText, buttons, QString()});
        return answer;
    }
    // The box is left as `checkBoxAnswer` says.
    int alertWithCheckBox(AlertStyle style, const QString& messageText, const QString& informativeText,
                          const QStringList& buttons, const QString& checkBoxTitle, bool* checked) override
    {
        alerts.append(Alert{style, messageText, informativeText, buttons, checkBoxTitle});
        if (checked)
            *checked = checkBoxAnswer;
        return answer;
    }
    // Recorded; the program runs on.
    void createCrashReport(const QString& name, const QString& reason) override { crashReports.append({name, reason}); }
    QString runSavePanel(const FilePanel& panel) override
    {
        panels.append(panel);
        return savePath;
    }
    QString runOpenPanel(const FilePanel& panel) override
    {
        panels.append(panel);
        return openPath;
    }

    // No panel: the progress and what the panel would show are kept.
    bool showProgress(const std::shared_ptr<Progress>& progress, const ProgressPanel& panel) override
    {
        progressPanels.append(panel);
        progresses.append(progress);
        return false;
    }

    // The message texts of the alerts shown, in order.
    QStringList messages() const
    {
        QStringList texts;
        for (const Alert& alert : alerts)
            texts.append(alert.messageText);
        return texts;
    }

    int answer = 0;
    bool checkBoxAnswer = false;
    QString savePath;
    QString openPath;
    QList<Alert> alerts;
    QList<FilePanel> panels;
    // The crash reports asked for: exception name and reason.
    QList<QPair<QString, QString>> crashReports;
    QList<ProgressPanel> progressPanels;
    QList<std::shared_ptr<Progress>> progresses;
};

}  // namespace testsupport
