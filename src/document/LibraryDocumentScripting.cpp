/*
 * Puts an open library on D-Bus as a tree: the document at its root, and the stored objects below
 * it at paths built from entity name and primary key. Incoming calls reach handleMessage, which
 * resolves the path and passes them to the document or object handlers; these unwrap and check the
 * arguments, then hand the work to the script commands or the model. Introspection and property
 * access share one attribute filter and one table of lists, so what is announced is what is
 * answered. publish has to succeed in registering the tree before calls can arrive.
 */
#include "LibraryDocumentScripting.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "LibraryCreateCommand.h"
#include "LibraryDocument.h"
#include "LibraryExtras.h"
#include "LibraryScriptCommands.h"
#include "LibraryURLHandlerCommand.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "QUAbstractManagedObject.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "QUUserShelvesHeaderShelf.h"
#include "QUYourShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "RelationshipDescription.h"
#include "ScannedCode.h"
#include "SingleInstance.h"
#include "SortDescriptor.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

// The two standard interfaces are told apart by name because a virtual object receives their calls
// itself: property calls are answered in this class, introspection is left to Qt, which asks
// introspect().
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString ClassPropertyName = QStringLiteral("class");
const QString IdPropertyName = QStringLiteral("id");

// ---- values on the bus ----------------------------------------------------

QString signatureOfAttribute(AttributeDescription::Type type)
{
    // Has to agree with busValueOfAttribute, case by case: an Integer64 announced as "x" must
    // leave there as a long long. An empty signature means that the type does not travel on the
    // bus, and isPublishedAttribute relies on that to keep Binary attributes out.
    switch (type) {
    case AttributeDescription::Type::Integer16:
    case AttributeDescription::Type::Integer32:
        return QStringLiteral("i");
    case AttributeDescription::Type::Integer64:
        return QStringLiteral("x");
    case AttributeDescription::Type::Decimal:
    case AttributeDescription::Type::Double:
    case AttributeDescription::Type::Float:
        return QStringLiteral("d");
    case AttributeDescription::Type::Boolean:
        return QStringLiteral("b");
    case AttributeDescription::Type::String:
    // D-Bus has no date type, so dates share the string signature and travel as ISO text.
    case AttributeDescription::Type::Date:
        return QStringLiteral("s");
    case AttributeDescription::Type::Vector4:
        return QStringLiteral("ad");
    case AttributeDescription::Type::Binary:
        break;
    }
    return {};
}

bool isPublishedAttribute(const AttributeDescription* attribute)
{
    // Introspection, reading and Set all ask this one question, so an attribute hidden here is
    // hidden in all three.
    return !attribute->isTransient() && !signatureOfAttribute(attribute->type()).isEmpty();
}

bool isReadOnlyAttribute(const QString& name)
{
    // Looked up by introspection, which then announces "read", and by Set, which refuses the name.
    // Both places must agree, or a script would be offered a write that fails.
    return name == QUAbstractManagedObjectUUIDStringAttributeKey
        || name == QUAbstractManagedObjectLastModificationDateAttributeKey;
}

// A stored value in the attribute's bus type; nil becomes the type's empty
// value, since a property keeps one type.
QVariant busValueOfAttribute(const AttributeDescription* attribute, const QVariant& value)
{
    // Mirrors signatureOfAttribute. The conversions turn a null QVariant into 0, false or empty
    // text, so a reader cannot tell a missing number from a stored zero.
    switch (attribute->type()) {
    case AttributeDescription::Type::Integer16:
    case AttributeDescription::Type::Integer32:
        return QVariant(value.toInt());
    case AttributeDescription::Type::Integer64:
        return QVariant(value.toLongLong());
    case AttributeDescription::Type::Decimal:
    case AttributeDescription::Type::Double:
    case AttributeDescription::Type::Float:
        return QVariant(value.toDouble());
    case AttributeDescription::Type::Boolean:
        return QVariant(value.toBool());
    case AttributeDescription::Type::String:
        return QVariant(value.toString());
    case AttributeDescription::Type::Date: {
        const QDateTime date = value.toDateTime();
        // Sent in UTC with milliseconds, so the text does not depend on the local time zone: 14:30
        // at two hours ahead of UTC goes out as 12:30:00.000 with a trailing Z. An invalid date
        // becomes empty text.
        return QVariant(date.isValid() ? date.toUTC().toString(Qt::ISODateWithMs) : QString());
    }
    case AttributeDescription::Type::Vector4: {
        QList<double> numbers;
        for (const QVariant& number : value.toList())
            numbers.append(number.toDouble());
        // The list must be exactly QList<double>, the type that Qt marshals as "ad"; a
        // QVariantList would go out as an array of variants instead.
        return QVariant::fromValue(numbers);
    }
    case AttributeDescription::Type::Binary:
        break;
    }
    return {};
}

QDBusObjectPath busPath(const ManagedObject* object)
{
    // A null object is allowed and becomes NoObjectPath, since a D-Bus object path cannot be null
    // or empty. Empty to-one relationships depend on this.
    return QDBusObjectPath(LibraryDocumentScripting::pathForObject(object));
}

QList<QDBusObjectPath> busPaths(const QList<ManagedObject*>& objects)
{
    QList<QDBusObjectPath> paths;
    for (const ManagedObject* object : objects)
        paths.append(busPath(object));
    return paths;
}

