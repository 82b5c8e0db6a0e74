/*
 * Checks the records that hold a catalogue product's attributes: how identifiers, country codes
 * and box measures are brought into one form, how the physical format is recognised, and how
 * covers and buy pages behave. A test builds a product from a map of values, writes through
 * key-value coding and reads back either the public value or the primitive one beneath it, which
 * shows on which side a value was put in order. The locale and the address opener are static, so
 * they are shared by all holders and outlive a single one. Where storage matters, a test saves and
 * then refreshes, reopens or fetches before it compares.
 */
#include "HolderTestSupport.h"

#include "CatalogueStores.h"
#include "EntityDescription.h"
#include "ManagedObjectModel.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUCoverDrawingInformationByPhysicalFormat.h"
#include "QUCoverImageManagedObject.h"
#include "UndoManager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QStandardPaths>
#include <QUrl>

using namespace holdertest;
namespace Keys = QUAmazonItemDictionaryKeys;

namespace {

using HolderIdentifiers = HolderFixture;

// One value written under a key and the form expected to be read back, with null for input that
// must be refused.
struct IdentifierCase {
    const char* key;
    const char* given;
    const char* stored;  // nullptr: nothing stored
};

TEST_F(HolderIdentifiers, SettersStoreTheCanonicalFormOrNothing)
{
    // The last digit of a product number is a checksum over the others. For 978030640615 the
    // digits weighted 1, 3, 1, 3 and so on add up to 93, so the check digit is 7; the same number
    // ending in 8 is refused. Hyphens are dropped first, and the twelve-digit form gains a leading
    // zero.
    const IdentifierCase cases[] = {
        // A UPC-A is kept in its EAN-13 form.
        {"ean", "036000291452", "0036000291452"},
        {"ean", "0-36000-29145-2", "0036000291452"},
        {"ean", "9780306406157", "9780306406157"},
        // Wrong check digit, letters, an "X" inside a product number.
        {"ean", "9780306406158", nullptr},
        {"ean", "hello", nullptr},
        {"ean", "03600029X452", nullptr},
        {"ean", "", nullptr},
        // A catalogue item number, an ISBN-10 (with a lower-case check
        // character) and one typed in lower case.
        {"asin", "B00005JNJF", "B00005JNJF"},
        {"asin", "0-306-40615-2", "0306406152"},
        {"asin", "080442957x", "080442957X"},
        {"asin", "b00005jnjf", "B00005JNJF"},
        {"asin", "B00005JNJ", nullptr},
        {"asin", "B00005JNJ-", nullptr},
        {"asin", "A00005JNJF", nullptr},
        {"asin", "B00005JNJF0", nullptr},
    };
    for (const IdentifierCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.given);
        auto* holder = product({{QStringLiteral("title"), QStringLiteral("x")}});
        const QString key = QString::fromLatin1(c.key);
        // A value from before must not survive an invalid one.
        holder->setPrimitiveValueForKey(QStringLiteral("stale"), key);
        holder->setValueForKey(QString::fromLatin1(c.given), key);
        // A refused value must read as invalid, not as empty text, so "nothing stored" stays
        // distinguishable.
        const QVariant stored = holder->valueForKey(key);
        if (c.stored)
            EXPECT_EQ(stored.toString(), QString::fromLatin1(c.stored));
        else
            EXPECT_FALSE(stored.isValid()) << stored.toString().toStdString();
    }
}

