// The details pane's Synopsis, Reviews and Similar tabs: the stars, the
// average rating, which descriptions show, a long review cut short until
// the user asks for all of it, the user's own description edited as one
// undo step and one save, the cover well's copy, paste and drop, the
// similar items' covers dragged out as links, and the speech bubble.

#include "DetailsPaneFixture.h"

#include "CatalogueStores.h"
#include "GoldenImage.h"
#include "Jpeg2000.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUAutomaticallyVerticallyResizingTextField.h"
#include "QUDialogBubbleView.h"
#include "QUMediaArrayController.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QURecommendationManagedObject.h"
#include "QUReviewManagedObject.h"
#include "QUReviewsView.h"
#include "QUSimilarMediumImageView.h"
#include "QUSimilarView.h"
#include "QUSynopsesView.h"
#include "QUSynopsisManagedObject.h"
#include "QUUserSynopsisEditingScratchObject.h"
#include "RichTextItemRow.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QtEndian>

using namespace windowtest;

namespace {

// Encodes a picture of one colour as PNG in memory. RGB32 has no alpha channel, so a test that
// decodes the bytes again can expect exactly the colour it gave. The default 40 by 60 is the size
// the copy test looks for, so changing it here means changing it there.
QByteArray pngOf(const QColor& colour, QSize size = {40, 60})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The CRC-32 that PNG puts after each chunk, worked out bit by bit from the lowest bit up. The
// register starts as all ones and is inverted at the end; a decoder that checks the sum expects
// both steps.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffU;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be widened
        // with ones and flip the upper 24 bits of the register as well.
        crc ^= quint8(c);
        // The mask 0 - (crc & 1) is all ones when the lowest bit is set and zero when it is not,
        // so the polynomial is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

// A PNG whose header claims a picture far beyond a cover's limits.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    // Starting from a real 40 by 60 picture keeps the signature, the chunk order and the pixel
    // data valid; the declared size is the one thing that does not fit.
    QByteArray png = pngOf(Qt::red);
    auto* bytes = reinterpret_cast<uchar*>(png.data());
    // A PNG opens with 8 bytes of signature, then the header chunk's 4-byte length and 4-byte
    // type. The width therefore lies at offset 16 and the height at 20, both big-endian.
    qToBigEndian(width, bytes + 16);
    qToBigEndian(height, bytes + 20);
    // The checksum covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12, and is
    // stored right after them at 29. It has to be computed after both sizes are written, or a
    // decoder could refuse the file as damaged and the size limit would go untested.
    qToBigEndian(crc32(png.mid(12, 17)), bytes + 29);
    return png;
}

// Text with an exact number of words: words(3) gives "word0 word1 word2", and 0 gives an empty
// string. The tests use the count both to land on either side of the ten-word limit for
// descriptions and to make texts long enough to be cut short.
QString words(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("word%1").arg(i));
    return list.join(QLatin1Char(' '));
}

// The details pane, open, over a library of its own.
class CatalogueTabs : public DetailsPaneFixture {
protected:
    // The base fixture has to run first, since the window and the helper used here come from it.
    // The fixed window size keeps text from wrapping differently with a default size, and opening
    // the pane here spares the tests from doing so.
    void SetUp() override
    {
        DetailsPaneFixture::SetUp();
        window->resize(1200, 800);
        helper->showDetailsPanel();
        endEvent();
    }

    // A catalogue entry for `medium` with these values.
    ManagedObject* entryFor(QUMedia* medium, const QVariantMap& values = {})
    {
        // The entry and the medium get the same number and are also joined by the relationship.
        // The extra values are set after the number, so a value given under "asin" would replace
        // it on the entry but not on the medium.
        ManagedObject* entry = context()->insertNewObject(QUAmazonPerCountryCacheEntryEntityName);
        entry->setValueForKey(QStringLiteral("B000000001"), QStringLiteral("asin"));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            entry->setValueForKey(it.value(), it.key());
        medium->setValueForKey(QStringLiteral("B000000001"), QStringLiteral("asin"));
        medium->setToOne(entry, QUMediaAmazonPerCountryCacheEntryRelationshipKey);
        // Saving here leaves the context without changes, so a later check that hasChanges() is
        // false tells of the edit under test and not of this preparation.
        context()->processPendingChangesAndSave();
        endEvent();
        return entry;
    }
    // Makes a synopsis or a review, depending on the entity name: both keep their order, source
    // and HTML under the same keys, and what one kind has besides, such as a review's rating,
    // comes in through `values`. Each call saves, so objects are stored in the order of the calls,
    // whatever their `order` says.
    ManagedObject* text(ManagedObject* entry, const QString& entity, int order, const QString& source,
                        const QString& html, const QVariantMap& values = {})
    {
        ManagedObject* made = context()->insertNewObject(entity);
        made->setValueForKey(order, QUOrderedRichTextContainerOrderAttributeKey);
        made->setValueForKey(source, QUOrderedRichTextContainerSourceAttributeKey);
        made->setValueForKey(html, QURichTextContainerHtmlStringAttributeKey);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            made->setValueForKey(it.value(), it.key());
        made->setToOne(entry, QUAmazonPerCountryCacheEntryOwnerRelationshipKey);
        context()->processPendingChangesAndSave();
        endEvent();
        return made;
    }
    // Selects a tab by its index and runs endEvent() twice, so callers go straight on to reading
    // the tab's view. Rows may still come later, which is why the tests wait for their headings
    // with QTRY_COMPARE.
    void showTab(int tab)
    {
        helper->setDetailTabViewSelectedIndex(tab);
        endEvent();
        endEvent();
    }
    // What a test gives for one review. `order` decides the place on screen and is independent of
    // the place in the list, so a test can store reviews in one order and expect them in another.
    struct ReviewSeed {
        int order;
        QString source;
        QString html;
        double rating;
    };
    // What showReviews() made, for tests that go on to change it. The pointers are borrowed: the
    // tests use them while the fixture lives and delete none of them.
    struct ShownReviews {
        QUMedia* medium = nullptr;
        ManagedObject* entry = nullptr;
        QList<ManagedObject*> reviews;  // as the seeds were given
        QUReviewsView* view = nullptr;
    };
    // An item whose catalogue entry has `entryValues` and these reviews
    // (stored in the order given), selected, on the Reviews tab.
    ShownReviews showReviews(const QString& title, const QVariantMap& entryValues, const QList<ReviewSeed>& seeds)
    {
        // The catalogue entry is made before the reviews because each review is attached to it.
        // The item is selected last, so the tab opens on complete data; a test of how the view
        // follows a later change makes that change itself.
        ShownReviews shown;
        shown.medium = item(title);
        shown.entry = entryFor(shown.medium, entryValues);
        for (const ReviewSeed& seed : seeds) {
            shown.reviews.append(text(shown.entry, QUReviewEntityName, seed.order, seed.source, seed.html,
                                      {{QUReviewRatingAttributeKey, seed.rating}}));
        }
        select({shown.medium});
        showTab(LibraryDocumentDetailsHelper::ReviewsTab);
        // This may be null as far as the helper here checks, so the callers assert it before using
        // the rows.
        shown.view = helper->reviewsView();
        return shown;
    }
    // Reads the rows from top to bottom by their accessible names, which carry the headings.
    // Comparing the whole list checks the number of rows, their texts and their order in one go.
    // It takes the common base view, so the reviews, descriptions and similar items can share it.
    static QStringList headings(const QUSimpleStackingCollectionView* view)
    {
        QStringList result;
        for (QWidget* row : view->itemViews())
            result.append(row->accessibleName());
        return result;
    }
    // The stored bytes, not a decoded picture, so a comparison also notices a cover that looks the
    // same but was encoded again.
    QByteArray coverOf(QUMedia* medium) const { return medium->plainCoverImageData(); }
};

}  // namespace