template <class T>
QList<ManagedObject*> asObjects(const QList<T*>& list)
{
    QList<ManagedObject*> objects;
    for (T* object : list)
        objects.append(object);
    return objects;
}

// What arrives in a call, unwrapped: variants opened, arrays of paths and
// dictionaries demarshalled.
QVariant unwrapped(const QVariant& value)
{
    // Recurses, so that a variant packed inside another is opened down to the plain value.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return unwrapped(value.value<QDBusVariant>().variant());
    // Qt hands over compound values as a QDBusArgument still to be read. Its signature decides
    // which cast applies, and it has to be asked for before the cast consumes the data.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        const QString signature = argument.currentSignature();
        if (signature == QLatin1String("ao"))
            return QVariant::fromValue(qdbus_cast<QList<QDBusObjectPath>>(argument));
        if (signature == QLatin1String("a{sv}")) {
            QVariantMap map = qdbus_cast<QVariantMap>(argument);
            // Demarshalling the dictionary opens only the outer level. An entry such as "borrower"
            // holding an array of paths is still a QDBusArgument here and needs its own pass.
            for (auto it = map.begin(); it != map.end(); ++it)
                it.value() = unwrapped(it.value());
            return map;
        }
        if (signature == QLatin1String("as"))
            return qdbus_cast<QStringList>(argument);
        if (signature == QLatin1String("av")) {
            QVariantList list = qdbus_cast<QVariantList>(argument);
            for (QVariant& element : list)
                element = unwrapped(element);
            return list;
        }
        return {};
    }
    // Basic values pass unchanged. An object path in particular keeps its own type, which lets
    // isPathValue tell it from ordinary text later on.
    return value;
}

// The paths a value holds: one path, a list of paths, a path as text.
QStringList pathsOfValue(const QVariant& value)
{
    // The types are tested exactly, without conversion, and a value of another type yields an
    // empty list. Text counts as a path here, so a caller that must tell paths from plain strings
    // has to ask isPathValue first.
    QStringList paths;
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        paths.append(value.value<QDBusObjectPath>().path());
    else if (value.metaType() == QMetaType::fromType<QList<QDBusObjectPath>>())
        for (const QDBusObjectPath& path : value.value<QList<QDBusObjectPath>>())
            paths.append(path.path());
    else if (value.metaType() == QMetaType::fromType<QString>())
        paths.append(value.toString());
    else if (value.metaType() == QMetaType::fromType<QStringList>())
        paths = value.toStringList();
    return paths;
}

// Paths in a value as objects; those that name no object are left out.
QList<ManagedObject*> objectsOfValue(const QVariant& value, ManagedObjectContext* context)
{
    // The callers run pathNamingNothing beforehand, so in practice only "/" drops out at this
    // point. An unknown path would otherwise vanish without the script being told.
    QList<ManagedObject*> objects;
    for (const QString& path : pathsOfValue(value))
        if (ManagedObject* object = LibraryDocumentScripting::objectForPath(path, context))
            objects.append(object);
    return objects;
}

// True when a value is object paths (as the bus types them).
bool isPathValue(const QVariant& value)
{
    // Stricter than pathsOfValue on purpose of the bus types: a title sent as "s" must not be
    // looked up as an object, even if it begins with a slash.
    return value.metaType() == QMetaType::fromType<QDBusObjectPath>()
        || value.metaType() == QMetaType::fromType<QList<QDBusObjectPath>>();
}

// The first of the value's paths that names no object of the library
// ("/" stands for none and is fine); empty when every path does.
QString pathNamingNothing(const QVariant& value, ManagedObjectContext* context)
{
    // Stops at the first bad path because one is enough to refuse the call, and the path itself
    // goes into the error text. A value that holds no paths at all passes as well.
    for (const QString& path : pathsOfValue(value)) {
        if (path != LibraryDocumentScripting::NoObjectPath && !LibraryDocumentScripting::objectForPath(path, context))
            return path;
    }
    return {};
}

// A value from the bus made fit for `key` of `object`: attributes are
// checked against their type and range (dates from ISO text), and
// nullopt with the reason when they do not fit. Relationships are set
// through the commands.
std::optional<QVariant> modelValue(const ManagedObject* object, const QString& key, const QVariant& value,
                                   QString* reason)
{
    // Uses the conversion that belongs to the create command rather than a second set of rules for
    // Set. `reason` must point to a string: it is written without a check when the key is no
    // attribute.
    if (const AttributeDescription* attribute = object->entity()->attributeNamed(key))
        return LibraryCreateCommand::valueForAttribute(attribute, value, reason);
    *reason = QStringLiteral("cannot be set");
    return std::nullopt;
}

// ---- what the document lists ----------------------------------------------

struct ElementKey {
    QString property;  // the name on the bus
    QString scripting;  // the document's scripting key
};

