#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class AttributeDescription;
class EntityDescription;
class LibraryDocument;
class ManagedObject;
class ManagedObjectContext;
class QUMedia;

// The scripting command "make": a new item (of a native medium type,
// optionally copied from another), user shelf, friend (from the address
// book) or loan, saved at once. Anything it cannot make answers null and
// changes nothing.
class LibraryCreateCommand {
public:
    struct Arguments {
        // The scripting class to make ("book", "user shelf", "loan", ...).
        QString className;
        // Where to insert: an object of the library, or null for the
        // subject, the document the command was sent to.
        ManagedObject* location = nullptr;
        LibraryDocument* subject = nullptr;
        // The location asks to replace objects; only logged.
        bool replaces = false;
        // "ObjectData": the identifier string of an item to copy.
        QString objectData;
        // The properties to give the new object (the resolved key
        // dictionary), with the values that name objects apart.
        QVariantMap properties;
        QHash<QString, QList<ManagedObject*>> objectValues;
    };

    // The new object, or null. Properties that do not fit the class made
    // (a key it has not, a value not of its type or outside its range)
    // make nothing at all; `refusal` then says which and why.
    static ManagedObject* performDefaultImplementation(const Arguments& arguments, QString* refusal = nullptr);

    // Why make would refuse the arguments' properties; empty when they fit.
    static QString refusalOfProperties(const Arguments& arguments);

    // A value from a script made fit for an attribute (dates from ISO 8601
    // text, empty text for no date), or nullopt when it is not of the
    // attribute's type or outside its range, with the reason.
    static std::optional<QVariant> valueForAttribute(const AttributeDescription* attribute, const QVariant& value,
                                                     QString* reason = nullptr);

    // The values a copy takes over from `source`: its stored attributes but
    // its identity, type and dates.
    static QVariantMap scriptingProperties(const ManagedObject* source);

    // Gives `object` the values, each made fit for its key first (numbers,
    // dates from ISO text); values that cannot be made fit are dropped.
    static void setValuesForKeys(ManagedObject* object, const QVariantMap& values);

private:
    static ManagedObject* insertItem(const Arguments& arguments, ManagedObjectContext* context);
    static ManagedObject* insertShelf(const Arguments& arguments);
    static ManagedObject* insertFriends(const Arguments& arguments);
    static ManagedObject* insertLoan(const Arguments& arguments, ManagedObjectContext* context);
};
