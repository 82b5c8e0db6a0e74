/*
 * Checks the static conversions that the source list uses for row height, font size, sort orders
 * and the name of a borrower. The first two tests call them with plain values and need no library.
 * The borrower test needs real managed objects, so it runs on the shared fixture, which opens a
 * library document first.
 */
#include "QUMedia.h"
#include "SourceListValueTransformers.h"
#include "WindowTestSupport.h"

#include "QUFriend.h"

// The flag true asks for the smaller variant in both conversions: lower rows and a smaller font.
// The font sizes are only compared with each other, so they can change without breaking the test.
TEST(SourceListTransformers, SizesAndRowHeights)
{
    EXPECT_EQ(QUSourceListRowHeightValueTransformer::transformedValue(true), 22);
    EXPECT_EQ(QUSourceListRowHeightValueTransformer::transformedValue(false), 33);
    EXPECT_LT(QUSourceListFontSizeValueTransformer::transformedValue(true),
              QUSourceListFontSizeValueTransformer::transformedValue(false));
}

TEST(SourceListTransformers, OrdersAreFilledOutWithTheDefaults)
{
    using C = SortDescriptor::Comparator;
    const QString date = QStringLiteral("publishDate");
    const QString title = QStringLiteral("title");
    const QString creators = QStringLiteral("creatorsCompositeString");
    struct Case {
        const char* name;
        QList<SortDescriptor> given;
        QList<SortDescriptor> wanted;
    };
    // Builds the expected tail: the default descriptors in their order, minus the one for the key
    // that now leads. Without this a key would be sorted by twice.
    const auto defaultsLess = [](const QString& key) {
        QList<SortDescriptor> rest;
        for (const SortDescriptor& d : QUMedia::defaultSortDescriptors()) {
            if (d.keyPath() != key)
                rest.append(d);
        }
        return rest;
    };
    // In the first case the given title descriptor is dropped; if title appears in the result, it
    // comes from the defaults, with their direction. The leading descriptor keeps its own
    // direction but gets the case-insensitive comparator even when given without one. An empty
    // list has no leading key, so the defaults come back unchanged.
    const Case cases[] = {
        {"a date descending, then more: only the first counts, compared without case",
         {SortDescriptor(date, false), SortDescriptor(title, true)},
         QList<SortDescriptor>{SortDescriptor(date, false, C::CaseInsensitive)} + defaultsLess(date)},
        {"title",
         {SortDescriptor(title, true)},
         QList<SortDescriptor>{SortDescriptor(title, true, C::CaseInsensitive)} + defaultsLess(title)},
        {"creators keep their place once",
         {SortDescriptor(creators, true, C::CaseInsensitive)},
         QList<SortDescriptor>{SortDescriptor(creators, true, C::CaseInsensitive)} + defaultsLess(creators)},
        {"nothing gives the defaults", {}, QUMedia::defaultSortDescriptors()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QUSortDescriptorsValueTransformer::transformedValue(c.given), c.wanted);
    }
}

using BorrowerNames = windowtest::ShelvesFixture;

// The suite name is an alias of the shared fixture, since TEST_F takes its suite name from a
// class.
TEST_F(BorrowerNames, AFriendByNameTheLibraryAsYou)
{
    EXPECT_EQ(QURootShelfToBorrowerNameValueTransformer::transformedValue(library()), QStringLiteral("you"));
    EXPECT_EQ(QURootShelfToBorrowerNameValueTransformer::transformedValue(nullptr), QStringLiteral("unknown"));
    auto* person = dynamic_cast<QUFriend*>(context()->insertNewObject(QUFriendEntityName));
    // Stops here if the context made an object of another class, because the next line uses the
    // pointer.
    ASSERT_NE(person, nullptr);
    person->setName(QStringLiteral("Ada"));
    EXPECT_EQ(QURootShelfToBorrowerNameValueTransformer::transformedValue(person), person->name());
}