// The expected stars agree with rounding to the nearest half: 3.2 becomes 3 and shows no half
// star, while 0.3 becomes 0.5 and shows one. The list has as many names as the maximum, padded
// with empty stars.
TEST(RatingStars, FullHalfAndEmptyStarsForTheValue)
{
    const QString full = QStringLiteral("ratingSmallBlueStar");
    const QString half = QStringLiteral("ratingSmallHalfBlueStar");
    const QString empty = QStringLiteral("ratingSmallEmptyStar");
    struct Case {
        double value;
        QStringList names;
    };
    // NaN needs a case of its own because every ordered comparison with it is false: a value test
    // such as "less than 0" or "greater than 5" does not catch it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             Case{3.5, {full, full, full, half, empty}},
             Case{3.2, {full, full, full, empty, empty}},
             Case{0, {empty, empty, empty, empty, empty}},
             Case{0.3, {half, empty, empty, empty, empty}},
             Case{5, {full, full, full, full, full}},
             // Beyond the maximum, or not a number: never more stars than five.
             Case{7.5, {full, full, full, full, full}},
             Case{-2, {empty, empty, empty, empty, empty}},
             Case{nan, {empty, empty, empty, empty, empty}},
         }) {
        EXPECT_EQ(QUOpaqueBackgroundRatingLevelIndicator::starImageNames(c.value, 5, false, false), c.names) << c.value;
    }
    EXPECT_EQ(QUOpaqueBackgroundRatingLevelIndicator::starImageNames(1.5, 3, true, true),
              QStringList({QStringLiteral("ratingLargePurpleStar"), QStringLiteral("ratingLargeHalfPurpleStar"),
                           QStringLiteral("ratingLargeEmptyStar")}));
    // Every picture the indicator asks for is there.
    for (const QString& size : {QStringLiteral("Small"), QStringLiteral("Large")}) {
        // Five names in two sizes make ten pictures. The empty star has no colour in its name, so
        // the blue and the purple rows share it.
        for (const QString& name : {QStringLiteral("rating%1BlueStar"), QStringLiteral("rating%1HalfBlueStar"),
                                    QStringLiteral("rating%1PurpleStar"), QStringLiteral("rating%1HalfPurpleStar"),
                                    QStringLiteral("rating%1EmptyStar")}) {
            EXPECT_FALSE(QUOpaqueBackgroundRatingLevelIndicator::starImage(name.arg(size)).isNull())
                << name.arg(size).toStdString();
        }
    }
}

// A count of 0 reads like a missing count: the sentence then says "all Amazon customers" instead
// of naming a number. A whole rating is written without decimals, 3 and not 3.0.
TEST(ReviewsAverage, SentenceForTheRatingAndTheNumberOfReviews)
{
    struct Case {
        QVariant rating;
        QVariant count;
        QString sentence;  // empty: no heading
    };
    for (const Case& c : {
             Case{4.5, 12, QStringLiteral("An average rating of 4.5 was given by 12 Amazon customers.")},
             Case{4.5, QVariant(), QStringLiteral("An average rating of 4.5 was given by all Amazon customers.")},
             Case{3, 0, QStringLiteral("An average rating of 3 was given by all Amazon customers.")},
             // Nobody rated it: no heading, not "an average rating of 0".
             Case{0, 5, {}},
             Case{QVariant(), 5, {}},
         }) {
        // The result may hold nothing, which is turned into an empty string here so that one
        // comparison covers both the cases with a sentence and those without a heading.
        const auto average = QUReviewsView::averageRating(c.rating, c.count);
        EXPECT_EQ(average ? average->sentence : QString(), c.sentence) << c.rating.toString().toStdString();
    }
}

// Ten words is the least that shows: words(10) passes and words(9) does not. A download
// description stays out by its source, even with 40 words, and a text inside paragraph tags is
// still accepted.
TEST(SynopsesFilter, ShortAndDownloadDescriptionsAreLeftOut)
{
    // Tested on the objects the view reads, with a context of their own.
    testsupport::IsolatedHome home;
    // Locals are destroyed in reverse order, so the document goes first, then the interface it
    // points to, and the isolated home last. Declaring them in another order would leave the
    // document with things that are already gone.
    testsupport::RecordingUserInterface ui;
    LibraryDocument document{&ui};
    ASSERT_TRUE(document.open());
    struct Case {
        QString source;
        QString text;
        bool shown;
    };
    for (const Case& c : {
             Case{QStringLiteral("Product Description"), words(10), true},
             Case{QStringLiteral("Product Description"), words(9), false},
             Case{QStringLiteral("Download Description"), words(40), false},
             Case{QStringLiteral("Review"), QStringLiteral("<p>") + words(12) + QStringLiteral("</p>"), true},
         }) {
        // The synopsis is neither saved nor attached to a catalogue entry: the answer has to come
        // from its source and text alone.
        ManagedObject* synopsis = document.libraryManagedObjectContext()->insertNewObject(QUSynopsisEntityName);
        synopsis->setValueForKey(c.source, QUOrderedRichTextContainerSourceAttributeKey);
        synopsis->setValueForKey(c.text, QURichTextContainerHtmlStringAttributeKey);
        EXPECT_EQ(QUSynopsesView::isShownSynopsis(synopsis), c.shown)
            << c.source.toStdString() << " / " << c.text.toStdString();
    }
    document.close();
}