TEST_F(HolderIdentifiers, CountryCodeIsTwoLowerCaseLettersWithUkAsGb)
{
    // "UK" in either case becomes "gb". Null, empty and one-letter input all fall back to "us", so
    // the code is never missing and always has two letters in these cases.
    const std::pair<QVariant, const char*> cases[] = {
        {QStringLiteral("UK"), "gb"},
        {QStringLiteral("uk"), "gb"},
        {QStringLiteral("usa"), "us"},
        {QString(), "us"},
        {QVariant(), "us"},
        {QStringLiteral("DE"), "de"},
        {QStringLiteral("jp"), "jp"},
        {QStringLiteral("d"), "us"},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given.toString().toStdString());
        auto* holder = product();
        holder->setValueForKey(given, Keys::CountryCodeKey);
        // The primitive value is compared too: the setter itself has to store the normal form, not
        // leave the work to the reader.
        EXPECT_EQ(holder->primitiveValueForKey(Keys::CountryCodeKey).toString(), QLatin1String(expected));
        EXPECT_EQ(holder->valueForKey(Keys::CountryCodeKey).toString(), QLatin1String(expected));
    }
    // Stored values from older files read the same way.
    auto* holder = product();
    // Going beneath the setter leaves "uk" stored as it is, so here the getter has to do the same
    // conversion. Both sides are needed.
    holder->setPrimitiveValueForKey(QStringLiteral("uk"), Keys::CountryCodeKey);
    EXPECT_EQ(holder->countryCode(), QStringLiteral("gb"));
    holder->setPrimitiveValueForKey(QStringLiteral("FR"), Keys::CountryCodeKey);
    EXPECT_EQ(holder->countryCode(), QStringLiteral("fr"));
    holder->setPrimitiveValueForKey(QStringLiteral(""), Keys::CountryCodeKey);
    EXPECT_EQ(holder->countryCode(), QStringLiteral("us"));
}

// Looks at the model, not at records. A lost index changes no result, only the speed of a lookup,
// so the tests that read values would not notice.
TEST_F(HolderIdentifiers, CatalogueIdentifiersAreIndexed)
{
    const EntityDescription* entity = model->entityNamed(QUAbstractAmazonAttributesHolderEntityName);
    ASSERT_NE(entity, nullptr);
    EXPECT_TRUE(entity->isAbstract());
    for (const QString& key : {Keys::EanKey, Keys::IsbnKey, Keys::AsinKey}) {
        const AttributeDescription* attribute = entity->attributeNamed(key);
        ASSERT_NE(attribute, nullptr) << key.toStdString();
        EXPECT_TRUE(attribute->isIndexed()) << key.toStdString();
    }
}

using HolderBoxText = HolderFixture;

