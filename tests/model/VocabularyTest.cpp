/*
 * Checks the shared holders that stand for attribute key paths: one holder per path, value types
 * and keys that agree with the model, readable names and sort directions, and the attribute menu
 * built from them. The item entity and the localization search path are set through static
 * functions and outlast a single test, so the fixtures that set them take them back in TearDown.
 * The list test decodes the marker format that groups and scopes the keys, and the menu tests
 * reduce their entries with `summarize` before comparing them.
 */
#include "HolderTestSupport.h"

#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "QUCoverImageManagedObject.h"
#include "QUMediumKeyPathHolder.h"
#include "TestSupport.h"

#include <QSet>
#include <thread>
#include <vector>

using namespace holdertest;
using Holder = QUAbstractAmazonAttributesHolderManagedObject;

namespace {

TEST(VocabularyHolders, OnePerKeyPathFromAnyThread)
{
    const QUMediumKeyPathHolder* title = QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->keyPath(), QStringLiteral("title"));
    // Joined at run time, so this string has its own character data. The lookup has to match by
    // content to return the same holder.
    QString same = QStringLiteral("ti");
    same += QStringLiteral("tle");
    EXPECT_EQ(QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(same), title);
    EXPECT_NE(QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(QStringLiteral("subtitle")), title);
    // A null string gives no holder, so callers with a possibly empty path must check the result.
    EXPECT_EQ(QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(QString()), nullptr);

    // Threads asking at once for new key paths all get the same holders.
    constexpr int threads = 8;
    // Sized before the threads start and never resized after, so each worker can append to its own
    // inner vector without a lock.
    std::vector<std::vector<const QUMediumKeyPathHolder*>> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while earlier workers are running;
        // `seen` is shared by reference.
        workers.emplace_back([&seen, t] {
            for (int i = 0; i < 200; ++i)
                seen[size_t(t)].push_back(
                    QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(QStringLiteral("threaded.key%1").arg(i)));
        });
    }
    // All workers must be joined before `seen` is read, and a joinable `std::thread` would
    // terminate the program when destroyed.
    for (std::thread& worker : workers)
        worker.join();
    // Compares pointers, not key paths: all 200 entries must be the same holders in the same order
    // as in the first thread's vector.
    for (int t = 1; t < threads; ++t)
        EXPECT_EQ(seen[size_t(t)], seen[0]);
}

// Lends the fixture's product entity to the holder class for the length of one test, so that value
// types can be looked up in a real model.
class VocabularyAgainstModel : public HolderFixture {
protected:
    void SetUp() override
    {
        HolderFixture::SetUp();
        QUMediumKeyPathHolder::setItemEntity(model->entityNamed(TestProductEntityName));
    }
    void TearDown() override
    {
        // Cleared before the base fixture tears down, so the static setting doesn't keep pointing
        // at an entity of a model that may be gone.
        QUMediumKeyPathHolder::setItemEntity(nullptr);
        HolderFixture::TearDown();
    }
};

TEST_F(VocabularyAgainstModel, ValueTypes)
{
    // A dotted path has the type of the attribute it ends at: `loan.dueDate` expects 7 like
    // `publishDate`, and `loan.borrower.name` expects 0 like `title`. The result is -1 for an
    // unknown key and also for `coverImage`, which names a relationship and no attribute.
    const std::pair<const char*, int> cases[] = {
        {"coverImage.allColorsCompositeString", 8},
        {"coverImage.commonColorsCompositeString", 8},
        {"coverImage.fancyColorsCompositeStringForSorting", 8},
        {"title", 0},
        {"asin", 0},
        {"deweyDecimal", 0},
        {"price", 0},
        {"genresCompositeString", 1},
        {"seriesSingularString", 0},
        {"locationSingularString", 0},
        {"type", 2},
        {"boxWidthInInches", 3},
        {"netRating", 6},
        {"rating", 6},
        {"pages", 4},
        {"minimumPlayers", 4},
        {"loan.daysOverdue", 4},
        {"rare", 5},
        {"publishDate", 7},
        {"loan.dueDate", 7},
        {"loan.borrower.name", 0},
        {"noSuchAttribute", -1},
        {"coverImage", -1},
        {"uuidString", 0},
    };
    for (const auto& [keyPath, type] : cases) {
        SCOPED_TRACE(keyPath);
        EXPECT_EQ(QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(QString::fromLatin1(keyPath))->valueType(),
                  type);
    }
}