TEST_F(CatalogueTabs, ReviewsShowTheAverageThenTheReviewsInOrder)
{
    // The review with order 1 is stored before the one with order 0, so a view that showed them as
    // stored would list "Second" first and fail.
    const ShownReviews shown =
        showReviews(QStringLiteral("Rated"), {{QStringLiteral("netRating"), 4.5}},
                    {{1, QStringLiteral("Second"), words(12), 2.0}, {0, QStringLiteral("First"), words(12), 3.5}});
    ManagedObject* entry = shown.entry;
    QUReviewsView* view = shown.view;
    ASSERT_NE(view, nullptr);
    QTRY_COMPARE(headings(view), QStringList({QStringLiteral("First"), QStringLiteral("Second")}));
    ASSERT_TRUE(view->averageRatingView()->isVisible());
    EXPECT_EQ(view->averageRatingView()->accessibleName(),
              QStringLiteral("An average rating of 4.5 was given by all Amazon customers."));
    // The reviews start under the heading.
    EXPECT_GE(view->itemViews().first()->y(), view->averageRatingView()->geometry().bottom());
    // 3.5 belongs to "First" and 2.0 to "Second", so this shows that the rating moved along with
    // its review when the two were sorted.
    auto* stars = view->itemViews().first()->findChild<QUOpaqueBackgroundRatingLevelIndicator*>();
    ASSERT_NE(stars, nullptr);
    EXPECT_EQ(stars->value(), 3.5);

    // The catalogue's count arrives: the sentence names it.
    entry->setValueForKey(120, QStringLiteral("totalReviewsCount"));
    // Nothing is selected again after this change, so the heading has to follow the entry's new
    // value by itself. QTRY_COMPARE allows the update to arrive with a later event.
    context()->processPendingChangesAndSave();
    endEvent();
    QTRY_COMPARE(view->averageRatingView()->accessibleName(),
                 QStringLiteral("An average rating of 4.5 was given by 120 Amazon customers."));

    // Another item without a catalogue entry: nothing.
    QUMedia* plain = item(QStringLiteral("Plain"));
    // The same view object is kept and checked again, so rows or a heading left over from the
    // rated item would be found here.
    select({plain});
    showTab(LibraryDocumentDetailsHelper::ReviewsTab);
    EXPECT_TRUE(view->sortedManagedObjectsToInspect().isEmpty());
    EXPECT_FALSE(view->averageRatingView()->isVisible());
}

TEST_F(CatalogueTabs, EachReviewIsABubbleOverItsAuthor)
{
    // One review of 30 words and one of 300, so the placing is checked both for a moderate text
    // and for one long enough to be cut short and given a button.
    const ShownReviews shown = showReviews(
        QStringLiteral("Rated"), {{QStringLiteral("netRating"), 4.0}},
        {{0, QStringLiteral("A reader"), words(30), 4.0}, {1, QStringLiteral("Another reader"), words(300), 1.5}});
    ASSERT_NE(shown.view, nullptr);
    QTRY_COMPARE(headings(shown.view), QStringList({QStringLiteral("A reader"), QStringLiteral("Another reader")}));
    for (QWidget* row : shown.view->itemViews()) {
        SCOPED_TRACE(row->accessibleName().toStdString());
        // The parts are looked up by object name. Renaming one in the row makes the lookup return
        // null, which the assertions below report before anything is dereferenced.
        auto* bubble = row->findChild<QUDialogBubbleView*>(QStringLiteral("speechBubble"));
        auto* body = row->findChild<QUAutomaticallyVerticallyResizingTextField*>(QStringLiteral("text"));
        auto* heading = row->findChild<QLabel*>(QStringLiteral("heading"));
        auto* stars = row->findChild<QUOpaqueBackgroundRatingLevelIndicator*>(QStringLiteral("rating"));
        ASSERT_NE(bubble, nullptr);
        ASSERT_NE(body, nullptr);
        ASSERT_NE(heading, nullptr);
        ASSERT_NE(stars, nullptr);
        QTRY_VERIFY(bubble->isVisible());
        // The words in the bubble, clear of its tail.
        EXPECT_EQ(body->parentWidget(), bubble);
        // Both rectangles are in the bubble's own coordinates, since the text is its child. The
        // contents rectangle leaves out the strip of the tail, so text running down into the tail
        // fails here.
        EXPECT_TRUE(bubble->contentsRect().contains(body->geometry()));
        // The tail ends over the author: name and stars under the bubble,
        // starting where the tail does.
        EXPECT_GT(heading->y(), bubble->geometry().bottom());
        // The stars are checked separately from the name: one of the two could slip under the
        // bubble's edge while the other is placed correctly.
        EXPECT_GT(stars->y(), bubble->geometry().bottom());
        EXPECT_EQ(heading->x(), bubble->x());
        // The row has to be tall enough for what lies under the bubble as well. If its height came
        // from the bubble alone, the name and stars would be clipped or run into the next row.
        EXPECT_LE(row->childrenRect().bottom(), row->height());
    }
    // The long one's button sits in its bubble too.
    QWidget* longRow = shown.view->itemViews().at(1);
    // The button is found from the row but must be a child of the bubble, so that it is laid out
    // with the text and not beside the author's name.
    auto* more = longRow->findChild<QPushButton*>(QStringLiteral("moreButton"));
    ASSERT_NE(more, nullptr);
    QTRY_VERIFY(more->isVisible());
    EXPECT_EQ(more->parentWidget(), longRow->findChild<QUDialogBubbleView*>(QStringLiteral("speechBubble")));
}