TEST_F(HolderBoxText, WrittenInTheLocalesUnits)
{
    struct Case {
        const char* locale;
        // The measures are given in inches whatever the locale; only the text is converted.
        double width, length, height;
        const char* expected;  // nullptr: no text
    };
    // One inch is 2.54 cm and is written as "2,5cm" with the German decimal comma. Whether there
    // is a text depends on the measures, not on the rounded digits: 0.005 gives none, while 0.01
    // gives one although it too prints as zero. Thousands are written without a separator.
    const Case cases[] = {
        {"en_US", 0, 0.005, 0, nullptr},
        {"en_US", 6.1, 9.24, 1.3, "6.1\" x 9.2\" x 1.3\""},
        {"de_DE", 1, 0, 0, "2,5cm x 0,0cm x 0,0cm"},
        {"fr_FR", 0, 0, 0.01, "0,0cm x 0,0cm x 0,0cm"},
        {"en_US", 1234.5, 0, 0, "1234.5\" x 0.0\" x 0.0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The locale is static and stays set for whatever runs next, so each case sets its own
        // before the text is read.
        QUAbstractAmazonAttributesHolderManagedObject::setLocale(QLocale(QString::fromLatin1(c.locale)));
        auto* holder = product({{Keys::BoxWidthInInchesKey, c.width},
                                {Keys::BoxLengthInInchesKey, c.length},
                                {Keys::BoxHeightInInchesKey, c.height}});
        const QVariant text = holder->valueForKey(QUAbstractAmazonAttributesHolderWidthLengthHeightStringKey);
        if (c.expected)
            EXPECT_EQ(text.toString(), QString::fromUtf8(c.expected));
        else
            EXPECT_FALSE(text.isValid()) << text.toString().toStdString();
    }
}

TEST_F(HolderBoxText, ReadBackIntoInches)
{
    // Width, length and height are what the text must turn into, in inches even where the text is
    // in centimetres.
    struct Case {
        const char* locale;
        const char* text;
        double width, length, height;
    };
    // Numbers are taken by position as width, length and height. Missing ones become 0 and a
    // fourth is ignored. In the German case 25,4 divided by 2.54 gives 10 inches.
    const Case cases[] = {
        {"en_US", "10 x 20", 10, 20, 0},
        {"en_US", "6.5\" x 9\" x 1.25\"", 6.5, 9, 1.25},
        {"en_US", "", 0, 0, 0},
        {"en_US", "no numbers here", 0, 0, 0},
        {"de_DE", "25,4cm x 50,8cm x 2,54cm", 10, 20, 1},
        {"en_US", "1 x 2 x 3 x 4", 1, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        QUAbstractAmazonAttributesHolderManagedObject::setLocale(QLocale(QString::fromLatin1(c.locale)));
        // The old width of 99 shows that a text without numbers resets the measure to 0 and does
        // not leave the former value in place.
        auto* holder = product({{Keys::BoxWidthInInchesKey, 99.0}});
        holder->setValueForKey(QString::fromUtf8(c.text), QUAbstractAmazonAttributesHolderWidthLengthHeightStringKey);
        // Centimetres are divided by 2.54, which need not give an exact binary fraction, hence the
        // small tolerance.
        EXPECT_NEAR(holder->valueForKey(Keys::BoxWidthInInchesKey).toDouble(), c.width, 1e-9);
        EXPECT_NEAR(holder->valueForKey(Keys::BoxLengthInInchesKey).toDouble(), c.length, 1e-9);
        EXPECT_NEAR(holder->valueForKey(Keys::BoxHeightInInchesKey).toDouble(), c.height, 1e-9);
    }
}

TEST_F(HolderBoxText, RoundTripsInAMetricLocaleWithADecimalComma)
{
    QUAbstractAmazonAttributesHolderManagedObject::setLocale(QLocale(QStringLiteral("de_DE")));
    auto* holder = product({{Keys::BoxWidthInInchesKey, 1.0}, {Keys::BoxLengthInInchesKey, 2.0}});
    // The text has one decimal, so the trip loses precision: 1 inch is 2.54 cm, written as 2,5 and
    // read back as about 0.984 inches, and 2 inches are 5.08 cm, written as 5,1 and read back as
    // about 2.008. The expected values are those of the text, not the original ones.
    const QString text = holder->widthLengthHeightString();
    holder->setWidthLengthHeightString(text);
    EXPECT_NEAR(holder->valueForKey(Keys::BoxWidthInInchesKey).toDouble(), 2.5 / 2.54, 1e-9);
    EXPECT_NEAR(holder->valueForKey(Keys::BoxLengthInInchesKey).toDouble(), 5.1 / 2.54, 1e-9);
}

TEST_F(HolderBoxText, ObserversHearOfBoxChanges)
{
    auto* holder = product();
    int told = 0;
    holder->addObserver(QUAbstractAmazonAttributesHolderWidthLengthHeightStringKey,
                        [&told](ManagedObject*, const QString&) { ++told; });
    // Only the height is written, yet the observer of the combined text has to hear of it, and
    // exactly once.
    holder->setValueForKey(3.0, Keys::BoxHeightInInchesKey);
    EXPECT_EQ(told, 1);
}

using HolderDrawingInformation = HolderFixture;

TEST_F(HolderDrawingInformation, FollowsTheFormatAndTellsObservers)
{
    auto* holder = product({{Keys::TypeKey, QStringLiteral("Book")}});
    const auto* before = holder->coverDrawingInformation();
    ASSERT_NE(before, nullptr);
    // The same pointer means the recognised information is reused between reads; the writes below
    // have to discard it.
    EXPECT_EQ(holder->coverDrawingInformation(), before) << "kept between reads";

    QStringList told;
    holder->addObserver(QUMediaCoverDrawingInformationTransientAttributeKey,
                        [&told](ManagedObject*, const QString& key) { told.append(key); });
    // The format is worked out from these three attributes. Writing any of them must announce the
    // derived key once; two announcements or none would fail the comparison with a one-element
    // list.
    for (const QString& key : {Keys::FormatSingularStringKey, Keys::TypeKey, Keys::PlatformsCompositeStringKey}) {
        SCOPED_TRACE(key.toStdString());
        told.clear();
        holder->setValueForKey(key == Keys::TypeKey ? QStringLiteral("Movie") : QStringLiteral("DVD"), key);
        EXPECT_EQ(told, QStringList{QUMediaCoverDrawingInformationTransientAttributeKey});
    }
    // Computed afresh from the final attributes, so the comparison fails if the holder still
    // returns what it had recognised as a plain book.
    const auto* expected =
        QUCoverDrawingInformationByPhysicalFormat::coverDrawingInformationForAbstractAmazonAttributesHolder(*holder);
    EXPECT_EQ(holder->coverDrawingInformation(), expected);
    EXPECT_EQ(holder->valueForKey(QUMediaCoverDrawingInformationTransientAttributeKey)
                  .value<const QUCoverDrawingInformationByPhysicalFormat*>(),
              expected);
}

// One recogniser over many items finds what each item's own recognition
// finds, from values just set and from values read back from the store.
TEST_F(HolderDrawingInformation, OneRecogniserOverManyItemsFindsEachItemsFormat)
{
    using Info = QUCoverDrawingInformationByPhysicalFormat;
    // The map holds just the attributes a case is about. The expected number is the constant that
    // stands for the physical format.
    struct Case {
        const char* what;
        QVariantMap values;
        int expected;
    };
    const QString type = Keys::TypeKey;
    const QString format = Keys::FormatSingularStringKey;
    const QString platforms = Keys::PlatformsCompositeStringKey;
    // Type decides which rules apply, and then the binding is compared without regard to case. The
    // cartridge needs two attributes at once, platform and binding. A missing type, an unknown
    // type and an unknown binding all end in no physical format instead of a guess.
    const Case cases[] = {
        {"no type", {}, Info::NoPhysicalFormat},
        {"a book by its binding",
         {{type, QStringLiteral("Book")}, {format, QStringLiteral("Paperback")}},
         Info::Paperback},
        {"case is ignored",
         {{type, QStringLiteral("Book")}, {format, QStringLiteral("mass market paperback")}},
         Info::MassMarketPaperback},
        {"a book without a binding", {{type, QStringLiteral("Book")}}, Info::NoPhysicalFormat},
        {"a film", {{type, QStringLiteral("Movie")}, {format, QStringLiteral("VHS")}}, Info::VHSTape},
        {"two keys, both found",
         {{type, QStringLiteral("VideoGame")},
          {platforms, QStringLiteral("Nintendo")},
          {format, QStringLiteral("Cartridge")}},
         Info::NintendoCartridge},
        {"a type without rules", {{type, QStringLiteral("Scroll")}}, Info::NoPhysicalFormat},
        {"a binding no rule knows",
         {{type, QStringLiteral("Book")}, {format, QStringLiteral("Clay")}},
         Info::NoPhysicalFormat},
    };
    // Runs parallel to the cases: the product at index i belongs to the case at index i, so
    // neither list may be reordered or filtered alone.
    QList<QUAbstractAmazonAttributesHolderManagedObject*> products;
    for (const Case& c : cases)
        products.append(product(c.values));
    // Has to come before the second pass, because refreshing a product discards values that were
    // never saved.
    save();
    for (const bool stored : {false, true}) {
        if (stored) {
            // The products drop the values they hold in memory, so the second pass recognises
            // formats from what the store returns.
            for (QUAbstractAmazonAttributesHolderManagedObject* object : std::as_const(products))
                context->refreshObject(object, false);
        }
        // A single recogniser serves all products of a pass. Whatever it keeps between them must
        // not carry over: a book without a binding follows two books that have one and must still
        // get no format.
        PhysicalFormatRecogniser formats;
        for (qsizetype i = 0; i < products.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].what) + (stored ? ", stored" : ""));
            EXPECT_EQ(formats.physicalFormat(*products[i]), cases[i].expected);
            EXPECT_EQ(formats.coverDrawingInformation(*products[i]),
                      Info::coverDrawingInformationForPhysicalFormat(cases[i].expected));
            // Recognised through the recogniser open on this thread.
            EXPECT_EQ(products[i]->coverDrawingInformation()->physicalFormat(), cases[i].expected);
        }
    }
}

