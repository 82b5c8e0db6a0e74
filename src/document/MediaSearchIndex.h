#pragma once

#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "Predicate.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class EntityDescription;
class KeyValueCoding;
class ManagedObject;
class PersistentStoreCoordinator;
struct ObjectChanges;

// Answers the search field's filter without reading every item's
// attributes at every keystroke. For each item and search category it keeps
// the category's attribute texts, already folded the way each comparison
// folds them (case, accents), and it gives exactly the answers of the
// category's predicate (QUTargetForMediaSearchField): for the words of
// the query, every word matches one attribute.
//
// The context's items are taken in the first time anything is searched
// (opening a library does not wait for them), and a category's texts are
// made the first time it is searched; after that only items that change
// are read again (it follows the context's objects-did-change). A query that extends the previous one (a keystroke
// more) tests only the previous matches, plus the few items whose numbers
// equal the longer word. Main thread only, like the context.
//
// Each item has a slot: its texts lie with the others' in one buffer per
// category, in the order of the slots, and its answer in a flag per slot,
// so that a search reads memory in order rather than an item's strings
// one after another. The slots of the long lists it is asked to filter
// (a controller's content, the rows a view shows) are remembered while
// the lists stay as they were, so a keystroke looks no item up.
class MediaSearchIndex : public QObject {
    Q_OBJECT

public:
    explicit MediaSearchIndex(QObject* parent = nullptr);
    ~MediaSearchIndex() override;

    // Indexes every object of `entityName` (and its sub-entities) in the
    // context and follows its changes; nullptr stops following and empties
    // the index. The objects are read at the first query or count.
    void setManagedObjectContext(ManagedObjectContext* context, const QString& entityName);

    // Objects given outright (any key-value object).
    void insertObject(const KeyValueCoding* object);
    // Reads the object's texts again; one not indexed is inserted.
    void updateObject(const KeyValueCoding* object);
    void removeObject(const KeyValueCoding* object);
    void removeAllObjects();
    bool containsObject(const KeyValueCoding* object);
    qsizetype count();

    // Searches `text` in a category. An index outside the categories
    // matches everything, as its null predicate does.
    void setQuery(int categoryIndex, const QString& text);
    int queryCategoryIndex() const { return category_; }
    const QString& queryText() const { return text_; }
    // The search field's filter for the query.
    const Predicate& queryPredicate() const { return predicate_; }
    // Whether `filter` is the query's predicate, so that the index may
    // answer for it. Not while a query waits for the background
    // preparation: the predicate answers meanwhile.
    bool answers(const Predicate& filter) const { return !queryWaiting_ && filter == predicate_; }
    // A query came while the background preparation was still reading: it
    // is answered by its predicate until the result is in, then by the
    // index.
    bool isQueryWaitingForPreparation() const { return queryWaiting_; }

    // The indexed objects that match the query, kept current as they
    // change (a set made when asked for).
    QSet<const KeyValueCoding*> matchingObjects() const;
    // Whether an object matches: the index's answer for an indexed one,
    // the predicate's for any other.
    bool matches(const KeyValueCoding* object) const;
    // `objects` that match, in their order.
    QList<ManagedObject*> filteredObjects(const QList<ManagedObject*>& objects) const;

    // `objects` that match (every one of them with `everything`), told
    // apart by the rows a view shows: `kept` those that `shown` holds, in
    // its order; `joining` the others, in the order of `objects`.
    struct Split {
        QList<ManagedObject*> kept;
        QList<ManagedObject*> joining;
    };
    Split splitFilteredObjects(const QList<ManagedObject*>& objects, const QList<ManagedObject*>& shown,
                               bool everything) const;