TEST_F(CatalogueTabs, ALongReviewShowsItsFirstLinesUntilTheUserAsksForAll)
{
    const ShownReviews shown =
        showReviews(QStringLiteral("Much Reviewed"), {{QStringLiteral("netRating"), 4.0}},
                    {{0, QStringLiteral("Long"), words(300), 4.0}, {1, QStringLiteral("Short"), words(5), 2.0}});
    // The list follows the seeds, so its first object is the long review, and it is the one whose
    // stored flags are read below.
    ManagedObject* longReview = shown.reviews.first();
    QUReviewsView* view = shown.view;
    ASSERT_NE(view, nullptr);
    QTRY_COMPARE(headings(view), QStringList({QStringLiteral("Long"), QStringLiteral("Short")}));
    QWidget* longRow = view->itemViews().at(0);
    QWidget* shortRow = view->itemViews().at(1);
    auto* body = longRow->findChild<QUAutomaticallyVerticallyResizingTextField*>(QStringLiteral("text"));
    auto* more = longRow->findChild<QPushButton*>(QStringLiteral("moreButton"));
    ASSERT_NE(body, nullptr);
    ASSERT_NE(more, nullptr);

    // Cut short: the first lines, and the button to show the rest.
    QTRY_VERIFY(more->isVisible());
    EXPECT_EQ(more->accessibleName(), QStringLiteral("Show All"));
    // This and the next check need each other: for a text that fits, the minimum and the full
    // height could be equal, and the first check alone would not show that anything was cut.
    EXPECT_EQ(body->height(), body->minimumTextHeightForWidth(body->width()));
    EXPECT_LT(body->height(), body->fullTextHeightForWidth(body->width()));
    // The flags for "too tall" and "shown in full" are read from the review object and not from
    // the widget, which shows that the row passes its state on to the review. The cast is asserted
    // because it gives null for an object of another class.
    auto* text = dynamic_cast<QURichTextContainerManagedObject*>(longReview);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->textIsTallerThanOurMinimumHeight());
    EXPECT_FALSE(text->displayTextFullHeight());
    // A review that fits shows whole, without the button.
    auto* shortMore = shortRow->findChild<QPushButton*>(QStringLiteral("moreButton"));
    ASSERT_NE(shortMore, nullptr);
    EXPECT_FALSE(shortMore->isVisible());
    auto* shortBody = shortRow->findChild<QUAutomaticallyVerticallyResizingTextField*>(QStringLiteral("text"));
    // The five-word text already has its full height, so leaving the button out hides nothing from
    // the user.
    EXPECT_EQ(shortBody->height(), shortBody->fullTextHeightForWidth(shortBody->width()));

    // Show All: the whole text, the rows under it move down.
    const int shortRowTop = shortRow->y();
    // One click has to change three things together: the height of the text, the flag on the
    // review and the button's name. The second click further down has to turn the height and the
    // flag back.
    QTest::mouseClick(more, Qt::LeftButton);
    QTRY_COMPARE(body->height(), body->fullTextHeightForWidth(body->width()));
    EXPECT_TRUE(text->displayTextFullHeight());
    EXPECT_EQ(more->accessibleName(), QStringLiteral("Show Less"));
    QTRY_VERIFY(shortRow->y() > shortRowTop);
    // Moving down is not enough by itself: the lower row must also clear the grown one, or the two
    // would overlap.
    EXPECT_GE(shortRow->y(), longRow->geometry().bottom());
    EXPECT_TRUE(body->parentWidget()->contentsRect().contains(body->geometry()));

    // Show Less: back to the first lines.
    QTest::mouseClick(more, Qt::LeftButton);
    QTRY_COMPARE(body->height(), body->minimumTextHeightForWidth(body->width()));
    EXPECT_FALSE(text->displayTextFullHeight());
    // Returning to the exact starting position shows that the row gave up its extra height and
    // left no gap behind.
    QTRY_COMPARE(shortRow->y(), shortRowTop);
}

// The whole text of a review keeps all its height when its row narrows
// after it was shown (a scroll bar comes): the row's layout had kept the
// text's height from the wider width and cut its last lines.
TEST(RichTextRow, TheWholeTextKeepsItsHeightWhenTheRowChangesWidth)
{
    // Holds the two flags that a review object would hold, so the row can be tested without a
    // library, a document or a details pane.
    struct ShownWholeStub : QUTextInBoxesProtocol {
        bool taller = false;
        bool full = false;
        bool textIsTallerThanOurMinimumHeight() const override { return taller; }
        void setTextIsTallerThanOurMinimumHeight(bool value) override { taller = value; }
        bool displayTextFullHeight() const override { return full; }
        void setDisplayTextFullHeight(bool value) override { full = value; }
    } container;
    // The row is given the addresses of this document and of the container. Both are declared
    // before it, so they are destroyed after it and the pointers stay valid for the row's whole
    // life.
    QTextDocument document;
    document.setHtml(QStringLiteral("<p>") + words(300) + QStringLiteral("</p>"));
    std::unique_ptr<QWidget> row(RichTextItemRow::make(nullptr, QStringLiteral("Long"), &document, 4.0, &container));
    auto* body = row->findChild<QUAutomaticallyVerticallyResizingTextField*>(QStringLiteral("text"));
    ASSERT_NE(body, nullptr);
    // Asks the row how tall it wants to be at a width, then gives it exactly that. The events are
    // processed before returning, so the layout has placed the text by the time its height is
    // read.
    const auto placeAt = [&](int width) {
        row->setGeometry(0, 0, width, row->heightForWidth(width));
        QCoreApplication::processEvents();
    };
    row->show();
    placeAt(300);
    EXPECT_EQ(body->height(), body->minimumTextHeightForWidth(body->width()));
    // Sets the full text directly on the field without a click on the button, and the first width
    // in the list is again 300, so the switch itself is checked before the width changes.
    body->setShowsFullText(true);
    // 265 and 250 narrow the row step by step, so the text needs more lines each time. 320 then
    // makes it shorter, and the final 250 fails if the smaller height from the wide row is kept.
    for (const int width : {300, 265, 250, 320, 250}) {
        SCOPED_TRACE(width);
        placeAt(width);
        EXPECT_EQ(body->height(), body->fullTextHeightForWidth(body->width()));
        // A field of the right height could still hang out of a row that is too short, so its
        // lower edge is checked against the row too.
        EXPECT_LE(body->geometry().bottom(), row->height());
    }
}

