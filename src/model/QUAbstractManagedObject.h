#pragma once

#include "ManagedObject.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <vector>

class EntityDescription;
class LibraryServices;
class ManagedObjectContext;
class ManagedObjectModel;
class QULibraryManagedObjectContext;
class SortDescriptor;

inline const QString QUAbstractManagedObjectEntityName = QStringLiteral("AbstractManagedObject");
inline const QString QUAbstractManagedObjectUUIDStringAttributeKey = QStringLiteral("uuidString");
inline const QString QUAbstractManagedObjectLastModificationDateAttributeKey = QStringLiteral("lastModificationDate");
// A relationship's name followed by this reads and writes it as the UUID
// string (to-one) or strings (to-many) of its objects.
inline const QString QUAbstractManagedObjectUUIDStringAttributeKeySuffix = QStringLiteral("AsUUIDStringOrStrings");

inline const QString QUForAppleScriptSuffix = QStringLiteral("ForAppleScript");
inline const QString QUBooksForAppleScriptKey = QStringLiteral("booksForAppleScript");
inline const QString QUMoviesForAppleScriptKey = QStringLiteral("moviesForAppleScript");
inline const QString QUMusicForAppleScriptKey = QStringLiteral("musicForAppleScript");
inline const QString QUVideoGamesForAppleScriptKey = QStringLiteral("videoGamesForAppleScript");
inline const QString QUSoftwareForAppleScriptKey = QStringLiteral("softwareForAppleScript");
inline const QString QUToysForAppleScriptKey = QStringLiteral("toysForAppleScript");
inline const QString QUGadgetsForAppleScriptKey = QStringLiteral("gadgetsForAppleScript");
inline const QString QUToolsForAppleScriptKey = QStringLiteral("toolsForAppleScript");
inline const QString QUApparelForAppleScriptKey = QStringLiteral("apparelForAppleScript");
inline const QString QUiTunesAudiobooksForAppleScriptKey = QStringLiteral("iTunesBooksForAppleScript");
inline const QString QUiTunesAlbumsForAppleScriptKey = QStringLiteral("iTunesMusicForAppleScript");
inline const QString QUiTunesMoviesForAppleScriptKey = QStringLiteral("iTunesMoviesForAppleScript");
inline const QString QUiTunesShowsForAppleScriptKey = QStringLiteral("iTunesShowsForAppleScript");

// The base of every stored object of the library: a UUID that identifies
// it across undo, copies, sharing and export, a last-modification date,
// relationships readable and writable as UUID strings, undo registered by
// UUID (never by object), and autocompletion of text attributes.
//
// Class-level operations take the entity they work on where the original
// receiver's class would decide it.
class QUAbstractManagedObject : public ManagedObject {
public:
    QUAbstractManagedObject();
    ~QUAbstractManagedObject() override;

    // The model's part for this class: the abstract base entity, and the
    // behaviour every entity below it shares.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);

    // Overridden per class.
    static QString classEntityName() { return {}; }
    static QString pluralApplescriptContainerObjectiveCAttributeKey() { return {}; }
    static QList<SortDescriptor> defaultSortDescriptors();

    // A value that says nothing: nil, null, empty text or data, an empty
    // list or dictionary.
    static bool isBlank(const QVariant& value);
    // Dependent objects that go by themselves when their owner's
    // relationship to them empties (cover images and the like).
    virtual bool isAutomaticallyDeleted() const { return false; }
    virtual bool isDeletableByUser() const { return false; }
    // The undo and copy record: "uuidString" here, subclasses add their
    // attribute values and relationships as "...AsUUIDStringOrStrings".
    virtual QVariantMap attributeDictionary() const;

    // What undo keeps of a deleted object: its attributeDictionary() in
    // parts, the attribute values in the entity's order rather than in a
    // map of every attribute, which costs far more to build for each of
    // many deleted items than it is ever used (only when undone).
    struct DeletionRecord {
        QVariantMap before;  // entries the attributes' values go over
        const EntityDescription* entity = nullptr;
        std::vector<QVariant> values;  // by the entity's attribute order
        QVariantMap after;  // entries that go over the attributes' values
        QStringList removed;

        QVariantMap dictionary() const;
    };
    virtual DeletionRecord deletionRecord() const;