// A product whose binding is worked out rather than stored.
class HolderDerivedBinding : public HolderFixture {
protected:
    // The derived key is added in the constructor, which the test framework runs before SetUp. The
    // base class is constructed first, so the model can already be used here.
    HolderDerivedBinding()
    {
        model->entityNamed(TestProductEntityName)
            ->addDerivedKey(Keys::FormatSingularStringKey,
                            [](const ManagedObject&) -> QVariant { return QStringLiteral("DVD"); });
    }
};

TEST_F(HolderDerivedBinding, TheRulesReadTheDerivedValueAsKeyValueCodingDoes)
{
    // The stored binding says VHS while the derived one says DVD. Only a reader that goes through
    // key-value coding sees DVD, so a shortcut to the stored value would be caught on both paths
    // below.
    auto* film =
        product({{Keys::TypeKey, QStringLiteral("Movie")}, {Keys::FormatSingularStringKey, QStringLiteral("VHS")}});
    PhysicalFormatRecogniser formats;
    EXPECT_EQ(formats.physicalFormat(*film), QUCoverDrawingInformationByPhysicalFormat::DVD);
    EXPECT_EQ(film->coverDrawingInformation()->physicalFormat(), QUCoverDrawingInformationByPhysicalFormat::DVD);
}

// Replaces the opening of web addresses with a recorder, so no browser is started and a test can
// check what would have been opened and in which order.
class HolderCataloguePages : public HolderFixture {
protected:
    void SetUp() override
    {
        HolderFixture::SetUp();
        // The address is recorded before the answer is given, so a refused address appears in the
        // list too.
        Holder::setURLOpener([this](const QUrl& url) {
            opened.append(url);
            return browserAccepts;
        });
    }
    void TearDown() override
    {
        // The opener is static and holds a pointer to this fixture. It has to be cleared here, or
        // a later call would reach a fixture that no longer exists.
        Holder::setURLOpener({});
        HolderFixture::TearDown();
    }
    using Holder = QUAbstractAmazonAttributesHolderManagedObject;
    QList<QUrl> opened;
    // Setting this to false plays a browser that refuses, which is how the fallback is reached.
    bool browserAccepts = true;
};

