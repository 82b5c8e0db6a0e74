#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class UserInterface;

// At launch, a program run from somewhere else (a download folder, the
// Desktop) offers to put itself where the user's programs live,
// ~/.local/bin, with its desktop entry and file types; when a copy of the
// same or a newer build already stands there, it offers instead to move
// this copy to the Trash and start that one. The new copy is written
// whole before anything is moved away, and nothing is ever deleted: a copy
// that cannot go to the Trash stays where it is.
class ApplicationsFolderInstaller {
public:
    static inline const QString SuppressPromptToDeleteRedundantVersionPreferenceName =
        QStringLiteral("suppressPromptToDeleteRedundantVersion");
    static inline const QString SuppressPromptToMoveToApplicationsFolderPreferenceName =
        QStringLiteral("suppressPromptToMoveToApplicationsFolder");
    static inline const QString ProgramName = QStringLiteral("quindle-library-2");
    static inline const QString DesktopEntryName = QStringLiteral("com.brightkettle.QuindleLibrary2.desktop");
    static inline const QString MimePackageName = QStringLiteral("quindle-library-2.xml");

    // The folders the decision looks at.
    struct Places {
        QString runningProgram;
        // Where the user's programs live (~/.local/bin).
        QString applicationsFolder;
        QString home;
        QString downloads;
        QString desktop;
        // The folders of $PATH: a program found there was put there on
        // purpose.
        QStringList searchPath;
        // $XDG_DATA_HOME, for the desktop entry and the file types.
        QString dataHome;
    };
    static Places standardPlaces(const QString& runningProgram);

    enum class Offer { None, RemoveObsoleteCopy, RemoveDuplicateCopy, Move };

    ApplicationsFolderInstaller(Places places, std::uint32_t runningBuild, UserInterface* userInterface);

    // What the launch offers, from the files alone (no settings asked, no
    // user).
    Offer offer() const;
    // How the alerts name the folder the program runs from.
    QString folderDescription() const;
    QString destination() const;

    // Asks and does what offer() says. Answers the program to start in
    // this run's place (the copy in ~/.local/bin), or empty to run on.
    QString installInApplicationsDirectoryIfDesired();

    // The desktop entry (starting `program` by its absolute path) and the
    // file types, under `dataHome`; the desktop's caches are refreshed
    // when their tools are installed.
    static bool installDesktopIntegration(const QString& program, const QString& dataHome, Error* error);

private:
    QString runningFolder() const;
    bool runsFromAPlaceChosenOnPurpose() const;
    // The other copy's build: 0 for a file that is not one of our
    // programs, -1 when nothing is there.
    qint64 existingBuild() const;
    QString removeRedundantCopy(Offer offer);
    QString moveIntoApplicationsFolder();
    void report(const QString& message, const QString& information) const;

    Places places_;
    std::uint32_t runningBuild_;
    UserInterface* userInterface_;
};
