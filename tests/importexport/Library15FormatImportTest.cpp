/*
 * Checks that the names Library15Format gives for writing are understood when read back, for
 * attributes, medium elements and creator attributes alike. A second table pins how the file's
 * version changes the meaning of a name.
 */
#include "Library15Format.h"

#include <gtest/gtest.h>

// What the export writes, the import reads back as the same attribute.
TEST(Library15FormatImport, everyWrittenNameReadsBackAsItsKey)
{
    // Walks the writer's own table, so a name added there without a matching reading rule fails
    // here.
    for (const auto& [name, key] : Library15Format::writtenAttributes()) {
        if (name == u"players")
            continue;  // read as "2-4", a range, by the reader itself
        bool known = false;
        EXPECT_EQ(Library15Format::keyForReadAttribute(name, 1, &known), key) << name.toStdString();
        EXPECT_TRUE(known);
    }
    const QStringList types = {"Book", "Movie", "Music", "Software", "VideoGame"};
    for (const QString& type : types) {
        EXPECT_EQ(Library15Format::mediumTypeForElement(Library15Format::elementForMediumType(type)), type);
        EXPECT_EQ(Library15Format::keyForReadAttribute(Library15Format::creatorAttributeForMediumType(type), 1),
                  QStringLiteral("creatorsCompositeString"));
    }
    // A type without an element gives an empty name.
    EXPECT_TRUE(Library15Format::elementForMediumType(QStringLiteral("Toy")).isEmpty());
}

TEST(Library15FormatImport, filesWithoutVersionKeepFormatInEditionAndFeaturesInFormat)
{
    struct Case {
        const char* name;
        int version;
        const char* key;
        bool known;
    };
    // An empty key with known set is a name recognised but not imported, such as "lastLookupTime";
    // with known unset the name is foreign.
    const Case cases[] = {
        {"edition", 0, "formatSingularString", true},
        {"format", 0, "featuresCompositeString", true},
        {"edition", 2, "editionsCompositeString", true},
        {"format", 2, "", false},
        {"lastLookupTime", 1, "", true},
        {"scannednumber", 0, "", true},
        {"nonsense", 1, "", false},
        {"upc", 1, "ean", true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves it untouched fails.
        bool known = !c.known;
        EXPECT_EQ(Library15Format::keyForReadAttribute(QString::fromLatin1(c.name), c.version, &known),
                  QString::fromLatin1(c.key))
            << c.name << " " << c.version;
        EXPECT_EQ(known, c.known) << c.name;
    }
}