TEST_F(HolderCataloguePages, WithoutANumberTheTitleIsSearched)
{
    auto* holder = product({{Keys::TypeKey, QStringLiteral("Book")},
                            {Keys::TitleKey, QStringLiteral("The Wall")},
                            {Keys::CountryCodeKey, QStringLiteral("de")}});
    const QUrl search(QStringLiteral("https://openlibrary.org/search?title=The%20Wall"));
    // With no number there is nothing to buy directly, so both calls end in the same title search.
    // The list therefore holds that address twice, with the space encoded as %20.
    holder->buyOnAmazon();
    holder->viewOnAmazon();
    EXPECT_EQ(opened, (QList<QUrl>{search, search}));

    opened.clear();
    // A null title or creator opens nothing at all, not a search for empty text.
    holder->viewOnAmazonUsingTitleString(QString());
    holder->viewOnAmazonWorksOfSingleCreatorString(QString());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(HolderCataloguePages, WithANumberTheBuyPageOrElseTheProductPage)
{
    auto* holder = product({{Keys::TypeKey, QStringLiteral("Book")},
                            {Keys::TitleKey, QStringLiteral("The Wall")},
                            {Keys::AsinKey, QStringLiteral("0306406152")}});
    // The product's page is the public one, never the local service's.
    const QUrl page(QStringLiteral("https://openlibrary.org/isbn/0306406152"));
    // With a number, buying writes a page to disk and opens that file, so the recorded address is
    // a local one and is the only one.
    holder->buyOnAmazon();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().isLocalFile()) << opened.first().toString().toStdString();

    opened.clear();
    browserAccepts = false;
    holder->buyOnAmazon();
    // Both attempts are recorded: the local page, which the browser refused, and then the public
    // page of the product as the fallback.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.first().isLocalFile());
    EXPECT_EQ(opened.last(), page);
}