// Introspection, Get and GetAll all walk this table, so an entry added here shows up in each of
// them. The list is built on the first call and not during start-up, so it does not depend on when
// string constants of other source files are initialised.
const QList<ElementKey>& documentElementKeys()
{
    static const QList<ElementKey> keys = {
        {QStringLiteral("media"), QStringLiteral("mediaForAppleScript")},
        {QStringLiteral("books"), QUBooksForAppleScriptKey},
        {QStringLiteral("movies"), QUMoviesForAppleScriptKey},
        {QStringLiteral("music"), QUMusicForAppleScriptKey},
        {QStringLiteral("videoGames"), QUVideoGamesForAppleScriptKey},
        {QStringLiteral("software"), QUSoftwareForAppleScriptKey},
        {QStringLiteral("toys"), QUToysForAppleScriptKey},
        {QStringLiteral("gadgets"), QUGadgetsForAppleScriptKey},
        {QStringLiteral("tools"), QUToolsForAppleScriptKey},
        {QStringLiteral("apparel"), QUApparelForAppleScriptKey},
        {QStringLiteral("shelves"), QStringLiteral("shelvesForAppleScript")},
        {QStringLiteral("userShelves"), QStringLiteral("userShelvesForAppleScript")},
        {QStringLiteral("friends"), QStringLiteral("friendsForAppleScript")},
        {QStringLiteral("loans"), QStringLiteral("loansForAppleScript")},
        {QStringLiteral("selectedMedia"), QStringLiteral("selectedMediaForAppleScript")},
        {QStringLiteral("selectedShelves"), QStringLiteral("selectedShelvesForAppleScript")},
    };
    return keys;
}

// The objects the document lists under a scripting key. Items come in the
// order of their UUIDs, loans by due date, shelves in the source list's
// order, the rest in the store's order.
QList<ManagedObject*> scriptingElements(LibraryDocument* document, const QString& key)
{
    // Dispatches on the scripting key. The special lists return early; whatever key is left
    // reaches the media part at the end, so a new key for something other than media needs its own
    // branch before that.
    QList<ManagedObject*> elements;
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    if (!context)
        return elements;
    ManagedObject* library = document->library();
    auto inLibrary = [library](const ManagedObject* object) {
        return object->toOne(QUShelfRootShelfRelationshipKey) == library;
    };
    // An entity the model does not have gives an empty list, so no fetch is attempted under an
    // unknown name.
    auto fetched = [context](const QString& entityName) {
        if (!QULibraryManagedObjectContext::managedObjectModel()->entityNamed(entityName))
            return QList<ManagedObject*>();
        return context->executeFetchRequest(FetchRequest(entityName));
    };

    if (key == QLatin1String("selectedShelvesForAppleScript"))
        return document->selectedShelves();
    if (key == QLatin1String("selectedMediaForAppleScript"))
        return elements;  // no item views to select in without a window
    if (key == QLatin1String("userShelvesForAppleScript")) {
        for (ManagedObject* shelf : fetched(QUShelfEntityName)) {
            // Three conditions: the root itself is no user shelf, the shelf must hang under this
            // library's root, and it must be of the user shelf kind. The fetch asks for the
            // general shelf entity, so the kind has to be tested here.
            if (shelf != library && inLibrary(shelf) && shelf->isKindOfEntity(QUYourShelfEntityName))
                elements.append(shelf);
        }
        return elements;
    }
    if (key == QLatin1String("shelvesForAppleScript")) {
        // The source list's order: the library's own shelves, then those
        // under SHELVES, then the music player's.
        auto* root = dynamic_cast<QULibraryManagedObject*>(library);
        // The groups below start from the root as a library object; without one the list stays
        // empty.
        if (!root)
            return elements;
        // Adds direct children only, so shelves nested deeper do not appear. A missing parent, or
        // one whose children have no value, contributes nothing, which keeps the following calls
        // free of checks.
        auto appendChildren = [&elements](QUShelf* shelf) {
            if (!shelf)
                return;
            for (QUShelf* child : shelf->childrenShelves().value_or(QList<QUShelf*>()))
                elements.append(child);
        };
        appendChildren(root);
        appendChildren(QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(root));
        // Asking the model first skips this third group when the model does not know its entity.
        if (QULibraryManagedObjectContext::managedObjectModel()->entityNamed(QUiTunesShelvesHeaderShelfEntityName))
            appendChildren(
                QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context));
        return elements;
    }
    if (key == QLatin1String("friendsForAppleScript"))
        return fetched(QUFriendEntityName);
    if (key == QLatin1String("loansForAppleScript")) {
        QList<QULoan*> loans;
        for (ManagedObject* object : fetched(QULoanEntityName)) {
            // Loans already marked as deleted can still turn up among the fetched objects until
            // the deletion is done with, and a script should not be handed their paths.
            if (auto* loan = dynamic_cast<QULoan*>(object); loan && !loan->isDeleted())
                loans.append(loan);
        }
        // Sorting works on typed loans, hence the separate list that is turned back into plain
        // objects afterwards.
        SortDescriptor::sort(loans, QULoan::defaultSortDescriptors());
        return QList<ManagedObject*>(loans.cbegin(), loans.cend());
    }

    // Reached by the media keys. Sorting by UUID makes repeated reads agree on the order whatever
    // order the document returns, so an index taken from one read still fits the next while the
    // items stay the same.
    QList<QUMedia*> media = document->media();
    std::sort(media.begin(), media.end(),
              [](const QUMedia* a, const QUMedia* b) { return a->uuidString() < b->uuidString(); });
    // The type filters the sorted list. When the key maps to no type the string is empty and every
    // item is kept; otherwise the item's "type" value must be exactly equal.
    const QString type = QUAbstractManagedObject::mediaTypeForAppleScriptKeyName(key);
    for (QUMedia* medium : media)
        if (type.isEmpty() || medium->valueForKey(QStringLiteral("type")).toString() == type)
            elements.append(medium);
    return elements;
}