TEST_F(VocabularyAgainstModel, EveryKeyPathNamesARealKey)
{
    // Keys of the library item that the catalogue holder lacks; they belong
    // to the item entity (and the loan), not to the holder.
    const QSet<QString> itemOnly = {"rating",
                                    "hasExperienced",
                                    "notes",
                                    "purchaseDate",
                                    "used",
                                    "isSigned",
                                    "rare",
                                    "privateCollection",
                                    "serialNumber",
                                    "key",
                                    "locationSingularString",
                                    "ownerSingularString",
                                    "associatedURL",
                                    "creationDate",
                                    "loan.borrower.name",
                                    "loan.dueDate",
                                    "loan.daysOverdue"};
    const EntityDescription* holderEntity = model->entityNamed(QUAbstractAmazonAttributesHolderEntityName);
    const EntityDescription* item = model->entityNamed(QStringLiteral("Medium"));
    const EntityDescription* cover = model->entityNamed(QUCoverImageEntityName);
    ASSERT_NE(holderEntity, nullptr);
    const QStringList derivedKeys = Holder::derivedKeys();
    const QSet<QString> derived(derivedKeys.cbegin(), derivedKeys.cend());
    // Relationships count as keys here because dotted paths are checked by their first part: for
    // `loan.dueDate` the key looked up is `loan`.
    const auto isKeyOf = [](const EntityDescription* entity, const QString& key) {
        return entity->attributeNamed(key) || entity->relationshipNamed(key) || entity->derivedGetter(key);
    };

    const QStringList keyPaths = QUMediumKeyPathHolder::interestingKeyPaths();
    ASSERT_FALSE(keyPaths.isEmpty());
    for (const QString& keyPath : keyPaths) {
        SCOPED_TRACE(keyPath.toStdString());
        if (keyPath.startsWith(QLatin1String("coverImage."))) {
            // The cover's own keys.
            ASSERT_NE(cover, nullptr);
            // Both halves of the path are checked: the holder must have the relationship, and the
            // cover entity must have the rest, so `coverImage.allColorsCompositeString` is looked
            // up there as `allColorsCompositeString`.
            EXPECT_TRUE(holderEntity->relationshipNamed(QStringLiteral("coverImage")));
            EXPECT_TRUE(isKeyOf(cover, keyPath.section(QLatin1Char('.'), 1)));
            continue;
        }
        if (itemOnly.contains(keyPath)) {
            // Keeps the `itemOnly` set honest: a key that the holder entity gains later fails here
            // until it's taken out of the set. A path without a dot is its own first section.
            EXPECT_FALSE(isKeyOf(holderEntity, keyPath.section(QLatin1Char('.'), 0, 0)));
            // The loan paths need the loan entity as well.
            if (item && (!keyPath.startsWith(QLatin1String("loan.")) || model->entityNamed(QStringLiteral("Loan")))) {
                // Reached only if the model has a `Medium` entity, and for loan paths a `Loan`
                // entity too; with a smaller model the item side goes unchecked.
                EXPECT_TRUE(isKeyOf(item, keyPath.section(QLatin1Char('.'), 0, 0)));
            }
            continue;
        }
        EXPECT_TRUE(holderEntity->attributeNamed(keyPath) || derived.contains(keyPath));
        // Every holder key sorts: through its own key or the plain value.
        auto* object = product({{QStringLiteral("title"), QStringLiteral("The Wall")}});
        // Only three keys answer under the sorting suffix, and all others must give an invalid
        // value. The product has just a title set, so `seriesSingularString` and `countryCode`
        // must answer without a value of their own having been given.
        EXPECT_EQ(object->valueForKey(keyPath + QUMediaForSortingAttributeKeySuffix).isValid(),
                  keyPath == QLatin1String("title") || keyPath == QLatin1String("seriesSingularString")
                      || keyPath == QLatin1String("countryCode"));
    }
}

