#pragma once

#include <QString>
#include <QStringList>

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
};
