#pragma once

#include "CSMCommand.h"

// A script the system runs through the interpreter its "#!" line names:
// shell scripts and Python 3. Control lines are "#" comments.
class CSMShellScriptCommand : public CSMCommand {
public:
    CSMShellScriptCommand(const QString& directory, const QString& subpath) : CSMCommand(directory, subpath) { }

    QString commentLinePrefix() const override { return QStringLiteral("#"); }
    QString fileContentsString() const override;
};