TEST_F(CatalogueTabs, DescriptionsAlwaysShowWhole)
{
    QUMedia* medium = item(QStringLiteral("Described"));
    ManagedObject* entry = entryFor(medium);
    // 300 words, the length at which a review is cut short, so a description treated like a review
    // would fail here.
    text(entry, QUSynopsisEntityName, 0, QStringLiteral("Product Description"), words(300));
    select({medium});
    showTab(LibraryDocumentDetailsHelper::SynopsisTab);
    QUSynopsesView* view = helper->synopsesView();
    ASSERT_NE(view, nullptr);
    QTRY_COMPARE(headings(view), QStringList({QStringLiteral("Product Description")}));
    QWidget* row = view->itemViews().first();
    auto* body = row->findChild<QUAutomaticallyVerticallyResizingTextField*>(QStringLiteral("text"));
    ASSERT_NE(body, nullptr);
    // The button must not exist at all in this row; a short review, by contrast, has one that is
    // hidden.
    EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("moreButton")), nullptr);
    // The catalogue's words, not a person's: no speech bubble.
    EXPECT_EQ(row->findChild<QUDialogBubbleView*>(), nullptr);
    QTRY_COMPARE(body->height(), body->fullTextHeightForWidth(body->width()));
    // Without this the check before it could pass for a text that fits in its first lines anyway.
    // Being taller than the minimum shows that there was something to cut.
    EXPECT_GT(body->height(), body->minimumTextHeightForWidth(body->width()));
}

TEST_F(CatalogueTabs, SynopsesLeaveOutShortOnesAndShowTheUsersDescriptionWhenItShould)
{
    QUMedia* medium = item(QStringLiteral("Described"));
    ManagedObject* entry = entryFor(medium);
    // The texts have 20, 3 and 30 words. The second falls under the ten-word limit and the third
    // is left out because of its source, so one row remains.
    text(entry, QUSynopsisEntityName, 0, QStringLiteral("Product Description"), words(20));
    text(entry, QUSynopsisEntityName, 1, QStringLiteral("Short"), words(3));
    text(entry, QUSynopsisEntityName, 2, QStringLiteral("Download Description"), words(30));
    select({medium});
    showTab(LibraryDocumentDetailsHelper::SynopsisTab);
    QUSynopsesView* view = helper->synopsesView();
    ASSERT_NE(view, nullptr);
    QTRY_COMPARE(headings(view), QStringList({QStringLiteral("Product Description")}));
    // No description of the user's, not editing: not shown.
    EXPECT_FALSE(view->showsUserSynopsis());
    EXPECT_FALSE(view->userSynopsisTextView()->isVisible());
    // Editing: shown, under the cover and above the catalogue's texts.
    helper->setUserRequestsEditingDetailView(true);
    endEvent();
    ASSERT_TRUE(helper->isEditingDetailView());
    QTRY_VERIFY(view->userSynopsisTextView()->isVisible());
    EXPECT_FALSE(view->userSynopsisTextView()->isReadOnly());
    EXPECT_GE(view->userSynopsisTextView()->y(), view->imageSize().height());
    // Both positions are read from the same view: the editor begins at or below the height of the
    // cover, and the first catalogue text begins below the editor's last line.
    EXPECT_GT(view->itemViews().first()->y(), view->userSynopsisTextView()->geometry().bottom());

    // Two items: no single description to show.
    QUMedia* other = item(QStringLiteral("Other"));
    // Edit mode was asked for above and the test has not ended it, so it is the second selected
    // item that takes the description away.
    select({medium, other});
    EXPECT_FALSE(view->showsUserSynopsis());
}

// Makes two edits through the keyboard, then walks the undo history back over both and forward
// over one. After each step the stored text is compared, so an edit that left several undo steps
// behind would stop at a half-typed text.
TEST_F(CatalogueTabs, TheUsersDescriptionIsOneUndoStepAndOneSave)
{
    QUMedia* medium = item(QStringLiteral("Described"));
    select({medium});
    showTab(LibraryDocumentDetailsHelper::SynopsisTab);
    helper->setUserRequestsEditingDetailView(true);
    endEvent();
    QUSynopsesView* view = helper->synopsesView();
    QTextEdit* editor = view->userSynopsisTextView();
    QTRY_VERIFY(editor->isVisible());
    // A widget takes the focus only once its window is active, which can be later than the call,
    // so the test waits before it types.
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClicks(editor, QStringLiteral("A fine"));
    // Shift-Return breaks the line and stays in the field.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    // The text typed so far is "A fine", a line break and "book". Reading it back as plain text
    // gives the break as \n, whichever kind of break the editor stored.
    QTest::keyClicks(editor, QStringLiteral("book"));
    EXPECT_TRUE(helper->isEditingDetailView());
    // Return stores it and ends edit mode.
    QTest::keyClick(editor, Qt::Key_Return);
    endEvent();
    EXPECT_FALSE(helper->userRequestsEditingDetailView());
    ASSERT_NE(medium->userSynopsisAttributedString(), nullptr);
    EXPECT_EQ(medium->userSynopsisAttributedString()->toPlainText(), QStringLiteral("A fine\nbook"));
    EXPECT_FALSE(context()->hasChanges()) << "the edit was saved";
    // Shown now that it has text, though not editing.
    EXPECT_TRUE(view->showsUserSynopsis());

    // A second edit, then one undo takes back only the second.
    helper->setUserRequestsEditingDetailView(true);
    endEvent();
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    // The caret is sent to the end of the text first, so the "!" lands after "book" wherever the
    // caret was left when edit mode began again.
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("!"));
    QTest::keyClick(editor, Qt::Key_Return);
    endEvent();
    EXPECT_EQ(medium->userSynopsisAttributedString()->toPlainText(), QStringLiteral("A fine\nbook!"));
    document.undoManager()->undo();
    endEvent();
    ASSERT_NE(medium->userSynopsisAttributedString(), nullptr);
    EXPECT_EQ(medium->userSynopsisAttributedString()->toPlainText(), QStringLiteral("A fine\nbook"));
    // The editor is compared as well as the item: an undo that changed only the stored text would
    // leave the old words on screen, ready to be stored again.
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("A fine\nbook"));
    EXPECT_FALSE(context()->hasChanges()) << "the undo was saved";
    // The second undo takes back the whole first edit, six characters, a line break and four more,
    // in one step. The item is left with no description at all, a null pointer and not an empty
    // text.
    document.undoManager()->undo();
    endEvent();
    EXPECT_EQ(medium->userSynopsisAttributedString(), nullptr);
    // Redo brings back the first edit only. The "!" of the second one stays undone, so the text
    // ends in "book".
    document.undoManager()->redo();
    endEvent();
    ASSERT_NE(medium->userSynopsisAttributedString(), nullptr);
    EXPECT_EQ(medium->userSynopsisAttributedString()->toPlainText(), QStringLiteral("A fine\nbook"));

    // Unchanged text commits nothing.
    const bool couldUndo = document.undoManager()->canUndo();
    view->commitUserSynopsis();
    EXPECT_EQ(document.undoManager()->canUndo(), couldUndo);
}