TEST(VocabularyList, GroupsAndTypeScopes)
{
    const QStringList& list = QUMediumKeyPathHolder::interestingAttributeKeysSeparatedByMarkers();
    // Comparing addresses shows that each call returns the same list object, so a reference to it
    // can be kept.
    EXPECT_EQ(&list, &QUMediumKeyPathHolder::interestingAttributeKeysSeparatedByMarkers());
    ASSERT_GE(list.size(), 2);
    // A type marker is followed by the type's name, and an empty name means the keys after it
    // apply to all types.
    EXPECT_EQ(list.at(0), QUAttributeListSingleTypeOnlyMarker);
    EXPECT_EQ(list.at(1), QString());
    EXPECT_EQ(list.at(2), QStringLiteral("title"));
    EXPECT_EQ(list.last(), QStringLiteral("asin"));

    // Walk the list as the attribute menu does: which type scopes each key.
    QStringList types;
    QStringList titles;
    QHash<QString, QStringList> scopesOfKey;
    QString current;
    // Each marker takes the next element as its argument, hence the extra `++i`. The opening
    // marker, "" and `title` set `current` to "" and then record `title` under it. A separator
    // adds a title but leaves the type scope as it was.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i) == QUAttributeListSeparatorMarker) {
            titles.append(list.at(++i));
        } else if (list.at(i) == QUAttributeListSingleTypeOnlyMarker) {
            current = list.at(++i);
            types.append(current);
        } else {
            scopesOfKey[list.at(i)].append(current);
        }
    }
    // The scope goes back to "" after the last type, so the keys that follow, such as `asin`,
    // apply to all types again.
    EXPECT_EQ(types, (QStringList{"", "Book", "Movie", "Music", "VideoGame", "Software", ""}));
    // Group titles read as English, never as their table keys.
    EXPECT_EQ(titles,
              (QStringList{"More Details", "Collecting", "Loan and Location", "Physical Attributes", "Cataloging"}));
    for (const char* key :
         {"secondary stuff", "collecting", "where", "physical attributes", "creation", "other types"}) {
        SCOPED_TRACE(key);
        // `lookup` returns an optional, so a missing entry can be told apart from an entry whose
        // text equals its key.
        const std::optional<QString> title = LocalizedStrings::lookup(QString::fromLatin1(key));
        ASSERT_TRUE(title.has_value());
        EXPECT_NE(*title, QString::fromLatin1(key));
    }
    EXPECT_EQ(scopesOfKey.value("pages"), QStringList{"Book"});
    // A key that serves several types is listed once under each, so it has one scope per listing,
    // in list order.
    EXPECT_EQ(scopesOfKey.value("minutes"), (QStringList{"Movie", "Music"}));
    EXPECT_EQ(scopesOfKey.value("platformsCompositeString"), (QStringList{"VideoGame", "Software"}));
    EXPECT_EQ(scopesOfKey.value("countryCode"), QStringList{""});
    EXPECT_EQ(scopesOfKey.value("loan.borrower.name"), QStringList{""});
    EXPECT_EQ(scopesOfKey.value("asin"), QStringList{""});
}

// Adds the test's own string tables for each test. TearDown must remove the very same path, or the
// entries would stay visible to later tests.
class VocabularyNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        LocalizedStrings::addSearchPath(testsupport::dataPath(QStringLiteral("model/vocabulary")));
    }
    void TearDown() override
    {
        LocalizedStrings::removeSearchPath(testsupport::dataPath(QStringLiteral("model/vocabulary")));
    }
};

