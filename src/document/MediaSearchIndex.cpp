#include "MediaSearchIndex.h"

#include "AttributeDescription.h"
#include "DocumentLogging.h"
#include "EntityDescription.h"
#include "Error.h"
#include "FetchRequest.h"
#include "KeyValueCoding.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ObjectChanges.h"
#include "QUTargetForMediaSearchField.h"
#include "RelationshipDescription.h"
#include "ValueComparison.h"

#include <optional>

namespace {

using Op = Predicate::Operator;

// Stands before every text of a group, and after the last: a word found
// right after it begins a text, one found between two of them is a whole
// text. A text or a word that holds it is left to the predicate.
const QChar kSeparator(u'\0');

// The comparisons of one category that fold alike and compare alike.
struct Group {
    Op op;
    int options;
    QList<Expression> leftExpressions;
};

struct Plan {
    bool indexable = true;
    QList<Group> groups;
};

const QList<Plan>& plans()
{
    static const QList<Plan> all = [] {
        QList<Plan> result;
        for (const auto& category : QUTargetForMediaSearchField::searchCategoryDictionaries()) {
            Plan plan;
            for (const Predicate& predicate : category.attributePredicates) {
                const Op op = predicate.operatorType();
                const bool supported = predicate.kind() == Predicate::Kind::Comparison
                    && predicate.modifier() == Predicate::Modifier::Direct
                    && predicate.rightExpression().type() == Expression::Type::Variable
                    && (op == Op::Contains || op == Op::BeginsWith || op == Op::EqualTo);
                if (!supported) {
                    plan.indexable = false;
                    continue;
                }
                const int options =
                    predicate.options() & (Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
                auto group = std::find_if(plan.groups.begin(), plan.groups.end(),
                                          [&](const Group& g) { return g.op == op && g.options == options; });
                if (group == plan.groups.end())
                    group = plan.groups.insert(plan.groups.end(), Group{op, options, {}});
                group->leftExpressions.append(predicate.leftExpression());
            }
            result.append(plan);
        }
        return result;
    }();
    return all;
}

const Plan* planOf(int category)
{
    return category >= 0 && category < plans().size() ? &plans().at(category) : nullptr;
}

// The text a comparison reads from one value: string operators read text
// and numbers' text, equality only text (a number's text is asked for with
// the stringValue function). Anything else compares false with a word.
std::optional<QString> comparedText(const QVariant& value, Op op)
{
    switch (ValueComparison::kindOf(value)) {
    case ValueComparison::Kind::String:
        return value.toString();
    case ValueComparison::Kind::Number:
        if (op != Op::EqualTo)
            return ValueComparison::numberString(value);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

QString equalityKey(qsizetype group, const QString& foldedText)
{
    return QChar(char16_t(group + 1)) + foldedText;
}

bool groupMatches(const Group& group, const QString& texts, const QString& foldedWord)
{
    if (texts.isEmpty())
        return false;
    switch (group.op) {
    case Op::Contains:
        return texts.contains(foldedWord);
    case Op::BeginsWith:
        return texts.contains(kSeparator + foldedWord);
    case Op::EqualTo:
        return texts.contains(kSeparator + foldedWord + kSeparator);
    default:
        return false;
    }
}

}  // namespace

MediaSearchIndex::MediaSearchIndex(QObject* parent) : QObject(parent) { }

MediaSearchIndex::~MediaSearchIndex() = default;

void MediaSearchIndex::setManagedObjectContext(ManagedObjectContext* context, const QString& entityName)
{
    QObject::disconnect(connection_);
    removeAllObjects();
    context_ = context;
    entityName_ = entityName;
    contextObjectsDeferred_ = context != nullptr;
    if (!context)
        return;
    connection_ = connect(context, &ManagedObjectContext::objectsDidChange, this, &MediaSearchIndex::objectsDidChange);
}

void MediaSearchIndex::readContextObjectsIfDeferred()
{
    if (!contextObjectsDeferred_)
        return;
    contextObjectsDeferred_ = false;
    if (!context_)
        return;
    Error error;
    const QList<ManagedObject*> objects = context_->executeFetchRequest(FetchRequest(entityName_), &error);
    if (error)
        qCWarning(lcDocument) << "search index could not read the items:" << error.toString();
    entries_.reserve(objects.size());
    for (ManagedObject* object : objects)
        insertObject(object);
}

bool MediaSearchIndex::containsObject(const KeyValueCoding* object)
{
    readContextObjectsIfDeferred();
    return entries_.contains(object);
}

qsizetype MediaSearchIndex::count()
{
    readContextObjectsIfDeferred();
    return entries_.size();
}

namespace {

// The keys of the items that the categories read: the key paths' first
// keys ("userSynopsis" of "userSynopsis.string", "pages" of its function).
const QSet<QString>& textKeys()
{
    static const QSet<QString> keys = [] {
        QSet<QString> result;
        for (const auto& category : QUTargetForMediaSearchField::searchCategoryDictionaries()) {
            for (const Predicate& predicate : category.attributePredicates) {
                Expression left = predicate.leftExpression();
                while (left.type() == Expression::Type::Function)
                    left = left.operand();
                result.insert(left.keyPath().section(QLatin1Char('.'), 0, 0));
            }
        }
        return result;
    }();
    return keys;
}

QList<const ManagedObject*> objectsAlong(const ManagedObject* from, const RelationshipDescription* step)
{
    QList<const ManagedObject*> objects;
    const QVariant value = from->valueForKey(step->name());
    const QVariantList elements = ValueComparison::isList(value) ? ValueComparison::toList(value) : QVariantList{value};
    for (const QVariant& element : elements) {
        if (const auto* object = dynamic_cast<const ManagedObject*>(KeyValueCoding::objectFromVariant(element)))
            objects.append(object);
    }
    return objects;
}

}  // namespace

QList<const ManagedObject*> MediaSearchIndex::itemsReadingFrom(const ManagedObject* object) const
{
    // Texts of an item may live in objects it points to: its own synopsis
    // and review and its cover ("userSynopsis.string"), or the catalogue's
    // synopses behind a derived key (primaryDescriptionString). Only those
    // ways lead back to items; a shelf's change reads no item again.
    QList<const ManagedObject*> items;
    const EntityDescription* entity = object->entity();
    if (!entity)
        return items;
    const auto take = [&](const QList<const ManagedObject*>& found) {
        for (const ManagedObject* item : found) {
            if (entries_.contains(item) && !items.contains(item))
                items.append(item);
        }
    };
    for (const RelationshipDescription* relationship : entity->relationships()) {
        const RelationshipDescription* inverse = relationship->inverseRelationship();
        if (inverse && !inverse->isToMany() && textKeys().contains(inverse->name()))
            take(objectsAlong(object, relationship));
    }
    QStringList keys;
    for (const AttributeDescription* attribute : entity->attributes())
        keys.append(attribute->name());
    for (const RelationshipDescription* relationship : entity->relationships())
        keys.append(relationship->name());
    for (const QString& key : std::as_const(keys)) {
        for (const EntityDescription::Dependent& dependent : entity->dependentsOfKey(key)) {
            if (!textKeys().contains(dependent.dependentKey))
                continue;
            QList<const ManagedObject*> targets{object};
            for (const RelationshipDescription* step : dependent.reversePath) {
                QList<const ManagedObject*> next;
                for (const ManagedObject* target : std::as_const(targets)) {
                    if (target->isKindOfEntity(step->entity()->name()))
                        next += objectsAlong(target, step);
                }
                targets = next;
            }
            take(targets);
        }
    }
    return items;
}

void MediaSearchIndex::objectsDidChange(const ObjectChanges& changes)
{
    if (contextObjectsDeferred_)
        return;
    QList<const ManagedObject*> owners;
    QSet<const KeyValueCoding*> deleted;
    for (ManagedObject* object : changes.deleted) {
        deleted.insert(object);
        if (entries_.contains(object))
            removeObject(object);
        else
            owners += itemsReadingFrom(object);
    }
    for (const QList<ManagedObject*>* list : {&changes.inserted, &changes.updated}) {
        for (ManagedObject* object : *list) {
            if (entries_.contains(object) || object->isKindOfEntity(entityName_))
                updateObject(object);
            else
                owners += itemsReadingFrom(object);
        }
    }
    QSet<const KeyValueCoding*> read;
    for (const ManagedObject* owner : std::as_const(owners)) {
        if (!deleted.contains(owner) && !read.contains(owner)) {
            read.insert(owner);
            updateObject(owner);
        }
    }
}

void MediaSearchIndex::insertObject(const KeyValueCoding* object)
{
    if (!object)
        return;
    if (entries_.contains(object)) {
        updateObject(object);
        return;
    }
    Entry& entry = entries_[object];
    for (int category = 0; category < kCategories; ++category) {
        if (built_[category])
            fillEntry(object, entry, category);
    }
    refreshMatch(object);
}

void MediaSearchIndex::updateObject(const KeyValueCoding* object)
{
    const auto found = entries_.find(object);
    if (found == entries_.end()) {
        insertObject(object);
        return;
    }
    for (int category = 0; category < kCategories; ++category) {
        if (!built_[category])
            continue;
        forgetEqualityTexts(object, *found, category);
        fillEntry(object, *found, category);
    }
    refreshMatch(object);
}

void MediaSearchIndex::removeObject(const KeyValueCoding* object)
{
    const auto found = entries_.find(object);
    if (found == entries_.end())
        return;
    for (int category = 0; category < kCategories; ++category)
        forgetEqualityTexts(object, *found, category);
    entries_.erase(found);
    matching_.remove(object);
}

void MediaSearchIndex::removeAllObjects()
{
    entries_.clear();
    for (auto& texts : equalityTexts_)
        texts.clear();
    matching_.clear();
}

void MediaSearchIndex::buildCategory(int category)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        fillEntry(it.key(), it.value(), category);
    built_[category] = true;
}

void MediaSearchIndex::fillEntry(const KeyValueCoding* object, Entry& entry, int category)
{
    const Plan* plan = planOf(category);
    QStringList& texts = entry.texts[category];
    texts.clear();
    entry.irregular[category] = false;
    if (!plan)
        return;
    for (qsizetype g = 0; g < plan->groups.size(); ++g) {
        const Group& group = plan->groups.at(g);
        QString joined;
        for (const Expression& left : group.leftExpressions) {
            // A to-many path gives a list: any of its elements may match.
            const QVariant value = left.evaluate(object);
            const QVariantList elements =
                ValueComparison::isList(value) ? ValueComparison::toList(value) : QVariantList{value};
            for (const QVariant& element : elements) {
                const std::optional<QString> text = comparedText(element, group.op);
                if (!text)
                    continue;
                const QString folded = ValueComparison::fold(*text, group.options);
                if (folded.contains(kSeparator))
                    entry.irregular[category] = true;
                joined += kSeparator + folded;
                if (group.op == Op::EqualTo) {
                    const QString key = equalityKey(g, folded);
                    equalityTexts_[category][key].insert(object);
                    entry.equalityKeys[category].append(key);
                }
            }
        }
        if (!joined.isEmpty())
            joined += kSeparator;
        texts.append(joined);
    }
}

void MediaSearchIndex::forgetEqualityTexts(const KeyValueCoding* object, Entry& entry, int category)
{
    auto& texts = equalityTexts_[category];
    for (const QString& key : std::as_const(entry.equalityKeys[category])) {
        const auto found = texts.find(key);
        if (found == texts.end())
            continue;
        found->remove(object);
        if (found->isEmpty())
            texts.erase(found);
    }
    entry.equalityKeys[category].clear();
}

bool MediaSearchIndex::entryMatches(const KeyValueCoding* object, const Entry& entry) const
{
    if (words_.isEmpty())
        return true;
    const Plan* plan = planOf(category_);
    if (!plan || !plan->indexable || !built_[category_] || entry.irregular[category_])
        return predicate_.evaluate(object);
    const QStringList& texts = entry.texts[category_];
    for (qsizetype w = 0; w < words_.size(); ++w) {
        const QStringList& folded = foldedWords_.at(w);
        if (folded.isEmpty()) {
            if (!wordPredicates_.at(w).evaluate(object))
                return false;
            continue;
        }
        bool any = false;
        for (qsizetype g = 0; g < plan->groups.size() && !any; ++g)
            any = groupMatches(plan->groups.at(g), texts.at(g), folded.at(g));
        if (!any)
            return false;
    }
    return true;
}

QSet<const KeyValueCoding*> MediaSearchIndex::candidatesForExtendedQuery(int category, const QStringList& words) const
{
    QSet<const KeyValueCoding*> candidates = matching_;
    const qsizetype last = words_.size() - 1;
    if (words.at(last) == words_.at(last))
        return candidates;
    // A longer word found in a text was found there before; a whole text
    // equal to the longer word was not, so those objects join the test.
    const Plan* plan = planOf(category);
    for (qsizetype g = 0; g < plan->groups.size(); ++g) {
        const Group& group = plan->groups.at(g);
        if (group.op != Op::EqualTo)
            continue;
        const auto found =
            equalityTexts_[category].constFind(equalityKey(g, ValueComparison::fold(words.at(last), group.options)));
        if (found != equalityTexts_[category].cend())
            candidates.unite(*found);
    }
    return candidates;
}

void MediaSearchIndex::setQuery(int categoryIndex, const QString& text)
{
    readContextObjectsIfDeferred();
    const QStringList words = QUTargetForMediaSearchField::searchWords(text);
    const Plan* plan = planOf(categoryIndex);

    // The new words extend the previous ones: the same words, the last one
    // longer (also once folded), maybe more words after it.
    bool extends = queried_ && plan && plan->indexable && categoryIndex == category_ && built_[categoryIndex]
        && !words_.isEmpty() && words.size() >= words_.size();
    const qsizetype last = words_.size() - 1;
    for (qsizetype i = 0; extends && i < last; ++i)
        extends = words.at(i) == words_.at(i);
    if (extends && words.at(last) != words_.at(last)) {
        for (const Group& group : plan->groups) {
            if (group.op == Op::EqualTo)
                continue;
            if (!ValueComparison::fold(words.at(last), group.options)
                     .startsWith(ValueComparison::fold(words_.at(last), group.options))) {
                extends = false;
                break;
            }
        }
    }
    QSet<const KeyValueCoding*> candidates;
    if (extends)
        candidates = candidatesForExtendedQuery(categoryIndex, words);

    queried_ = true;
    category_ = categoryIndex;
    text_ = text;
    words_ = words;
    predicate_ = QUTargetForMediaSearchField::predicateForSearchString(text, categoryIndex);
    wordPredicates_.clear();
    if (words_.size() == 1)
        wordPredicates_.append(predicate_);
    else if (words_.size() > 1)
        wordPredicates_ = predicate_.subpredicates();
    foldedWords_.clear();
    for (const QString& word : std::as_const(words_)) {
        QStringList folded;
        if (plan) {
            for (const Group& group : plan->groups) {
                const QString f = ValueComparison::fold(word, group.options);
                // An empty folded word (marks only) or one holding the
                // separator is left to the predicate.
                if (f.isEmpty() || f.contains(kSeparator)) {
                    folded.clear();
                    break;
                }
                folded.append(f);
            }
        }
        foldedWords_.append(folded);
    }

    if (!plan || words_.isEmpty()) {
        // The null predicate: everything matches.
        matching_.clear();
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
            matching_.insert(it.key());
        candidateCount_ = 0;
        return;
    }
    if (plan->indexable && !built_[categoryIndex])
        buildCategory(categoryIndex);

    matching_.clear();
    if (extends) {
        candidateCount_ = candidates.size();
        for (const KeyValueCoding* object : std::as_const(candidates)) {
            const auto found = entries_.constFind(object);
            if (found != entries_.cend() && entryMatches(object, *found))
                matching_.insert(object);
        }
        return;
    }
    candidateCount_ = entries_.size();
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        if (entryMatches(it.key(), it.value()))
            matching_.insert(it.key());
    }
}

void MediaSearchIndex::refreshMatch(const KeyValueCoding* object)
{
    if (!queried_)
        return;
    const auto found = entries_.constFind(object);
    if (found != entries_.cend() && entryMatches(object, *found))
        matching_.insert(object);
    else
        matching_.remove(object);
}

bool MediaSearchIndex::matches(const KeyValueCoding* object) const
{
    if (queried_ && entries_.contains(object))
        return matching_.contains(object);
    return predicate_.evaluate(object);
}

QList<ManagedObject*> MediaSearchIndex::filteredObjects(const QList<ManagedObject*>& objects) const
{
    QList<ManagedObject*> result;
    for (ManagedObject* object : objects) {
        if (matches(object))
            result.append(object);
    }
    return result;
}