QString xmlEscaped(const QString& text)
{
    // Qt's HTML escaping covers the angle brackets, the ampersand and the double quote, which is
    // what a name inside a double-quoted XML attribute needs.
    return text.toHtmlEscaped();
}

QDBusMessage invalidArguments(const QDBusMessage& message, const QString& text)
{
    return message.createErrorReply(QDBusError::InvalidArgs, text);
}

// The answer to a call that changed the library: `reply`, unless the change
// could not be saved (the library cannot be written, or is open read-only);
// then an error saying why, at once, so that a script never waits out its
// time-out for an answer.
QDBusMessage replyOnceSaved(const QDBusMessage& message, const QDBusMessage& reply,
                            const QULibraryManagedObjectContext* context)
{
    // Reads what the save attempt has left behind in the context, so it has to be called after the
    // change was made and saved. Called earlier it would report on the previous state.
    const Error unsaved = context ? context->unsavedChangesError() : Error();
    if (!unsaved)
        return reply;
    QString text = unsaved.localizedDescription();
    // The reason is added only when there is one, so the text ends up as "description (reason)"
    // and never with empty brackets.
    if (const QString reason = unsaved.localizedFailureReason(); !reason.isEmpty())
        text += QStringLiteral(" (%1)").arg(reason);
    return message.createErrorReply(QDBusError::Failed, text);
}

}  // namespace

// ---- paths ---------------------------------------------------------------

QString LibraryDocumentScripting::pathForObject(const ManagedObject* object)
{
    // An object without an identifier cannot be addressed and gets the same path as no object at
    // all.
    if (!object || object->objectID().isNull())
        return NoObjectPath;
    // For an entity named Shelf and primary key 12 the result is DocumentPath followed by
    // "/Shelf/p12". objectForPath takes this form apart again, so the two must change together.
    return QStringLiteral("%1/%2/p%3")
        .arg(DocumentPath, object->objectID().entity()->name())
        .arg(object->objectID().primaryKey());
}

ManagedObject* LibraryDocumentScripting::objectForPath(const QString& path, ManagedObjectContext* context)
{
    // The store is needed because its identifier is part of the object's URI. A null context is
    // accepted, so callers may pass on what the document gives them.
    if (!context || !context->persistentStoreCoordinator() || !context->persistentStoreCoordinator()->persistentStore())
        return nullptr;
    const QString prefix = DocumentPath + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return nullptr;
    // Exactly an entity name and a key must remain after the prefix: "Shelf/p12" gives Shelf and
    // 12, while "Shelf/12", "Shelf/p12/x" and "Shelf" are turned down. The whole subtree is routed
    // to this class, so malformed paths do arrive here.
    const QStringList parts = path.mid(prefix.size()).split(QLatin1Char('/'));
    if (parts.size() != 2 || parts[0].isEmpty() || !parts[1].startsWith(QLatin1Char('p')))
        return nullptr;
    bool ok = false;
    const qint64 key = parts[1].mid(1).toLongLong(&ok);
    // Keys count from 1 as far as the bus is concerned: "p0", "p-3" and a bare "p" name nothing.
    if (!ok || key <= 0)
        return nullptr;
    // The bus path leaves out the store, so its identifier is put back from the store that is open
    // now. A path kept by a script is therefore read against the current library, not the one it
    // came from.
    const QString uri = QStringLiteral("%1://%2/%3/p%4")
                            .arg(ManagedObjectID::UriScheme,
                                 context->persistentStoreCoordinator()->persistentStore()->identifier(), parts[0])
                            .arg(key);
    return QUAbstractManagedObject::managedObjectWithObjectIDString(QVariant(uri), context);
}

QString LibraryDocumentScripting::scriptingClassName(const ManagedObject* object)
{
    // Items name their own class; the table serves the other kinds. `object` must not be null,
    // since it is used without a check once the cast has failed.
    if (const auto* medium = dynamic_cast<const QUMedia*>(object))
        return medium->className();
    // The first match wins, so the order matters: a user shelf is also found under the general
    // shelf entity and would be called "shelf" if that entry came first.
    static const QList<std::pair<QString, QString>> classes = {
        {QUYourShelfEntityName, QStringLiteral("user shelf")},
        {QUFriendEntityName, QStringLiteral("friend")},
        {QULoanEntityName, QStringLiteral("loan")},
        {QUShelfEntityName, QStringLiteral("shelf")},
    };
    for (const auto& [entity, name] : classes)
        if (object->isKindOfEntity(entity))
            return name;
    // Objects of kinds outside the table still get a usable name, that of their entity.
    return object->entityName();
}

// ---- set-up ----------------------------------------------------------------

LibraryDocumentScripting::LibraryDocumentScripting(LibraryDocument* document, const QDBusConnection& bus,
                                                   QObject* parent)
    : QDBusVirtualObject(parent), document_(document), bus_(bus)
{
    // Qt marshals a list held in a QVariant only if its type is registered, and both go out that
    // way in property replies. Doing it in the constructor puts it before the first call.
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    qDBusRegisterMetaType<QList<double>>();
}

