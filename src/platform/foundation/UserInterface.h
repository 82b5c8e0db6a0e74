#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class Progress;

// What code below the user interface may ask of the user. The application
// implements it with real dialogs; tests use a recording fake.
class UserInterface {
public:
    enum class AlertStyle { Warning, Informational, Critical };

    virtual ~UserInterface() = default;

    // Shows an alert with `buttons` (the first is the default one) and
    // returns the index of the button chosen.
    virtual int alert(AlertStyle style, const QString& messageText, const QString& informativeText,
                      const QStringList& buttons) = 0;

    // The same alert with a check box below its texts, titled
    // `checkBoxTitle` (a suppression box such as "Don't show this again"):
    // `checked` holds the box's state as shown and, once the alert closes,
    // as the user left it. An interface without check boxes shows the
    // plain alert and leaves the box as it was.
    virtual int alertWithCheckBox(AlertStyle style, const QString& messageText, const QString& informativeText,
                                  const QStringList& buttons, const QString& checkBoxTitle, bool* checked)
    {
        Q_UNUSED(checkBoxTitle);
        Q_UNUSED(checked);
        return alert(style, messageText, informativeText, buttons);
    }

    // The user asked for a crash report of the state the program is in:
    // the application answers by ending the process through its crash
    // reporter with an exception named `name` whose reason is `reason`,
    // and offers the report at the next start. An interface that cannot
    // end the program ignores the request, and the program runs on.
    virtual void createCrashReport(const QString& name, const QString& reason)
    {
        Q_UNUSED(name);
        Q_UNUSED(reason);
    }

    // What a file panel shows: its title, the folder it starts in, the name
    // it proposes (save panels only), and the one file extension it allows
    // (without the dot; empty allows any). An open panel that chooses
    // folders takes one existing folder instead of a file.
    struct FilePanel {
        QString title;
        QString directory;
        QString fileName;
        QString fileType;
        bool canCreateDirectories = false;
        bool choosesFolders = false;
    };

    // Ask for a file to write or to read; an empty path means the user
    // cancelled. An interface without panels cancels.
    virtual QString runSavePanel(const FilePanel& panel)
    {
        Q_UNUSED(panel);
        return {};
    }
    virtual QString runOpenPanel(const FilePanel& panel)
    {
        Q_UNUSED(panel);
        return {};
    }

    // What the heads-up progress panel shows of a long job: its title line,
    // the named pictures on either side of its icon, and whether the user
    // may cancel it.
    struct ProgressPanel {
        QString title;
        QString leftImageName = QStringLiteral("hud-icon-ql2");
        QString rightImageName = QStringLiteral("hud-icon-ql2");
        bool cancellable = false;
        bool hideStatusAndCancel = false;
    };

    // Shows `progress` over the library window (on its own when there is
    // no window yet) until the work finishes (Progress::finish()), and
    // returns at once; the work runs on a worker meanwhile and the panel
    // only reads it. Cancel cancels the progress. False when no panel could
    // be shown (another job's panel is up, or the interface has none): the
    // work goes on all the same, unseen.
    virtual bool showProgress(const std::shared_ptr<Progress>& progress, const ProgressPanel& panel)
    {
        Q_UNUSED(progress);
        Q_UNUSED(panel);
        return false;
    }
};