TEST_F(VocabularyNames, SingularPluralAndMixedSelection)
{
    struct Case {
        const char* key;
        const char* singular;
        const char* plural;
        const char* multiple;
    };
    // Without table entries, the plural is the singular plus "s", and the mixed selection is
    // "different " plus the plural: "Title" gives "Titles" and "different Titles". The lower-case
    // "different prices" can therefore only come from the table.
    const Case cases[] = {
        {"testTitleKey", "Title", "Titles", "different Titles"},
        // Already plural: no second "s", for the plural nor the mixed
        // selection.
        {"testThingsKey", "Things", "Things", "different Things"},
        {"testSeriesKey", "Series", "Series", "different Series"},
        // An empty plural entry falls back to the singular; a table entry
        // for the mixed selection wins.
        {"testPriceKey", "Price", "Prices", "different prices"},
        // No entries at all: the key itself.
        {"noEntryKey", "noEntryKey", "noEntryKeys", "different noEntryKeys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(QUMediumKeyPathHolder::humanReadableNameForKey(key), QString::fromLatin1(c.singular));
        EXPECT_EQ(QUMediumKeyPathHolder::humanReadablePluralNameForKey(key), QString::fromLatin1(c.plural));
        EXPECT_EQ(QUMediumKeyPathHolder::humanReadableMultipleValuesStringForKey(key), QString::fromLatin1(c.multiple));
    }
}

TEST_F(VocabularyNames, SortDirectionsByValueType)
{
    struct Case {
        const char* keyPath;
        const char* ascending;
        const char* descending;
    };
    // The value type alone doesn't decide the wording: `price` has type 0 like `title` in the
    // value type test, yet reads "low to high". An unknown key falls back to "a to z".
    const Case cases[] = {
        {"title", "a to z", "z to a"},
        {"price", "low to high", "high to low"},
        {"currentValue", "low to high", "high to low"},
        {"genresCompositeString", "a to z", "z to a"},
        {"type", "a to z", "z to a"},
        {"boxWidthInInches", "0 to 9", "9 to 0"},
        {"pages", "0 to 9", "9 to 0"},
        {"netRating", "1 to 5", "5 to 1"},
        {"publishDate", "past to now", "now to past"},
        {"coverImage.allColorsCompositeString", "darkest to lightest", "lightest to darkest"},
        {"noSuchAttribute", "a to z", "z to a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyPath);
        const QString keyPath = QString::fromLatin1(c.keyPath);
        EXPECT_EQ(QUMediumKeyPathHolder::humanReadableNameOfSortDirectionForKeyPath(keyPath, true),
                  QString::fromLatin1(c.ascending));
        EXPECT_EQ(QUMediumKeyPathHolder::humanReadableNameOfSortDirectionForKeyPath(keyPath, false),
                  QString::fromLatin1(c.descending));
    }
}

}  // namespace

namespace {

using Entry = QUMediumKeyPathHolder::MenuEntry;

// Flat view of a menu. `keys` keeps menu order and duplicates, so a test can count how often an
// attribute is listed; `ticked` holds those of them that are switched on.
struct MenuSummary {
    QStringList titles;
    QStringList keys;
    QStringList ticked;
    // Starts as true and is only ever and-ed with further checks, so one bad entry makes it false
    // for good. An empty menu counts as well formed.
    bool wellFormed = true;
};

MenuSummary summarize(const QList<Entry>& entries)
{
    MenuSummary summary;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries.at(i);
        switch (entry.kind) {
        // The bounds check comes first in the condition, so a separator in last place makes the
        // menu malformed instead of reading past the end.
        case Entry::Kind::Separator:
            // Every separator opens a group with its title.
            summary.wellFormed &= i + 1 < entries.size() && entries.at(i + 1).kind == Entry::Kind::Title;
            break;
        case Entry::Kind::Title:
            summary.titles.append(entry.title);
            break;
        case Entry::Kind::Attribute:
            summary.keys.append(entry.holder->keyPath());
            // Attributes are indented one level below their title and carry the same name that the
            // holder class gives for the key.
            summary.wellFormed &= entry.indentationLevel == 1
                && entry.title == QUMediumKeyPathHolder::humanReadableNameForKey(entry.holder->keyPath());
            if (entry.isOn)
                summary.ticked.append(entry.holder->keyPath());
            break;
        }
    }
    return summary;
}

TEST(VocabularyMenu, BooksOnlyWithASelectionFromAnotherType)
{
    const MenuSummary menu = summarize(QUMediumKeyPathHolder::mediumAttributesMenuEntries(
        {QStringLiteral("title"), QStringLiteral("actorsCompositeString")}, QSet<QString>{QStringLiteral("Book")}));
    EXPECT_TRUE(menu.wellFormed);
    // Five group titles for all types, one for Book and one for "other types" make seven. Book is
    // at index 2, after two of the group titles.
    ASSERT_EQ(menu.titles.size(), 7);
    EXPECT_EQ(menu.titles.at(2),
              LocalizedStrings::localizedString(QStringLiteral("Book"), QStringLiteral("Book"),
                                                QStringLiteral("humanReadablePluralNamesForMediaEntityNames")));
    EXPECT_EQ(menu.titles.last(), LocalizedStrings::localizedString(QStringLiteral("other types")));
    EXPECT_EQ(menu.titles.last(), QStringLiteral("Other Types"));
    EXPECT_TRUE(menu.keys.contains(QStringLiteral("pages")));
    EXPECT_TRUE(menu.keys.contains(QStringLiteral("illustratorsCompositeString")));
    EXPECT_TRUE(menu.keys.contains(QStringLiteral("loan.dueDate")));
    EXPECT_TRUE(menu.keys.contains(QStringLiteral("asin")));
    // `minutes` belongs to movies and music, `platformsCompositeString` to video games and
    // software; neither is selected, so a menu for books leaves them out.
    for (const char* other : {"minutes", "platformsCompositeString", "serialNumber", "tracksCompositeString"})
        EXPECT_FALSE(menu.keys.contains(QString::fromLatin1(other))) << other;
    // The selected movie key comes last, under "other types", ticked.
    EXPECT_EQ(menu.keys.last(), QStringLiteral("actorsCompositeString"));
    // A selected key from a type that isn't shown is added once, so the user can still see it and
    // switch it off.
    EXPECT_EQ(menu.keys.count(QStringLiteral("actorsCompositeString")), 1);
    EXPECT_EQ(menu.ticked, (QStringList{"title", "actorsCompositeString"}));
}

TEST(VocabularyMenu, WithoutItemsEveryTypeIsShown)
{
    // `std::nullopt` means that no types are given and all are shown, unlike the empty set below.
    // The ten titles are five types and five groups, and `actorsCompositeString` now has a place
    // of its own, so "other types" isn't needed.
    const MenuSummary menu = summarize(
        QUMediumKeyPathHolder::mediumAttributesMenuEntries({QStringLiteral("actorsCompositeString")}, std::nullopt));
    EXPECT_TRUE(menu.wellFormed);
    EXPECT_EQ(menu.titles.size(), 10);
    EXPECT_FALSE(menu.titles.contains(LocalizedStrings::localizedString(QStringLiteral("other types"))));
    EXPECT_EQ(menu.keys.count(QStringLiteral("actorsCompositeString")), 1);
    EXPECT_EQ(menu.keys.count(QStringLiteral("minutes")), 2) << "in the movie and in the music group";
    EXPECT_EQ(menu.ticked, QStringList{"actorsCompositeString"});

    // An empty set leaves out every type's group, so only the five groups for all types remain.
    // With nothing selected there is no "other types" group either.
    const MenuSummary none = summarize(QUMediumKeyPathHolder::mediumAttributesMenuEntries({}, QSet<QString>{}));
    EXPECT_EQ(none.titles.size(), 5) << "the groups for all types only";
    EXPECT_FALSE(none.keys.contains(QStringLiteral("pages")));
}

}  // namespace