LibraryDocumentScripting::~LibraryDocumentScripting()
{
    // The instance holds handlers that capture `this`, so it is removed first, before the members
    // they use are gone.
    delete singleInstance_;
    // Without the flag, a document whose registration had failed would unregister an object that
    // somebody else placed at the path. UnregisterTree takes the subpaths along.
    if (objectRegistered_)
        bus_.unregisterObject(DocumentPath, QDBusConnection::UnregisterTree);
}

bool LibraryDocumentScripting::publish(QString* error)
{
    // May be called again after a failure: the steps already done are remembered and skipped, so a
    // retry goes on with the one that failed. `error` may be null.
    if (!bus_.isConnected()) {
        if (error)
            *error = QStringLiteral("The session bus cannot be reached.");
        return false;
    }
    if (!objectRegistered_) {
        // SubPath sends calls for every path below DocumentPath here too. Library objects
        // therefore need no registration of their own and become reachable as soon as
        // objectForPath finds them.
        objectRegistered_ = bus_.registerVirtualObject(DocumentPath, this, QDBusConnection::SubPath);
        if (!objectRegistered_) {
            if (error)
                *error = QStringLiteral("Another object is registered at %1.").arg(DocumentPath);
            return false;
        }
    }
    // Comes after the tree, so the document can already answer by the time registerAsRunningCopy
    // makes this copy known.
    if (!singleInstance_) {
        singleInstance_ = new SingleInstance([this](const QStringList& arguments) { openArguments(arguments); }, bus_);
        singleInstance_->setBarcodeHandler([this](const QString& string) {
            // A code can come in while no document is open or after it has gone; it is then
            // dropped.
            if (document_ && document_->isOpen() && !document_->isClosed())
                document_->scannerSawString(string);
        });
    }
    return singleInstance_->registerAsRunningCopy(error);
}

void LibraryDocumentScripting::openArguments(const QStringList& arguments)
{
    // Sorts each argument into one of three ways. A URL that is not a local file goes to the URL
    // handler; file URLs and plain paths are offered to the file opener first. One argument does
    // not stop the others.
    for (const QString& argument : SingleInstance::normalizedArguments(arguments)) {
        if (SingleInstance::isURLArgument(argument)) {
            const QUrl url(argument);
            if (!url.isLocalFile()) {
                LibraryURLHandlerCommand::performDefaultImplementation(argument, {document_.data()});
                continue;
            }
            // True from the opener means that it has dealt with the file. When it declines, or
            // none is set, the argument goes on to the URL handler as it came.
            if (fileOpener_ && fileOpener_(url.toLocalFile()))
                continue;
            LibraryURLHandlerCommand::performDefaultImplementation(argument, {document_.data()});
            continue;
        }
        if (fileOpener_ && fileOpener_(argument))
            continue;
        LibraryURLHandlerCommand::performDefaultImplementation(QUrl::fromLocalFile(argument).toString(),
                                                               {document_.data()});
    }
}

// ---- introspection -----------------------------------------------------------

namespace {

// Appended for the document and for objects alike, because both answer Get, GetAll and Set. Holds
// only the interface element; the enclosing node is supplied by Qt around what introspect()
// returns.
const char* const PropertiesInterfaceXml =
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"property_name\" type=\"s\" direction=\"in\"/><arg name=\"value\" type=\"v\" "
    "direction=\"out\"/></method>\n"
    "    <method name=\"GetAll\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"values\" type=\"a{sv}\" direction=\"out\"/></method>\n"
    "    <method name=\"Set\"><arg name=\"interface_name\" type=\"s\" direction=\"in\"/>"
    "<arg name=\"property_name\" type=\"s\" direction=\"in\"/><arg name=\"value\" type=\"v\" "
    "direction=\"in\"/></method>\n"
    "  </interface>\n";

QString documentInterfaceXml()
{
    // The "in" types of a method, joined in order, must equal the signature handleDocumentCall
    // tests: Make has s, o, o and a{sv}, so "sooa{sv}"; Add has ao and o, so "aoo". Changing one
    // side alone makes announced calls fail.
    QString xml = QStringLiteral(
        "  <interface name=\"com.brightkettle.QuindleLibrary2.Document\">\n"
        "    <method name=\"Make\"><arg name=\"className\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"location\" type=\"o\" direction=\"in\"/><arg name=\"objectData\" type=\"o\" direction=\"in\"/>"
        "<arg name=\"properties\" type=\"a{sv}\" direction=\"in\"/><arg name=\"object\" type=\"o\" "
        "direction=\"out\"/></method>\n"
        "    <method name=\"Add\"><arg name=\"items\" type=\"ao\" direction=\"in\"/>"
        "<arg name=\"toLocation\" type=\"o\" direction=\"in\"/></method>\n"
        "    <method name=\"Remove\"><arg name=\"items\" type=\"ao\" direction=\"in\"/>"
        "<arg name=\"toLocation\" type=\"o\" direction=\"in\"/></method>\n"
        "    <method name=\"LookUp\"><arg name=\"number\" type=\"s\" direction=\"in\"/></method>\n"
        "    <method name=\"Save\"><arg name=\"document\" type=\"o\" direction=\"out\"/></method>\n"
        "    <method name=\"GetURL\"><arg name=\"url\" type=\"s\" direction=\"in\"/></method>\n");
    for (const ElementKey& key : documentElementKeys())
        xml += QStringLiteral("    <property name=\"%1\" type=\"ao\" access=\"read\"/>\n").arg(key.property);
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

QString objectInterfaceXml(const ManagedObject* object)
{
    QString xml = QStringLiteral("  <interface name=\"com.brightkettle.QuindleLibrary2.Object\">\n"
                                 "    <method name=\"Delete\"/>\n");
    // Announced only for items, as handleObjectCall accepts Refetch for nothing else.
    if (dynamic_cast<const QUMedia*>(object))
        xml += QStringLiteral("    <method name=\"Refetch\"/>\n");
    xml += QStringLiteral("    <property name=\"class\" type=\"s\" access=\"read\"/>\n"
                          "    <property name=\"id\" type=\"s\" access=\"read\"/>\n");
    const EntityDescription* entity = object->entity();
    // Built from the object's entity, so objects of different entities show different properties
    // under the same interface name.
    for (const AttributeDescription* attribute : entity->attributes()) {
        if (!isPublishedAttribute(attribute))
            continue;
        xml += QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"%3\"/>\n")
                   .arg(xmlEscaped(attribute->name()), signatureOfAttribute(attribute->type()),
                        isReadOnlyAttribute(attribute->name()) ? QStringLiteral("read") : QStringLiteral("readwrite"));
    }
    // Relationships are read-only here and change through Make, Add and Remove. A to-one
    // relationship is a single path and, when empty, reads as "/".
    for (const RelationshipDescription* relationship : entity->relationships())
        xml += QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"read\"/>\n")
                   .arg(xmlEscaped(relationship->name()),
                        relationship->isToMany() ? QStringLiteral("ao") : QStringLiteral("o"));
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

}  // namespace