    // Reads the context's objects and makes `categoryIndex`'s texts on
    // threads of its own (a large library in parts, side by side), from
    // the store as saved, while the window opens:
    // the GUI thread only takes the result in (and reads again the few
    // items that changed meanwhile). A query never waits for it (see
    // answers()); counting or looking objects up before the result is in
    // does.
    //
    // With `fromReadInParts`, the items of a library large enough to be
    // read in parts are not read a second time: their texts are made by
    // the threads of the context's next read in parts of every item (the
    // window's fetch of its rows), as they read them, and the preparation
    // reads only the items that read left out. It waits for that read
    // until stopAwaitingReadInParts().
    void prepareInBackground(int categoryIndex, bool fromReadInParts = false);
    // The reads the window opens with are done: a preparation still
    // waiting for a read in parts reads the items itself.
    void stopAwaitingReadInParts();
    // Whether a background preparation is under way.
    bool isPreparingInBackground() const { return preparation_ != nullptr; }
    // Whether the last preparation took its texts from the context's read
    // in parts (see prepareInBackground()).
    bool lastPreparationReadAlong() const { return lastPreparationReadAlong_; }

    // Makes the index ready for `categoryIndex` a step at a time, so that
    // the first keystroke finds it made: reads the context's objects if
    // that is still to come, then makes the category's texts from where
    // the last step stopped, until `budgetMilliseconds` have passed. True
    // once the category is made (a query meanwhile makes the rest at once).
    bool prepareStep(int categoryIndex, qint64 budgetMilliseconds);

    // How many objects the last query tested: all of them after a new
    // query, the previous matches after an extended one.
    qsizetype lastQueryCandidateCount() const { return candidateCount_; }

signals:
    // The query that waited for the background preparation is answered:
    // by the index once its result is in (or, should the preparation have
    // failed, by the objects read on this thread).
    void waitingQueryAnswered();

private:
    static constexpr int kCategories = 3;

    struct Entry {
        // nullptr for a free slot.
        const KeyValueCoding* object = nullptr;
        // A text holds the separator itself: the predicate decides.
        std::array<bool, kCategories> irregular{};
        // Per category, for an irregular item only: the keys it holds in
        // equalityTexts_. Any other item's keys are read from its texts
        // (see equalityKeysOf()): nearly every item holds one (its number
        // in a series, nil or not), and a library has an entry per item.
        std::unique_ptr<std::array<QStringList, kCategories>> equality;

        const QStringList& equalityKeys(int category) const;
        void setEqualityKeys(int category, QStringList keys);
    };

    // A word as a group's texts hold it when it matches (see needleFor()),
    // in both forms of the texts.
    struct Needle {
        QString wide;
        // Latin-1; null when the word has a character beyond it, which no
        // narrow text holds.
        QByteArray narrow;
    };

    // A category's texts. Per slot and comparison group: the folded texts,
    // each after a separator, with a closing separator; empty without
    // texts. Texts read again go to the end of the buffer; the buffer is
    // made again in slot order once most of it is stale.
    //
    // Folded without case and accents, a library's texts are nearly all
    // Latin-1: they are kept a byte a character (`narrow`) until a text
    // beyond it comes, and from then on in UTF-16 (`wide`).
    struct Texts {
        struct Span {
            qsizetype begin = 0;
            qsizetype length = 0;
        };
        qsizetype groups = 0;
        bool isWide = false;
        std::vector<char> narrow;
        std::vector<char16_t> wide;
        std::vector<Span> spans;
        qsizetype stale = 0;

        qsizetype size() const { return qsizetype(isWide ? wide.size() : narrow.size()); }
        // A group's texts of a slot, separators and all.
        QString text(qsizetype slot, qsizetype group) const;
        // Whether a group's texts of a slot hold the needle.
        bool holds(qsizetype slot, qsizetype group, const Needle& needle) const;
        // Appends a separator, or a separator and a folded text.
        void appendSeparator();
        void append(QStringView folded);
        // Appends a separator and an ASCII text (UTF-8 bytes), in lower
        // case with `lower`; false, and nothing appended, for a text
        // beyond ASCII or holding the separator.
        bool appendAscii(const char* text, qsizetype size, bool lower);
        // Appends `other`'s characters after these.
        void appendCharacters(const Texts& other);
        void clearCharacters();
        void release(qsizetype slot);
        void compactIfMostlyStale();