// A buy page that cannot be written is reported, never silently replaced.
TEST_F(HolderCataloguePages, ABuyPageThatCannotBeWrittenIsReported)
{
    auto* holder = product({{Keys::TypeKey, QStringLiteral("Book")},
                            {Keys::TitleKey, QStringLiteral("The Wall")},
                            {Keys::AsinKey, QStringLiteral("B00005JNJF")}});
    // A file where the folder of the buy pages belongs.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // The parent folder must exist, or the blocking file below could not be created.
    ASSERT_TRUE(QDir().mkpath(cache));
    // An ordinary file with the name of the folder makes creating the folder fail, and does so
    // without depending on access rights.
    QFile blocker(cache + QStringLiteral("/Quindle Library 2"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    holder->buyOnAmazon();
    // Nothing may be opened, not even the product page that serves as the fallback when the
    // browser refuses. The user gets one warning instead, with a further explanation in it.
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(document.ui->alerts.size(), 1);
    const auto& alert = document.ui->alerts.first();
    EXPECT_EQ(alert.style, UserInterface::AlertStyle::Warning);
    EXPECT_EQ(alert.messageText, QStringLiteral("The buy page could not be written."));
    EXPECT_FALSE(alert.informativeText.isEmpty());

    // Once the obstacle is gone the same holder can buy again, so the failure is not remembered.
    // The number of alerts stays at 1, which shows that the second attempt raised none.
    ASSERT_TRUE(blocker.remove());
    holder->buyOnAmazon();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().isLocalFile());
    EXPECT_EQ(document.ui->alerts.size(), 1);
}

using HolderRecord = HolderFixture;

TEST_F(HolderRecord, HoldsEveryAttributeAndSurvivesASave)
{
    auto* holder = product({{Keys::TitleKey, QStringLiteral("The Wall")},
                            {Keys::PagesKey, 320},
                            {Keys::EanKey, QStringLiteral("036000291452")},
                            {Keys::CountryCodeKey, QStringLiteral("UK")}});
    const QVariantMap record = holder->attributeDictionary();
    // Only the presence of each key is checked, since most attributes of this product were never
    // set; an unset attribute must still have its entry.
    for (const QString& key : QUAbstractAmazonAttributesHolderManagedObject::attributeKeys())
        EXPECT_TRUE(record.contains(key)) << key.toStdString();
    EXPECT_TRUE(record.contains(QUAbstractManagedObjectUUIDStringAttributeKey));
    EXPECT_EQ(record.value(Keys::TitleKey).toString(), QStringLiteral("The Wall"));
    // The record holds the normal forms, not the input: thirteen digits for the twelve given, and
    // "gb" for "UK".
    EXPECT_EQ(record.value(Keys::EanKey).toString(), QStringLiteral("0036000291452"));
    EXPECT_EQ(record.value(Keys::CountryCodeKey).toString(), QStringLiteral("gb"));

    // Copied before the library is reopened, because the holder pointer is not used after that.
    const QString uuid = holder->uuidString();
    save();
    reopen();
    const QList<ManagedObject*> all = fetchAll(TestProductEntityName);
    // Exactly one product must come back; with none, taking the first below would not be valid.
    ASSERT_EQ(all.size(), 1);
    auto* reread = dynamic_cast<QUAbstractAmazonAttributesHolderManagedObject*>(all.first());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->uuidString(), uuid);
    EXPECT_EQ(reread->valueForKey(Keys::PagesKey).toInt(), 320);
    EXPECT_EQ(reread->countryCode(), QStringLiteral("gb"));
}

using HolderCover = HolderFixture;