QString LibraryDocumentScripting::introspect(const QString& path) const
{
    if (path == DocumentPath)
        return documentInterfaceXml() + QLatin1String(PropertiesInterfaceXml);
    // Runs through to an empty string when the document is gone or the path names nothing: a null
    // context makes objectForPath return null.
    ManagedObjectContext* context = document_ ? document_->libraryManagedObjectContext() : nullptr;
    if (const ManagedObject* object = objectForPath(path, context))
        return objectInterfaceXml(object) + QLatin1String(PropertiesInterfaceXml);
    return {};
}

// ---- calls ---------------------------------------------------------------------

namespace {

QVariantMap objectProperties(const ManagedObject* object)
{
    // Keys and value types must match objectInterfaceXml, since callers read that to learn what to
    // expect. `object` must not be null.
    QVariantMap properties;
    properties.insert(ClassPropertyName, LibraryDocumentScripting::scriptingClassName(object));
    const auto* managed = dynamic_cast<const QUAbstractManagedObject*>(object);
    properties.insert(IdPropertyName, managed ? managed->objectIDString() : object->objectID().uriString());
    const EntityDescription* entity = object->entity();
    for (const AttributeDescription* attribute : entity->attributes())
        if (isPublishedAttribute(attribute))
            properties.insert(attribute->name(),
                              busValueOfAttribute(attribute, object->valueForKey(attribute->name())));
    // Related objects are given as paths, not as their contents, so a reply stays one level deep
    // even where relationships lead back to this object.
    for (const RelationshipDescription* relationship : entity->relationships()) {
        if (relationship->isToMany())
            properties.insert(relationship->name(),
                              QVariant::fromValue(busPaths(object->toMany(relationship->name()))));
        else
            properties.insert(relationship->name(), QVariant::fromValue(busPath(object->toOne(relationship->name()))));
    }
    return properties;
}

}  // namespace

bool LibraryDocumentScripting::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() == IntrospectableInterface)
        return false;  // answered through introspect()
    // False tells Qt that the message was not handled, and leaves the answer to it.
    if (!document_)
        return false;
    // From here on the handlers send exactly one reply on each way out and return true. A new
    // branch has to do the same: true without a reply would leave the caller waiting for its
    // time-out, false after a reply would have Qt answer a second time.
    if (message.path() == DocumentPath) {
        if (message.interface() == PropertiesInterface)
            return handleDocumentProperties(message, connection);
        return handleDocumentCall(message, connection);
    }
    // Resolved anew for each call, so a path whose object has been deleted meanwhile ends in the
    // error below.
    ManagedObject* object = objectForPath(message.path(), document_->libraryManagedObjectContext());
    if (!object) {
        connection.send(message.createErrorReply(QDBusError::UnknownObject,
                                                 QStringLiteral("No object of the library at %1").arg(message.path())));
        return true;
    }
    return handleObjectCall(object, message, connection);
}

