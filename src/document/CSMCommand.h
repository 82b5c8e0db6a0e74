#pragma once

#include "CSMControlLines.h"
#include "Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// A file of a script folder that the Scripts menu offers: it knows its
// file, the control lines written in it, and how it runs. The file's type
// (shared-mime-info, by content) decides the kind; files of other types
// are not offered, nor files that other users may change, since choosing
// the item runs them as this user.
class CSMCommand {
public:
    virtual ~CSMCommand() = default;

    // The command for `subpath` (relative) inside the script folder
    // `directory`; nullptr for a file that is not offered.
    static std::unique_ptr<CSMCommand> commandInDirectory(const QString& directory, const QString& subpath);

    QString directory() const { return directory_; }
    QString subpath() const { return subpath_; }
    QString filePath() const;
    // The title when no control line gives one: the file name without its
    // extension.
    QString defaultMenuItemName() const;

    // The comment syntax of the kind's control lines; empty for none.
    virtual QString commentLinePrefix() const { return {}; }
    // The text searched for control lines; empty when the kind has none.
    virtual QString fileContentsString() const { return {}; }
    CSMControlLines controlLines() const;

    // "-pid <our pid>", then "-datafileURL <library URL>" when a library is
    // open.
    static QStringList argumentsForTaskLaunch(const QUrl& libraryUrl);
    // Starts the file as a process of its own, which we neither wait for
    // nor read; false with `error` when it cannot be started.
    virtual bool executeScript(const QUrl& libraryUrl, Error* error) const;

protected:
    CSMCommand(const QString& directory, const QString& subpath);

private:
    QString directory_;
    QString subpath_;
};
