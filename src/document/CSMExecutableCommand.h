#pragma once

#include "CSMCommand.h"

// A compiled program (ELF). It has no control lines; its menu item is
// titled by its file name.
class CSMExecutableCommand : public CSMCommand {
public:
    CSMExecutableCommand(const QString& directory, const QString& subpath) : CSMCommand(directory, subpath) { }

    QString commentLinePrefix() const override { return QStringLiteral("//"); }
};
