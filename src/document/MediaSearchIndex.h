#pragma once

#include "ManagedObjectContext.h"
#include "Predicate.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>

class KeyValueCoding;
class ManagedObject;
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
    // answer for it.
    bool answers(const Predicate& filter) const { return filter == predicate_; }

    // The indexed objects that match the query, kept current as they change.
    const QSet<const KeyValueCoding*>& matchingObjects() const { return matching_; }
    // Whether an object matches: the index's answer for an indexed one,
    // the predicate's for any other.
    bool matches(const KeyValueCoding* object) const;
    // `objects` that match, in their order.
    QList<ManagedObject*> filteredObjects(const QList<ManagedObject*>& objects) const;
    // How many objects the last query tested: all of them after a new
    // query, the previous matches after an extended one.
    qsizetype lastQueryCandidateCount() const { return candidateCount_; }

private:
    static constexpr int kCategories = 3;

    struct Entry {
        // Per category, per comparison group: the folded texts, each after
        // a separator, with a closing separator; empty without texts.
        std::array<QStringList, kCategories> texts;
        // A text holds the separator itself: the predicate decides.
        std::array<bool, kCategories> irregular{};
        // Per category: the keys this object holds in equalityTexts_.
        std::array<QStringList, kCategories> equalityKeys;
    };

    // Reads the context's objects if they have not been read yet.
    void readContextObjectsIfDeferred();
    void objectsDidChange(const ObjectChanges& changes);
    // The indexed items whose texts a change of `object` can change.
    QList<const ManagedObject*> itemsReadingFrom(const ManagedObject* object) const;
    void buildCategory(int category);
    void fillEntry(const KeyValueCoding* object, Entry& entry, int category);
    void forgetEqualityTexts(const KeyValueCoding* object, Entry& entry, int category);
    bool entryMatches(const KeyValueCoding* object, const Entry& entry) const;
    QSet<const KeyValueCoding*> candidatesForExtendedQuery(int category, const QStringList& words) const;
    void refreshMatch(const KeyValueCoding* object);

    QHash<const KeyValueCoding*, Entry> entries_;
    std::array<bool, kCategories> built_{};
    // Per category: "group, folded text" of every equality comparison's
    // text, to the objects that hold it.
    std::array<QHash<QString, QSet<const KeyValueCoding*>>, kCategories> equalityTexts_;

    int category_ = 0;
    QString text_;
    QStringList words_;
    Predicate predicate_;
    QList<Predicate> wordPredicates_;
    // Per word, per group of the category: the folded word; an empty list
    // when the word is left to its predicate.
    QList<QStringList> foldedWords_;
    bool queried_ = false;
    QSet<const KeyValueCoding*> matching_;
    qsizetype candidateCount_ = 0;

    QPointer<ManagedObjectContext> context_;
    // The context's objects are still to be read: changes before then are
    // in what the reading finds.
    bool contextObjectsDeferred_ = false;
    QMetaObject::Connection connection_;
    QString entityName_;
};
