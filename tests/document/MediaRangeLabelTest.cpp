/*
 * Tests the short labels that name a run of sorted items, such as "A – B". The first test gives
 * plain strings to the range function, the second checks which key paths allow their labels to be
 * cut, and the third puts both together on items of a real library. The labels are taken in the
 * order given, so each test lists its items already sorted.
 */
#include "MediaRangeLabel.h"
#include "QUMediumKeyPathHolder.h"
#include "ScriptingTestLibrary.h"

#include <gtest/gtest.h>

namespace {

// Adapts a list of strings to labelForRange(), which asks for labels by index. QList::at() needs a
// valid index, so a range outside the list has to be turned down before the callback is used.
QString labelOf(const QStringList& labels, qsizetype location, qsizetype length, bool shortens)
{
    return MediaRangeLabel::labelForRange(
        location, length, labels.size(), [&](qsizetype index) { return labels.at(index); }, shortens);
}

TEST(MediaRangeLabelTest, RunsOfSortedLabels)
{
    struct Case {
        const char* what;
        QStringList labels;
        qsizetype location;
        qsizetype length;
        bool shortens;
        const char* label;
    };
    const QStringList fruit = {"Apple", "Banana", "Cherry", "Date"};
    // In the rows that are cut, an end keeps one letter, or two when the item just outside the
    // range on that side begins with the same letter: "Bread" after "Banana" gives "Br", "Cherry"
    // before "Chive" gives "Ch". If the first end already begins with the shortened last one, as
    // "Ba" does with "B", it stands alone. An empty label is shown as a pair of quotes, while a
    // range that is empty or does not fit gives no label.
    const Case cases[] = {
        {"first letters", fruit, 1, 2, true, "B \u2013 C"},
        {"from the start", fruit, 0, 2, true, "A \u2013 B"},
        {"to the end", fruit, 2, 2, true, "C \u2013 D"},
        {"one item", fruit, 1, 1, true, "B"},
        {"the first end shares its letter with the item before",
         {"Apple", "Banana", "Bread", "Cherry"},
         2,
         2,
         true,
         "Br \u2013 C"},
        {"the last end shares its letter with the item after",
         {"Apple", "Banana", "Cherry", "Chive"},
         1,
         2,
         true,
         "B \u2013 Ch"},
        {"case and accents do not tell letters apart",
         {"apple", "\u00C9clair", "eel", "Fig"},
         2,
         2,
         true,
         "ee \u2013 F"},
        {"the first end begins with the shortened last", {"Bacon", "Bagel", "B.C."}, 1, 2, true, "Ba"},
        {"punctuation ends the cut", {"A Tale", "Bob"}, 0, 2, true, "A \u2013 B"},
        {"a leading quote stays alone", {"'Salem", "Zed"}, 0, 2, true, "' \u2013 Z"},
        {"an empty end", {"", "Banana", "Cherry"}, 0, 2, true, "\u201C\u201D \u2013 B"},
        // The last end keeps a letter even when the first end has none.
        {"an empty first end before the last item", {"", "Banana"}, 0, 2, true, "\u201C\u201D \u2013 B"},
        {"both ends empty", {"", "", "Cherry"}, 0, 2, true, "\u201C\u201D"},
        {"labels that are not cut", {"$1.00", "$2.50", "$3.00"}, 0, 2, false, "$1.00 \u2013 $2.50"},
        {"equal full labels", {"\u2605\u2605", "\u2605\u2605", "\u2605"}, 0, 2, false, "\u2605\u2605"},
        {"an empty full label", {"", "x"}, 0, 2, false, "\u201C\u201D \u2013 x"},
        {"no items", fruit, 0, 0, true, ""},
        {"past the end", fruit, 4, 1, true, ""},
        {"longer than the items", fruit, 3, 2, true, ""},
        {"before the start", fruit, -1, 2, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(labelOf(c.labels, c.location, c.length, c.shortens), QString::fromUtf8(c.label));
    }
}

TEST(MediaRangeLabelTest, TextAndListsAreCutOtherValuesAreNot)
{
    struct Case {
        const char* keyPath;
        bool shortens;
    };
    // Amounts, dates, page counts and ratings are shown in full, since their first character alone
    // would tell a reader next to nothing.
    const Case cases[] = {
        {"title", true},         {"creatorsCompositeString", true},
        {"price", false},        {"buyPrice", false},
        {"currentValue", false}, {"pages", false},
        {"publishDate", false},  {"rating", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyPath);
        EXPECT_EQ(MediaRangeLabel::shortensLabelsForKeyPathHolder(
                      QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(c.keyPath)),
                  c.shortens);
    }
    // No key path at all is allowed and counts as a value that is not cut.
    EXPECT_FALSE(MediaRangeLabel::shortensLabelsForKeyPathHolder(nullptr));
}

TEST(MediaRangeLabelTest, LabelsOfLibraryItemsSortedByTitle)
{
    scriptingtest::ScriptingLibrary library;
    ASSERT_TRUE(library.opened);
    // Filled in sorting order by hand: "The Baron in the Trees" stands under B, before
    // "Blindsight".
    QList<ManagedObject*> media;
    for (const char* title : {"Anathem", "The Baron in the Trees", "Blindsight", "Cryptonomicon"})
        media.append(library.addItem(QUBookMediumType, QString::fromUtf8(title)));
    const QUMediumKeyPathHolder* title = QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath("title");
    // Leading articles are set aside for sorting, and so for the label.
    EXPECT_EQ(MediaRangeLabel::labelForMediaInRange(0, 2, title, media), "A \u2013 Ba");
    // Here "Baron" is the first end and follows "Anathem", so one letter is enough. In the range
    // above it was the last end, with "Blindsight" next, and needed "Ba".
    EXPECT_EQ(MediaRangeLabel::labelForMediaInRange(1, 3, title, media), "B \u2013 C");
    EXPECT_EQ(MediaRangeLabel::labelForMediaInRange(0, 0, title, media), "");
}

}  // namespace