    private:
        void widen();
    };

    // The slots of a list's objects (-1 for one not indexed), good while
    // the list shares its data with the one remembered and no slot was
    // given or freed since.
    struct ListSlots {
        QList<ManagedObject*> list;
        std::shared_ptr<const std::vector<int>> rowSlots;
        quint64 generation = 0;
    };
    enum ListRole { ListedObjects, ShownObjects };

    // Reads the context's objects if they have not been read yet.
    void readContextObjectsIfDeferred();

    // What is read of a run of items, in their order.
    struct PreparedItems {
        std::vector<ManagedObjectID> ids;
        // Per item: the context's object when the item was read along
        // with the context's read (see prepareInBackground()), otherwise
        // nullptr (looked up by its identifier once the result is in).
        std::vector<const ManagedObject*> objects;
        std::vector<bool> irregular;
        std::vector<QStringList> equalityKeys;
        Texts texts;
        // Appends `other`'s items after these.
        void append(PreparedItems&& other);
        // Appends the equality keys of the next item. Nearly every item's
        // are those of the item before (its number in a series, nil for
        // most): shared with them rather than held apart, so that reading
        // many items on a worker leaves no small block per item for
        // another thread to free, which stays resident in the worker's
        // arena.
        void appendEqualityKeys(QStringList keys);
    };
    // The background preparation: what the threads make, in the order of
    // the store's objects, and the items the GUI thread saw change since
    // it began (read again once the result is in).
    struct Preparation : PreparedItems {
        // The slots made from what was read, in the order of `ids`, but
        // for the objects of items read apart (the GUI thread's): made
        // here so that the GUI thread only fills them in.
        std::vector<Entry> entries;
        // The slots and equality texts of the objects read along.
        QHash<const KeyValueCoding*, int> objectSlots;
        QHash<QString, QSet<const KeyValueCoding*>> equalityTexts;
        int category = 0;
        std::thread thread;
        std::atomic_bool cancelled{false};
        std::atomic_bool finished{false};
        bool succeeded = false;
        QSet<ManagedObjectID> changed;

        // Reading along with the context's read in parts: None when not
        // asked for; Awaiting it; Reading while its threads read; Read
        // once they are done (`alongItems` holds what each part made);
        // Apart when it did not come (or failed): the items are read here.
        enum class Along { None, Awaiting, Reading, Read, Apart };
        std::mutex mutex;
        std::condition_variable alongChanged;
        Along along = Along::None;
        std::vector<PreparedItems> alongItems;
        std::shared_ptr<ManagedObjectContext::ReadInPartsObserver> observer;
        // Some of the items were read along.
        bool readAlong = false;
    };
    class ReadAlong;
    static void prepare(Preparation& preparation, PersistentStoreCoordinator* coordinator, const QString& entityName);
    // Reads the items of `ids` in parts on threads of their own; false on
    // a failure or when cancelled.
    static bool readItemsApart(Preparation& preparation, PersistentStoreCoordinator* coordinator,
                               ManagedObjectContext& context, const QList<ManagedObjectID>& ids,
                               PreparedItems& items);
    // Whether the category's texts are read from an object's own stored
    // attributes only, for each of `entities` (see ReadInPartsObserver).
    static bool readsOwnAttributesOnly(int category, const QList<const EntityDescription*>& entities);
    // Gives up waiting for the context's read: the thread reads apart.
    void stopReadingAlong();
    // Reads `ids` through `context` into `items`; false on a failure or
    // when cancelled.
    static bool prepareItems(ManagedObjectContext& context, const QList<ManagedObjectID>& ids, int category,
                             const std::atomic_bool& cancelled, PreparedItems& items);
    // Notes the items a change reads again once the preparation is in.
    void noteChangedDuringPreparation(const ObjectChanges& changes);
    // Waits for the preparation (if any) and takes its result in; a query
    // that waited for it is then made from the index.
    void finishPreparation();
    void stopPreparation();
    std::unique_ptr<Preparation> preparation_;
    bool lastPreparationReadAlong_ = false;

