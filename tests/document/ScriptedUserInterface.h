/*
 * Plays the user in tests: alert and panel calls are recorded in the order they come and answered
 * at once from preset fields, so a test sets the answers before the action and reads the lists
 * after it.
 */
#pragma once

#include "UserInterface.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

// Answers alerts and panels as told and remembers what it was shown.
class ScriptedUserInterface : public UserInterface {
public:
    struct Alert {
        AlertStyle style;
        QString messageText;
        QString informativeText;
        QStringList buttons;
    };
    int alert(AlertStyle style, const QString& messageText, const QString& informativeText,
              const QStringList& buttons) override
    {
        alerts.append(Alert{style, messageText, informativeText, buttons});
        return alertAnswer;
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
    QStringList messages() const
    {
        QStringList texts;
        for (const Alert& alert : alerts)
            texts.append(alert.messageText);
        return texts;
    }

    QList<Alert> alerts;
    QList<FilePanel> panels;
    // The same number answers every alert until a test changes it; what it means is up to the code
    // that asked.
    int alertAnswer = 0;
    QString savePath;
    QString openPath;
};

}  // namespace testsupport