TEST_F(CatalogueTabs, TheCoverWellTakesPicturesWithinTheLimitsAndUndoes)
{
    QUMedia* medium = item(QStringLiteral("Covered"));
    select({medium});
    showTab(LibraryDocumentDetailsHelper::SynopsisTab);
    QUSynopsesView* view = helper->synopsesView();
    ASSERT_NE(view->selectedMedium(), nullptr);
    EXPECT_FALSE(view->imageSize().isEmpty());

    const QByteArray red = pngOf(Qt::red);
    // Each case builds its own clipboard data when its turn comes. The function makes it with new,
    // and the loop takes ownership, so it is freed at the end of that round.
    struct Case {
        const char* name;
        std::function<QMimeData*()> make;
        bool taken;
    };
    QTemporaryDir folder;
    const QString picturePath = folder.filePath(QStringLiteral("cover.png"));
    {
        // The inner scope closes the file, which writes out its buffer, before the path is offered
        // as a cover. The text file below is written in the same way.
        QFile file(picturePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngOf(Qt::blue));
    }
    const QString textPath = folder.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(textPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    const std::vector<Case> cases = {
        {"PNG bytes",
         [&] {
             auto* m = new QMimeData;
             m->setData(QStringLiteral("image/png"), red);
             return m;
         },
         true},
        {"a picture file",
         [&] {
             auto* m = new QMimeData;
             m->setUrls({QUrl::fromLocalFile(picturePath)});
             return m;
         },
         true},
        {"plain text",
         [] {
             auto* m = new QMimeData;
             m->setText(QStringLiteral("hello"));
             return m;
         },
         false},
        {"a text file",
         [&] {
             auto* m = new QMimeData;
             m->setUrls({QUrl::fromLocalFile(textPath)});
             return m;
         },
         false},
        {"PNG bytes that are no picture",
         [] {
             auto* m = new QMimeData;
             // The data carries the right format name but no PNG signature, so the name alone must
             // not be enough for the cover to be taken.
             m->setData(QStringLiteral("image/png"), "garbage");
             return m;
         },
         false},
        {"a PNG claiming 30000 x 30000 pixels",
         [] {
             auto* m = new QMimeData;
             // 30000 by 30000 is 900 million pixels, or about 3.6 GB at four bytes each, while the
             // file itself stays tiny. Limiting the number of bytes would not stop it; the
             // declared size has to count.
             m->setData(QStringLiteral("image/png"), pngDeclaring(30000, 30000));
             return m;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that is taken is undone again before the next one, so each case starts from the
        // original cover and their order does not matter.
        const QByteArray before = coverOf(medium);
        const std::unique_ptr<QMimeData> mimeData(c.make());
        // The test keeps ownership of the data and frees it after the round, so the view has to
        // take what it needs before the round ends.
        EXPECT_EQ(view->pasteCover(mimeData.get()), c.taken);
        endEvent();
        if (c.taken) {
            EXPECT_NE(coverOf(medium), before);
            EXPECT_FALSE(context()->hasChanges()) << "the new cover was saved";
            document.undoManager()->undo();
            endEvent();
            EXPECT_EQ(coverOf(medium), before) << "one undo puts the old cover back";
        } else {
            EXPECT_EQ(coverOf(medium), before);
        }
    }

    // Drop: offered only what it can take.
    const std::unique_ptr<QMimeData> dropped(new QMimeData);
    dropped->setData(QStringLiteral("image/png"), red);
    EXPECT_TRUE(view->canTakeCoverFrom(dropped.get()));
    const std::unique_ptr<QMimeData> text(new QMimeData);
    text->setText(QStringLiteral("hello"));
    EXPECT_FALSE(view->canTakeCoverFrom(text.get()));
    // The event keeps a plain pointer to the data, which is declared earlier and so outlives it.
    // event() is protected in QWidget but public in QObject; calling it through the base class
    // still reaches the view's own handler, because the function is virtual.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
    // Handed to the view itself: with no drag in progress the application
    // does not deliver a drop.
    static_cast<QObject*>(view)->event(&drop);
    endEvent();
    EXPECT_TRUE(drop.isAccepted());
    // The stored bytes equal the dropped ones, so a PNG within the limits is kept as it came and
    // not encoded again.
    EXPECT_EQ(coverOf(medium), red);
}

TEST_F(CatalogueTabs, CopyAndCutGiveTiffAndJpeg2000AndKeepTheCover)
{
    QUMedia* medium = item(QStringLiteral("Covered"));
    select({medium});
    showTab(LibraryDocumentDetailsHelper::SynopsisTab);
    QUSynopsesView* view = helper->synopsesView();
    const QByteArray red = pngOf(Qt::red);
    const std::unique_ptr<QMimeData> source(new QMimeData);
    source->setData(QStringLiteral("image/png"), red);
    // Copying needs a cover to start from. The paste is asserted because without it the loop would
    // fail for a reason that has nothing to do with the clipboard.
    ASSERT_TRUE(view->pasteCover(source.get()));
    endEvent();

    // Copy runs first and cut second. Both must leave the cover in place, so the keys for cutting
    // do the same here as those for copying.
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        // Without clearing, the second round could pass on the data that the first one left on the
        // clipboard.
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(view, cut ? QKeySequence::Cut : QKeySequence::Copy);
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(copied, nullptr);
        ASSERT_TRUE(copied->hasFormat(QStringLiteral("image/tiff")));
        ASSERT_TRUE(copied->hasFormat(QStringLiteral("image/jp2")));
        // A copy of its own that can be changed, because QBuffer works on a QByteArray through a
        // pointer; the array has to live as long as the reader uses it.
        QByteArray tiff = copied->data(QStringLiteral("image/tiff"));
        QBuffer buffer(&tiff);
        QImageReader reader(&buffer, "tiff");
        const QImage fromTiff = reader.read();
        ASSERT_FALSE(fromTiff.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(fromTiff.size(), QSize(40, 60));
        // The exact colour is expected back, so the TIFF must be written without loss. For the
        // JPEG 2000 copy below only the size is compared, not the colour.
        EXPECT_EQ(fromTiff.pixelColor(5, 5), QColor(Qt::red));
        // LZW: the tag says 5.
        EXPECT_TRUE(tiff.contains(QByteArray::fromHex("0301030001000000050000"))) << "compression tag 259 = 5 (LZW)";
        // The format name on the clipboard is just a label, so the bytes are examined twice: first
        // for the JP2 container, then by decoding them into a picture.
        const QByteArray jp2 = copied->data(QStringLiteral("image/jp2"));
        EXPECT_EQ(Jpeg2000::sniff(jp2), Jpeg2000::Container::JP2) << "a PNG cover is encoded, not passed off as JP2";
        const std::optional<QImage> fromJp2 = Jpeg2000::decode(jp2);
        ASSERT_TRUE(fromJp2.has_value());
        EXPECT_EQ(fromJp2->size(), QSize(40, 60));
        EXPECT_EQ(coverOf(medium), red) << "the cover stays";
    }
    // Nothing to copy without a picture.
    EXPECT_EQ(QUSynopsesView::mimeDataForCoverData("not a picture"), nullptr);
}

TEST_F(CatalogueTabs, SimilarTabFollowsTheSelection)
{
    QUMedia* medium = item(QStringLiteral("Liked"));
    ManagedObject* entry = entryFor(medium);
    ManagedObject* recommendation = context()->insertNewObject(QURecommendationEntityName);
    recommendation->setValueForKey(QStringLiteral("A Similar Book"), QStringLiteral("title"));
    recommendation->setValueForKey(0, QURecommendationOrderAttributeKey);
    // The recommendation hangs on the catalogue entry and not on the item, so the view has to go
    // from the selected item to its entry to find it.
    recommendation->setToOne(entry, QURecommendationAmazonPerCountryCacheEntryRelationshipKey);
    context()->processPendingChangesAndSave();
    endEvent();
    select({medium});
    showTab(LibraryDocumentDetailsHelper::SimilarTab);
    QUSimilarView* view = helper->similarView();
    ASSERT_NE(view, nullptr);
    // The view takes its selection from the controller of the shelf, the same object the media
    // helper hands out, so selecting on the shelf is enough to change this tab.
    EXPECT_EQ(view->controller(), window->mediaHelper()->shelfMediaArrayController());
    QTRY_COMPARE(headings(view), QStringList({QStringLiteral("A Similar Book")}));
    EXPECT_TRUE(view->isVisible());
    // The tab is not chosen again: changing the selection alone has to empty the view that is
    // already showing.
    select({item(QStringLiteral("Plain"))});
    EXPECT_TRUE(view->sortedManagedObjectsToInspect().isEmpty());
}

TEST_F(CatalogueTabs, SimilarItemsShowTheirCoversAndDragOutTheirCataloguePage)
{
    QUMedia* medium = item(QStringLiteral("Liked"));
    ManagedObject* entry = entryFor(medium);
    // Adds a recommendation to the shared entry. An empty number is left unset and not stored as
    // an empty string, so the second item really has none. The caller saves once after adding
    // both.
    const auto recommend = [&](const QString& title, const QString& asin, int order) {
        ManagedObject* recommendation = context()->insertNewObject(QURecommendationEntityName);
        recommendation->setValueForKey(title, QStringLiteral("title"));
        if (!asin.isEmpty())
            recommendation->setValueForKey(asin, QStringLiteral("asin"));
        recommendation->setValueForKey(QStringLiteral("us"), QStringLiteral("countryCode"));
        recommendation->setValueForKey(order, QURecommendationOrderAttributeKey);
        recommendation->setToOne(entry, QURecommendationAmazonPerCountryCacheEntryRelationshipKey);
    };
    recommend(QStringLiteral("With A Number"), QStringLiteral("B00SIMILAR"), 0);
    recommend(QStringLiteral("Without One"), QString(), 1);
    context()->processPendingChangesAndSave();
    endEvent();
    select({medium});
    showTab(LibraryDocumentDetailsHelper::SimilarTab);
    QUSimilarView* view = helper->similarView();
    ASSERT_NE(view, nullptr);
    QTRY_COMPARE(headings(view), QStringList({QStringLiteral("With A Number"), QStringLiteral("Without One")}));
    // The covers are taken by row, and the headings have just been compared, so row 0 is known to
    // be the item with a number and row 1 the one without.
    auto* cover = view->itemViews().at(0)->findChild<QUSimilarMediumImageView*>();
    auto* noNumber = view->itemViews().at(1)->findChild<QUSimilarMediumImageView*>();
    ASSERT_NE(cover, nullptr);
    ASSERT_NE(noNumber, nullptr);
    EXPECT_EQ(cover->accessibleName(), QStringLiteral("With A Number"));

    // Drawn once seen (the item's placeholder cover without a picture).
    QTRY_VERIFY(cover->isImageLoaded());
    EXPECT_FALSE(cover->image().isNull());
    // The picture may be smaller than its widget but must not reach outside it, where it would be
    // clipped.
    EXPECT_TRUE(cover->rect().contains(cover->imageRect()));

    // The drag carries the item's catalogue page; without a number, nothing.
    std::unique_ptr<QMimeData> dragged(cover->makeDragMimeData());
    // makeDragMimeData() hands over ownership, hence the unique_ptr. The page address is built
    // from both the number and the country code "us" stored with the item, so losing either one
    // would change it.
    ASSERT_NE(dragged, nullptr);
    EXPECT_EQ(dragged->urls(),
              QList<QUrl>({QUrl(CatalogueStores::urlToViewMediumOnAmazonWithASIN(QStringLiteral("B00SIMILAR"),
                                                                                 QStringLiteral("us")))}));
    // Waiting for the picture first rules out that the drag gives nothing merely because the cover
    // has not loaded; the missing number is then the reason.
    QTRY_VERIFY(noNumber->isImageLoaded());
    EXPECT_EQ(noNumber->makeDragMimeData(), nullptr);

    // A real drag past the start distance runs and ends (refused offscreen).
    QTest::mousePress(cover, Qt::LeftButton, {}, QPoint(10, 10));
    // Three times the start distance is clearly past the point where a press becomes a drag. With
    // a distance of 10 the pointer goes from x 10 to x 40.
    QTest::mouseMove(cover, QPoint(10 + 3 * QApplication::startDragDistance(), 10));
    QTest::mouseRelease(cover, Qt::LeftButton, {}, QPoint(10 + 3 * QApplication::startDragDistance(), 10));
    EXPECT_TRUE(cover->isVisible());
}

TEST(DialogBubble, ABodyWithATailToTheBottomLeftCorner)
{
    struct Case {
        QRectF rect;
        double scale;
    };
    // Covers whole and fractional rectangles and scales of 1, 1.5 and 2. The last one is small, 60
    // by 45, yet still leaves room for a body above the tail.
    for (const Case& c : {Case{QRectF(0, 0, 200, 100), 1}, Case{QRectF(0, 0, 200, 100), 2},
                          Case{QRectF(0, 0, 120.3, 70.6), 1}, Case{QRectF(0, 0, 60, 45), 1.5}}) {
        SCOPED_TRACE(QStringLiteral("%1x%2 at %3").arg(c.rect.width()).arg(c.rect.height()).arg(c.scale).toStdString());
        const QPainterPath path = QUDialogBubbleView::bubblePath(c.rect, 1, c.scale);
        ASSERT_FALSE(path.isEmpty());
        const QRectF bounds = path.boundingRect();
        // The tail reaches the bottom-left corner; the body keeps inside.
        EXPECT_NEAR(bounds.left(), c.rect.left(), 1.0);
        // Within one unit, because the outline need not touch the edge exactly. Together with the
        // check on the left side this shows that the tail fills the bottom-left corner.
        EXPECT_NEAR(bounds.bottom(), c.rect.bottom(), 1.0);
        // (A fractional rectangle is first widened to whole pixels.)
        EXPECT_LE(bounds.right(), std::ceil(c.rect.right()));
        EXPECT_GE(bounds.top(), c.rect.top());
        // The body ends one unit above the strip kept for the tail. For a rectangle 100 high that
        // is 99 less the tail's height, and the point tested next lies halfway between the top and
        // this line.
        const double bodyBottom = c.rect.bottom() - QUDialogBubbleView::TailHeight - 1;
        EXPECT_TRUE(path.contains(QPointF(c.rect.center().x(), (c.rect.top() + bodyBottom) / 2)));
        // Under the body: the tail, and nothing to its right.
        const double tailStart = c.rect.left() + (c.rect.bottom() - bodyBottom);
        // This is the centre of gravity of the tail's triangle, the mean of its three corners: two
        // on the body's lower edge, TailWidth apart, and the tip at the rectangle's bottom-left.
        // That point lies inside a triangle of any shape, so the test needs no margin of its own.
        const QPointF tailMiddle((2 * tailStart + QUDialogBubbleView::TailWidth + c.rect.left()) / 3,
                                 (2 * bodyBottom + c.rect.bottom()) / 3);
        EXPECT_TRUE(path.contains(tailMiddle));
        // For the 200 by 100 rectangle this is the point (195, 95), far to the right of the tail
        // and near the bottom, where the background must show through.
        EXPECT_FALSE(path.contains(QPointF(c.rect.right() - 5, c.rect.bottom() - 5)));
        // The rounded corners are cut.
        EXPECT_FALSE(path.contains(QPointF(c.rect.left() + 2, c.rect.top() + 2)));
    }
    // No room for a body: nothing is drawn.
    EXPECT_TRUE(QUDialogBubbleView::bubblePath(QRectF(0, 0, 50, 20)).isEmpty());

    // Drawn yellow inside, its children in the body.
    QUDialogBubbleView bubble;
    bubble.resize(200, 100);
    // grab() paints the widget without showing it. The picture can have more pixels than the
    // widget has units on a dense screen, so the sample point is taken from the picture's own
    // size.
    const QImage picture = bubble.grab().toImage();
    // Half across and a third down lies well inside the body, away from its outline, its rounded
    // corners and the tail, so smoothed edges cannot tint the colour.
    const QColor inside = picture.pixelColor(picture.width() / 2, picture.height() / 3);
    EXPECT_EQ(inside, QColor(Qt::yellow));
    // The lower bound keeps the contents from shrinking to almost nothing, and the upper one keeps
    // them out of the tail's strip at the bottom.
    EXPECT_GE(bubble.contentsRect().bottom(), 40);
    EXPECT_LE(bubble.contentsRect().bottom(), 100 - int(QUDialogBubbleView::TailHeight));
}

using DetailsGoldens = CatalogueTabs;

// The looks, against pictures kept in tests/data/window/goldens
// (QL_REGENERATE_GOLDENS=1 writes them again after a change of look that
// is meant).
TEST_F(DetailsGoldens, TheReviewsTab)
{
    // The ratings 4.0 and 1.5 and the average of 3.5 bring full, half and empty stars into one
    // picture, and the bold word shows that a review's markup is drawn.
    QUReviewsView* view =
        showReviews(QStringLiteral("Rated"),
                    {{QStringLiteral("netRating"), 3.5}, {QStringLiteral("totalReviewsCount"), 7}},
                    {{0, QStringLiteral("A reader"), QStringLiteral("<p>") + words(14) + QStringLiteral("</p>"), 4.0},
                     {1, QStringLiteral("Another reader"),
                      QStringLiteral("<p><b>Bold</b> ") + words(20) + QStringLiteral("</p>"), 1.5}})
            .view;
    ASSERT_NE(view, nullptr);
    // Waits for both rows, since a picture taken earlier would show a half-filled tab and differ
    // from run to run.
    QTRY_COMPARE(view->itemViews().size(), 2);
    QScrollArea* area = view->enclosingScrollArea();
    // A fixed size for the scroll area makes the picture independent of how the window divided its
    // space. The layout then gets two rounds of endEvent() before the picture is taken.
    area->resize(320, 360);
    endEvent();
    endEvent();
    testsupport::expectMatchesGolden(rendered(*area), QStringLiteral("window/goldens/details-reviews-tab.png"));
}

TEST_F(DetailsGoldens, ThePaneEditing)
{
    QUMedia* medium = item(QStringLiteral("An Item Being Edited"));
    medium->setValueForKey(QStringLiteral("Ann Author"), QStringLiteral("creatorsCompositeString"));
    context()->processPendingChangesAndSave();
    select({medium});
    showTab(LibraryDocumentDetailsHelper::DetailsTab);
    helper->setUserRequestsEditingDetailView(true);
    endEvent();
    ASSERT_TRUE(helper->isEditingDetailView());
    // The parent of the tabs is what gets drawn, so the picture also holds whatever the pane shows
    // around them and not just the current tab.
    QWidget* pane = helper->tabView()->parentWidget();
    ASSERT_NE(pane, nullptr);
    QSplitter* split = helper->detailsSplitView();
    // Gives the pane 360 and the rest of the width to the other side. A splitter scales these
    // numbers to the space it has, so they set the shares and the handle's width comes off the
    // total.
    split->setSizes({split->width() - 360, 360});
    endEvent();
    endEvent();
    testsupport::expectMatchesGolden(rendered(*pane), QStringLiteral("window/goldens/details-pane-editing.png"));
}