    // Appends `object`'s texts of `category` after `texts`'s characters
    // and points the spans of `slot` at them.
    // `reads` (one per thread and category, empty at first) lets a
    // stored text be read from the object's row without its value being
    // made.
    using TextReads = std::vector<KeyValueCoding::StoredRead>;
    static void appendTexts(const KeyValueCoding* object, int category, Texts& texts, qsizetype slot,
                            bool* irregular, QStringList* equalityKeys, TextReads* reads = nullptr);
    void objectsDidChange(const ObjectChanges& changes);
    // The indexed items (or with `indexedOnly` false, any items) whose
    // texts a change of `object` can change.
    QList<const ManagedObject*> itemsReadingFrom(const ManagedObject* object, bool indexedOnly = true) const;
    int slotOf(const KeyValueCoding* object) const { return slots_.value(object, -1); }
    void buildCategory(int category);
    void fillEntry(int slot, int category);
    // The keys a slot holds in equalityTexts_ of a built category.
    QStringList equalityKeysOf(int slot, int category) const;
    void forgetEqualityTexts(int slot, int category);
    bool slotMatches(int slot) const;
    void setMatch(int slot, bool match);
    // The slots of objects whose numbers equal the longer last word.
    QList<int> slotsJoiningExtendedQuery(int category, const QStringList& words) const;
    void refreshMatch(int slot);
    std::shared_ptr<const std::vector<int>> slotsOfList(const QList<ManagedObject*>& list, ListRole role) const;

    std::vector<Entry> entries_;
    QHash<const KeyValueCoding*, int> slots_;
    std::vector<int> freeSlots_;
    // Counts the slots given and freed.
    quint64 generation_ = 0;
    std::array<bool, kCategories> built_{};
    // Per category being made a step at a time: the first slot whose texts
    // are still to be made (every slot's once it is as large as entries_).
    std::array<size_t, kCategories> unbuiltFrom_{};
    void finishCategory(int category, const QElapsedTimer* timer = nullptr, qint64 budgetMilliseconds = 0);
    std::array<Texts, kCategories> texts_;
    std::array<TextReads, kCategories> reads_;
    // Per category: "group, folded text" of every equality comparison's
    // text, to the objects that hold it.
    std::array<QHash<QString, QSet<const KeyValueCoding*>>, kCategories> equalityTexts_;

    int category_ = 0;
    QString text_;
    QStringList words_;
    Predicate predicate_;
    QList<Predicate> wordPredicates_;
    // Per word, per group of the category: what a group's texts hold when
    // the word matches (the folded word, after a separator for a text's
    // beginning, between two for a whole text); an empty list when the
    // word is left to its predicate.
    QList<QList<Needle>> needles_;
    // The texts of the query's category answer it (the category's
    // comparisons are all of kinds the texts answer, and the texts are made).
    bool indexAnswers_ = false;
    bool queried_ = false;
    // The query (category_, text_, predicate_) came while the preparation
    // was still reading; nothing is made for it until the result is in.
    bool queryWaiting_ = false;
    // Per slot: whether its object matches the query.
    std::vector<quint8> matching_;
    qsizetype candidateCount_ = 0;

    mutable std::array<ListSlots, 2> lists_;
    // Per slot, for splitFilteredObjects: zero between calls.
    mutable std::vector<quint8> marks_;

    QPointer<ManagedObjectContext> context_;
    // The context's objects are still to be read: changes before then are
    // in what the reading finds.
    bool contextObjectsDeferred_ = false;
    QMetaObject::Connection connection_;
    QString entityName_;
};