// Encodes a plain coloured picture as PNG in memory. The buffer writes straight into the byte
// array that is returned, so no file is involved.
QByteArray pngOfSize(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(HolderCover, PictureBytesComeFromTheCoverAndObserversHearOfThem)
{
    auto* holder = product({{Keys::TitleKey, QStringLiteral("Covered")}});
    EXPECT_FALSE(holder->valueForKey(QUAbstractAmazonAttributesHolderPlainCoverImageDataKey).isValid());

    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
    ASSERT_NE(cover, nullptr);
    // The observer is on the holder, while the later change is made on the cover. The holder has
    // to pass on changes of an object it merely refers to.
    int told = 0;
    holder->addObserver(QUAbstractAmazonAttributesHolderPlainCoverImageDataKey,
                        [&told](ManagedObject*, const QString&) { ++told; });
    // Attaching the cover already counts as a change of the picture data, even though this cover
    // has no picture yet. The number of announcements is left open; at least one is required.
    holder->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    EXPECT_GE(told, 1);
    // A cover without picture or address: nothing to download, no bytes.
    EXPECT_FALSE(holder->valueForKey(QUAbstractAmazonAttributesHolderPlainCoverImageDataKey).isValid());

    // Reset so that the picture is judged on its own and not by the announcement that came from
    // attaching the cover.
    told = 0;
    const QByteArray png = pngOfSize(30, 45);
    cover->setPlainCoverImageData(png);
    EXPECT_GE(told, 1);
    // Compared with what the cover returns, not with the bytes handed in, so the test makes no
    // claim that the cover stores them unchanged.
    EXPECT_EQ(holder->valueForKey(QUAbstractAmazonAttributesHolderPlainCoverImageDataKey).toByteArray(),
              cover->plainCoverImageData());
    EXPECT_FALSE(holder->plainCoverImageData().isEmpty());

    const QVariantMap record = holder->attributeDictionary();
    // The record refers to the cover by its identifier and does not embed the picture.
    EXPECT_EQ(record.value(QStringLiteral("coverImageAsUUIDStringOrStrings")).toString(), cover->uuidString());
}

TEST_F(HolderCover, DeletingTheHolderTakesItsCoverAndUndoBringsBothBack)
{
    auto* holder = product({{Keys::TitleKey, QStringLiteral("Covered")}});
    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
    ASSERT_NE(cover, nullptr);
    cover->setPlainCoverImageData(pngOfSize(30, 45));
    holder->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    // Both identifiers are noted while the objects exist, as the pointers must not be used once
    // the holder is deleted.
    const QString holderUUID = holder->uuidString();
    const QString coverUUID = cover->uuidString();
    save();
    endEvent();
    // Making the product and its cover may have left undo steps of its own. Clearing them ensures
    // that the undo below can only reverse the deletion.
    document.undo->removeAllActions();

    // Reached as a plain managed object, as scripting and the views do.
    ASSERT_TRUE(static_cast<QUAbstractManagedObject*>(holder)->userRequestsDelete());
    // The cover registered its own re-insertion: two steps to undo.
    EXPECT_TRUE(document.undo->canUndo());
    // The deletion is saved before it is undone, so undo cannot just drop a pending change but has
    // to insert both objects again.
    save();
    endEvent();
    EXPECT_TRUE(fetchAll(TestProductEntityName).isEmpty());
    EXPECT_TRUE(fetchAll(QUCoverImageEntityName).isEmpty());

    // A single undo must bring back the holder and the cover together, although each registered
    // its own step.
    document.undo->undo();
    endEvent();
    // Found by identifier, because an object that was inserted again need not be the one the old
    // pointer referred to.
    auto* restored = context->managedObjectWithUUIDString<QUAbstractAmazonAttributesHolderManagedObject>(holderUUID);
    ASSERT_NE(restored, nullptr);
    auto* restoredCover = dynamic_cast<QUAbstractManagedObject*>(
        restored->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey));
    ASSERT_NE(restoredCover, nullptr);
    // The restored holder must be linked to a cover with the old identity, so undo has to restore
    // the relationship as well as the two objects.
    EXPECT_EQ(restoredCover->uuidString(), coverUUID);
}

TEST_F(HolderCover, PlaceholderFollowsTheType)
{
    auto* holder = product();
    EXPECT_TRUE(holder->placeholderCoverImage().isNull());
    // The method returns a null image, but the key must give an invalid value, so that readers see
    // a missing picture and not an empty one.
    EXPECT_FALSE(holder->valueForKey(QUAbstractAmazonAttributesHolderPlaceholderCoverImageKey).isValid());
    // An unknown type is treated like no type at all: there is no placeholder, and no error
    // either.
    holder->setValueForKey(QStringLiteral("NoSuchType"), Keys::TypeKey);
    EXPECT_TRUE(holder->placeholderCoverImage().isNull());
}

}  // namespace
