#pragma once

#include <QList>
#include <QString>

class LibraryDocument;

// The scripting command "get URL": opens the URL given as its direct
// parameter the way every URL handed to the application is opened. It
// answers nothing.
class LibraryURLHandlerCommand {
public:
    static void performDefaultImplementation(const QString& directParameter, const QList<LibraryDocument*>& documents);
};