    // Identity.
    QString uuidString() const;
    void setUuidString(const QString& uuidString);
    QUuid uuid() const;
    QString objectIDString() const;
    static ManagedObject* managedObjectWithObjectIDString(const QVariant& objectIDString,
                                                          ManagedObjectContext* context);
    template <class T>
    static T* managedObjectWithObjectIDString(const QVariant& objectIDString, ManagedObjectContext* context)
    {
        return dynamic_cast<T*>(managedObjectWithObjectIDString(objectIDString, context));
    }

    // The library context and its document, when the object lives there.
    QULibraryManagedObjectContext* libraryManagedObjectContext() const;
    LibraryServices* libraryDocument() const;

    // Undo by UUID. Returns true when the value changed.
    virtual bool setValueForKeyWithUndo(const QVariant& value, const QString& key, bool withUndo);
    // Undo targets: find the object of `entity` by UUID and act on it; each
    // ends with a save of the document's context.
    static void managedObjectUUIDString(const EntityDescription* entity, const QString& uuidString,
                                        LibraryServices* document, const QVariant& value, const QString& key);
    static void deleteManagedObjectWithUUIDString(const EntityDescription* entity, const QString& uuidString,
                                                  LibraryServices* document);
    // The same for many objects at once, with one save at the end.
    static void deleteManagedObjectsWithUUIDStrings(const EntityDescription* entity, const QStringList& uuidStrings,
                                                    LibraryServices* document);
    // Makes (or reuses the live) object of `entity` with the record's UUID
    // and gives it the record's values; nil without a UUID in the record.
    static QUAbstractManagedObject* insertManagedObjectWithAttributeDictionary(const EntityDescription* entity,
                                                                               const QVariantMap& record,
                                                                               LibraryServices* document);
    // Delete as the user asked for it, with undo. True when it acted.
    // Virtual so that classes that take dependents along (a holder's
    // cover) do so however the object is reached.
    virtual bool userRequestsDelete();

    // Scripting element removal: `elements` are the container's elements
    // under `key`. False when the key is not a scripting key or the index
    // is out of range; a move leaves the element where it is.
    static bool containerRemoveValueAtIndex(const QList<QUAbstractManagedObject*>& elements, qsizetype index,
                                            const QString& key, bool isMoveCommand);
    // Resolves an element's unique ID for a scripting key in `context`.
    static ManagedObject* valueWithUniqueID(const QVariant& uniqueID, const QString& key,
                                            ManagedObjectContext* context);

    // The scripting name tables; nil (empty) for a name not in the table.
    static QString mediaTypeForAppleScriptClassName(const QString& className);
    static QString entityNameForAppleScriptClassName(const QString& className);
    static QString mediaTypeForAppleScriptKeyName(const QString& keyName);

    // The entity named `entityName` in the library model, cached per name.
    static const EntityDescription* cachedEntity(const QString& entityName);

    // Completions of `typed` for `keyPath` from objects of `entity`: the
    // presets of the key plus the stored values that begin with the text;
    // nil when the key path cannot complete.
    static std::optional<QStringList> possibleCompletionsOfString(const QString& typed, ManagedObjectContext* context,
                                                                  const EntityDescription* entity,
                                                                  const QString& keyPath);
    // The words offered for `key` before anything was typed: country
    // codes, the colour names of the cover colour lists, the user's
    // preferred languages named in the current locale, or a shipped list.
    static QStringList autocompletionPresets(const QString& key);
    // The names `displayLocale` gives to the languages of `preferredLanguages`
    // (BCP 47 tags; the part before the first "-" is the language), in
    // order and without repeats; a language without a name is left out.
    static QStringList languageNames(const QStringList& preferredLanguages, const QLocale& displayLocale);

    // Lifecycle.
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void willTurnIntoFault() override;

protected:
    // Adds the values of `attributeKeys` and, under "...AsUUIDStringOrStrings",
    // the relationships `relationshipNames` to a record.
    void addToAttributeDictionary(QVariantMap& record, const QStringList& attributeKeys,
                                  const QStringList& relationshipNames) const;

private:
    friend class QULibraryManagedObjectContext;

    // Puts the object's UUID in its context's map (making a UUID when it
    // has none). `fromStore`: the object was just read, so a UUID another
    // live object holds is bad stored data to repair, not our own mistake.
    void registerUUID(bool fromStore);
    // What reading found wanting (no UUID, a UUID another object keeps, no
    // modification date), mended once the fetch that read it is over, as
    // changes made while a fetch gathers its objects would upset it.
    void repairAfterFetch();
    QVariant relationshipAsUUIDStrings(const QString& relationshipName) const;
    void setRelationshipFromUUIDStrings(const QString& relationshipName, const QVariant& value);
};