bool LibraryDocumentScripting::handleObjectCall(ManagedObject* object, const QDBusMessage& message,
                                                const QDBusConnection& connection)
{
    const QList<QVariant> arguments = message.arguments();
    const QString member = message.member();
    if (message.interface() == PropertiesInterface) {
        // The whole map is built even for a single Get, relationships included, so a script that
        // wants several values is better served by one GetAll.
        const QVariantMap properties = objectProperties(object);
        if (member == QLatin1String("GetAll")) {
            connection.send(message.createReply(properties));
            return true;
        }
        if (member == QLatin1String("Get") && arguments.size() == 2) {
            const QString name = arguments[1].toString();
            if (!properties.contains(name)) {
                connection.send(message.createErrorReply(QDBusError::UnknownProperty, name));
                return true;
            }
            // Get is defined to return a variant. The QDBusVariant wrapper produces the signature
            // "v"; without it the reply would carry the bare type.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
            return true;
        }
        if (member == QLatin1String("Set") && arguments.size() == 3) {
            const QString name = arguments[1].toString();
            const AttributeDescription* attribute = object->entity()->attributeNamed(name);
            // Unknown names, relationships and unpublished attributes get the same answer as the
            // read-only ones.
            if (!attribute || !isPublishedAttribute(attribute) || isReadOnlyAttribute(name)) {
                connection.send(message.createErrorReply(QDBusError::PropertyReadOnly, name));
                return true;
            }
            QString reason;
            // Converted and checked before the object is touched, so a refused value leaves it as
            // it was. The argument arrives as a bus variant and has to be unwrapped first.
            const std::optional<QVariant> value = modelValue(object, name, unwrapped(arguments[2]), &reason);
            if (!value) {
                connection.send(invalidArguments(message, QStringLiteral("\"%1\" %2").arg(name, reason)));
                return true;
            }
            object->setValueForKey(*value, name);
            // Saved within the call, so that the reply can say whether the new value was stored.
            auto* context = qobject_cast<QULibraryManagedObjectContext*>(object->managedObjectContext());
            if (context)
                context->processPendingChangesAndSave();
            connection.send(replyOnceSaved(message, message.createReply(), context));
            return true;
        }
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        return true;
    }
    // D-Bus lets a caller leave out the interface, so an empty one is accepted; another
    // interface's method of the same name is not.
    if (member == QLatin1String("Delete")
        && (message.interface().isEmpty() || message.interface() == ObjectInterface)) {
        // Taken from the document, not from the object as in Set, so nothing has to be asked of
        // the object once it has been deleted.
        QULibraryManagedObjectContext* context = document_->libraryManagedObjectContext();
        if (auto* managed = dynamic_cast<QUAbstractManagedObject*>(object)) {
            managed->userRequestsDelete();
            if (context)
                context->processPendingChangesAndSave();
        }
        connection.send(replyOnceSaved(message, message.createReply(), context));
        return true;
    }
    if (auto* medium = dynamic_cast<QUMedia*>(object); medium && member == QLatin1String("Refetch")
        && (message.interface().isEmpty() || message.interface() == ObjectInterface)) {
        // The empty reply says only that the command was called; its outcome is not passed on to
        // the script.
        medium->handleRefetchScriptCommand();
        connection.send(message.createReply());
        return true;
    }
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
    return true;
}

