#pragma once

#include "UserInterface.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

// The user of the tests: answers every alert with the button `answer`
// and every file panel with `savePath` or `openPath` (empty: the user
// cancels), and remembers what it was shown.
class RecordingUserInterface : public UserInterface {
public:
    struct Alert {
        AlertStyle style;
        QString messageText;
        QString informativeText;
        QStringList buttons;
    };

    explicit RecordingUserInterface(int answer = 0) : answer(answer) { }

    int alert(AlertStyle style, const QString& messageText, const QString& informativeText,
              const QStringList& buttons) override
    {
        alerts.append(Alert{style, messageText, informativeText, buttons});
        return answer;
    }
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

    // The message texts of the alerts shown, in order.
    QStringList messages() const
    {
        QStringList texts;
        for (const Alert& alert : alerts)
            texts.append(alert.messageText);
        return texts;
    }

    int answer = 0;
    QString savePath;
    QString openPath;
    QList<Alert> alerts;
    QList<FilePanel> panels;
};

}  // namespace testsupport
