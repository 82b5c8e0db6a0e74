#pragma once

#include <QList>
#include <QString>

class LibraryDocument;
class ManagedObject;
class QUMedia;
class UndoManager;

inline const QString LibraryAddScriptCommand = QStringLiteral("add");
inline const QString LibraryRemoveScriptCommand = QStringLiteral("remove");
inline const QString LibraryLookUpScriptCommand = QStringLiteral("look up");

// The scripting commands "add", "remove" and "look up". Each answers
// nothing; a command whose arguments do not fit changes nothing.
class LibraryScriptCommands {
public:
    // The arguments as the scripting layer evaluated them.
    struct Arguments {
        // The direct parameter: the objects named (add, remove), or the
        // number (look up).
        QList<ManagedObject*> directObjects;
        QString directString;
        // "toLocation": the shelf of add and remove.
        ManagedObject* toLocation = nullptr;
        // The subject: the document the command was sent to.
        LibraryDocument* subject = nullptr;
    };

    // Runs the command of that name; false for a name it does not know.
    static bool performDefaultImplementation(const QString& commandName, const Arguments& arguments);

    // The items among `objects`, mirrored music-player collections left
    // out.
    static QList<QUMedia*> evaluatedMedia(const QList<ManagedObject*>& objects);

    static void performAddOrRemove(bool add, const Arguments& arguments);
    static void changeShelfMembership(ManagedObject* shelf, const QList<QUMedia*>& media, bool add,
                                      UndoManager* undoManager);
    static void performLookup(const Arguments& arguments);
};