bool LibraryDocumentScripting::handleDocumentCall(const QDBusMessage& message, const QDBusConnection& connection)
{
    // A missing interface is taken to mean the document's own.
    if (!message.interface().isEmpty() && message.interface() != DocumentInterface) {
        connection.send(message.createErrorReply(QDBusError::UnknownInterface, message.interface()));
        return true;
    }
    const QString member = message.member();
    // Each branch compares the signature before it indexes the arguments, so their number and
    // types are settled by then. A known method with a different signature falls through to the
    // end.
    const QString signature = message.signature();
    const QList<QVariant> arguments = message.arguments();
    QULibraryManagedObjectContext* context = document_->libraryManagedObjectContext();

    if (member == QLatin1String("Make") && signature == QLatin1String("sooa{sv}")) {
        LibraryCreateCommand::Arguments make;
        make.className = arguments[0].toString();
        const QString location = arguments[1].value<QDBusObjectPath>().path();
        make.subject = document_;
        // "/" and the document's own path both mean that no particular place is asked for, and
        // `make.location` is left alone.
        if (location != NoObjectPath && location != DocumentPath) {
            make.location = objectForPath(location, context);
            if (!make.location) {
                connection.send(
                    invalidArguments(message, QStringLiteral("No object of the library at %1").arg(location)));
                return true;
            }
        }
        // The copy source travels as its identifier string, as "make"
        // takes it.
        const QString data = arguments[2].value<QDBusObjectPath>().path();
        // "/" passes this check as "no source". The lookup that follows then finds nothing and
        // `objectData` stays unset.
        if (const QString missing = pathNamingNothing(QVariant::fromValue(QDBusObjectPath(data)), context);
            !missing.isEmpty()) {
            connection.send(invalidArguments(message, QStringLiteral("No object of the library at %1").arg(missing)));
            return true;
        }
        if (auto* source = dynamic_cast<QUAbstractManagedObject*>(objectForPath(data, context)))
            make.objectData = source->objectIDString();
        const QVariantMap properties = unwrapped(arguments[3]).toMap();
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            // Values that name objects ("medium", "borrower" of a loan)
            // are handed over as the objects.
            if (!isPathValue(it.value())) {
                // With a "title" sent as text and a "borrower" sent as a path, the title lands
                // here and the borrower in `objectValues`. A path sent as plain text also stays
                // here.
                make.properties.insert(it.key(), it.value());
                continue;
            }
            if (const QString missing = pathNamingNothing(it.value(), context); !missing.isEmpty()) {
                connection.send(invalidArguments(
                    message, QStringLiteral("\"%1\" names no object of the library: %2").arg(it.key(), missing)));
                return true;
            }
            // Always a list, even for a single path; "/" gives an empty one, so the key is present
            // but names nobody.
            make.objectValues.insert(it.key(), objectsOfValue(it.value(), context));
        }
        QString refusal;
        ManagedObject* made = LibraryCreateCommand::performDefaultImplementation(make, &refusal);
        // The refusal text decides, not the pointer. A null object without a refusal is answered
        // with "/" by pathForObject.
        if (!refusal.isEmpty()) {
            connection.send(invalidArguments(message, refusal));
            return true;
        }
        connection.send(replyOnceSaved(
            message, message.createReply(QVariant::fromValue(QDBusObjectPath(pathForObject(made)))), context));
        return true;
    }
    // One branch for both, as they take the same arguments and differ only in the command chosen
    // at the end.
    if ((member == QLatin1String("Add") || member == QLatin1String("Remove")) && signature == QLatin1String("aoo")) {
        const QVariant items = unwrapped(arguments[0]);
        // All paths are checked before the command runs, so the call is refused as a whole: with
        // three items of which the second no longer exists, the error names that one and nothing
        // is added or removed.
        for (const QVariant& paths : {items, arguments[1]}) {
            if (const QString missing = pathNamingNothing(paths, context); !missing.isEmpty()) {
                connection.send(
                    invalidArguments(message, QStringLiteral("No object of the library at %1").arg(missing)));
                return true;
            }
        }
        LibraryScriptCommands::Arguments command;
        command.directObjects = objectsOfValue(items, context);
        // "/" gives a null location, which is handed on to the command. The document's own path is
        // not accepted here, unlike in Make.
        command.toLocation = objectForPath(arguments[1].value<QDBusObjectPath>().path(), context);
        command.subject = document_;
        LibraryScriptCommands::performDefaultImplementation(
            member == QLatin1String("Add") ? LibraryAddScriptCommand : LibraryRemoveScriptCommand, command);
        connection.send(replyOnceSaved(message, message.createReply(), context));
        return true;
    }
    if (member == QLatin1String("LookUp") && signature == QLatin1String("s")) {
        // A script is told, not the user with an alert, when its number
        // cannot be right.
        if (const ScannedCode code = ScannedCode::parse(arguments[0].toString()); !code.hasValidCheckDigit()) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, code.errorDescription()));
            return true;
        }
        LibraryScriptCommands::Arguments command;
        // The command gets the text as it was sent; the parsed code served only for the check.
        command.directString = arguments[0].toString();
        command.subject = document_;
        LibraryScriptCommands::performDefaultImplementation(LibraryLookUpScriptCommand, command);
        connection.send(replyOnceSaved(message, message.createReply(), context));
        return true;
    }
    if (member == QLatin1String("Save") && signature.isEmpty()) {
        if (context)
            context->processPendingChangesAndSaveForClosing();
        // Answers with the document's path, the "o" that introspection announces, but only if the
        // save left no error behind.
        connection.send(
            replyOnceSaved(message, message.createReply(QVariant::fromValue(QDBusObjectPath(DocumentPath))), context));
        return true;
    }
    if (member == QLatin1String("GetURL") && signature == QLatin1String("s")) {
        // As with Refetch, the reply does not tell what became of the URL.
        LibraryURLHandlerCommand::performDefaultImplementation(arguments[0].toString(), {document_.data()});
        connection.send(message.createReply());
        return true;
    }
    // Tells a wrong signature from an unknown method, so that the error can show the signature
    // received. A new method has to be named here as well as in its branch and in the XML.
    const bool known = member == QLatin1String("Make") || member == QLatin1String("Add")
        || member == QLatin1String("Remove") || member == QLatin1String("LookUp") || member == QLatin1String("Save")
        || member == QLatin1String("GetURL");
    connection.send(
        known ? invalidArguments(message, QStringLiteral("Wrong arguments (%1) for %2").arg(signature, member))
              : message.createErrorReply(QDBusError::UnknownMethod, member));
    return true;
}

bool LibraryDocumentScripting::handleDocumentProperties(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QList<QVariant> arguments = message.arguments();
    const QString member = message.member();
    // Nothing is cached: each read gathers the objects again, so replies follow the library's
    // current state. GetAll does this once for every entry of the table.
    auto elements = [this](const ElementKey& key) {
        return QVariant::fromValue(busPaths(scriptingElements(document_, key.scripting)));
    };
    if (member == QLatin1String("GetAll")) {
        QVariantMap all;
        for (const ElementKey& key : documentElementKeys())
            all.insert(key.property, elements(key));
        connection.send(message.createReply(all));
        return true;
    }
    if (member == QLatin1String("Get") && arguments.size() == 2) {
        const QString name = arguments[1].toString();
        for (const ElementKey& key : documentElementKeys()) {
            if (key.property == name) {
                // Wrapped for the same reason as in the object's Get: the reply must have the
                // signature "v".
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(elements(key)))));
                return true;
            }
        }
        connection.send(message.createErrorReply(QDBusError::UnknownProperty, name));
        return true;
    }
    // None of the lists can be set, so Set is refused whatever the name. The name is repeated in
    // the error only if the call carried one, hence the size check before the index.
    if (member == QLatin1String("Set")) {
        connection.send(message.createErrorReply(QDBusError::PropertyReadOnly,
                                                 arguments.size() > 1 ? arguments[1].toString() : QString()));
        return true;
    }
    // Also reached by a Get with the wrong number of arguments.
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
    return true;
}
