// The details pane's Synopsis, Reviews and Similar tabs: the stars, the
// average rating, which descriptions show, the user's own description
// edited as one undo step and one save, and the cover well's copy, paste
// and drop.

#include "DetailsPaneFixture.h"

#include "GoldenImage.h"
#include "Jpeg2000.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QUMediaArrayController.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QURecommendationManagedObject.h"
#include "QUReviewManagedObject.h"
#include "QUReviewsView.h"
#include "QUSimilarView.h"
#include "QUSynopsesView.h"
#include "QUSynopsisManagedObject.h"
#include "QUUserSynopsisEditingScratchObject.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtEndian>

using namespace windowtest;

namespace {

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

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffU;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

// A PNG whose header claims a picture far beyond a cover's limits.
QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray png = pngOf(Qt::red);
    auto* bytes = reinterpret_cast<uchar*>(png.data());
    qToBigEndian(width, bytes + 16);
    qToBigEndian(height, bytes + 20);
    qToBigEndian(crc32(png.mid(12, 17)), bytes + 29);
    return png;
}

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
        ManagedObject* entry = context()->insertNewObject(QUAmazonPerCountryCacheEntryEntityName);
        entry->setValueForKey(QStringLiteral("B000000001"), QStringLiteral("asin"));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            entry->setValueForKey(it.value(), it.key());
        medium->setValueForKey(QStringLiteral("B000000001"), QStringLiteral("asin"));
        medium->setToOne(entry, QUMediaAmazonPerCountryCacheEntryRelationshipKey);
        context()->processPendingChangesAndSave();
        endEvent();
        return entry;
    }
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
    void showTab(int tab)
    {
        helper->setDetailTabViewSelectedIndex(tab);
        endEvent();
        endEvent();
    }
    static QStringList headings(const QUSimpleStackingCollectionView* view)
    {
        QStringList result;
        for (QWidget* row : view->itemViews())
            result.append(row->accessibleName());
        return result;
    }
    QByteArray coverOf(QUMedia* medium) const { return medium->plainCoverImageData(); }
};

}  // namespace

TEST(RatingStars, FullHalfAndEmptyStarsForTheValue)
{
    const QString full = QStringLiteral("ratingSmallBlueStar");
    const QString half = QStringLiteral("ratingSmallHalfBlueStar");
    const QString empty = QStringLiteral("ratingSmallEmptyStar");
    struct Case {
        double value;
        QStringList names;
    };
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
        for (const QString& name : {QStringLiteral("rating%1BlueStar"), QStringLiteral("rating%1HalfBlueStar"),
                                    QStringLiteral("rating%1PurpleStar"), QStringLiteral("rating%1HalfPurpleStar"),
                                    QStringLiteral("rating%1EmptyStar")}) {
            EXPECT_FALSE(QUOpaqueBackgroundRatingLevelIndicator::starImage(name.arg(size)).isNull())
                << name.arg(size).toStdString();
        }
    }
}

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
        const auto average = QUReviewsView::averageRating(c.rating, c.count);
        EXPECT_EQ(average ? average->sentence : QString(), c.sentence) << c.rating.toString().toStdString();
    }
}

TEST(SynopsesFilter, ShortAndDownloadDescriptionsAreLeftOut)
{
    // Tested on the objects the view reads, with a context of their own.
    testsupport::IsolatedHome home;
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
    QUMedia* medium = item(QStringLiteral("Rated"));
    ManagedObject* entry = entryFor(medium, {{QStringLiteral("netRating"), 4.5}});
    text(entry, QUReviewEntityName, 1, QStringLiteral("Second"), words(12), {{QUReviewRatingAttributeKey, 2.0}});
    text(entry, QUReviewEntityName, 0, QStringLiteral("First"), words(12), {{QUReviewRatingAttributeKey, 3.5}});
    select({medium});
    showTab(LibraryDocumentDetailsHelper::ReviewsTab);
    QUReviewsView* view = helper->reviewsView();
    ASSERT_NE(view, nullptr);
    QTRY_COMPARE(headings(view), QStringList({QStringLiteral("First"), QStringLiteral("Second")}));
    ASSERT_TRUE(view->averageRatingView()->isVisible());
    EXPECT_EQ(view->averageRatingView()->accessibleName(),
              QStringLiteral("An average rating of 4.5 was given by all Amazon customers."));
    // The reviews start under the heading.
    EXPECT_GE(view->itemViews().first()->y(), view->averageRatingView()->geometry().bottom());
    auto* stars = view->itemViews().first()->findChild<QUOpaqueBackgroundRatingLevelIndicator*>();
    ASSERT_NE(stars, nullptr);
    EXPECT_EQ(stars->value(), 3.5);

    // The catalogue's count arrives: the sentence names it.
    entry->setValueForKey(120, QStringLiteral("totalReviewsCount"));
    context()->processPendingChangesAndSave();
    endEvent();
    QTRY_COMPARE(view->averageRatingView()->accessibleName(),
                 QStringLiteral("An average rating of 4.5 was given by 120 Amazon customers."));

    // Another item without a catalogue entry: nothing.
    QUMedia* plain = item(QStringLiteral("Plain"));
    select({plain});
    showTab(LibraryDocumentDetailsHelper::ReviewsTab);
    EXPECT_TRUE(view->sortedManagedObjectsToInspect().isEmpty());
    EXPECT_FALSE(view->averageRatingView()->isVisible());
}

TEST_F(CatalogueTabs, SynopsesLeaveOutShortOnesAndShowTheUsersDescriptionWhenItShould)
{
    QUMedia* medium = item(QStringLiteral("Described"));
    ManagedObject* entry = entryFor(medium);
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
    EXPECT_GT(view->itemViews().first()->y(), view->userSynopsisTextView()->geometry().bottom());

    // Two items: no single description to show.
    QUMedia* other = item(QStringLiteral("Other"));
    select({medium, other});
    EXPECT_FALSE(view->showsUserSynopsis());
}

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
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClicks(editor, QStringLiteral("A fine"));
    // Shift-Return breaks the line and stays in the field.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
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
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("!"));
    QTest::keyClick(editor, Qt::Key_Return);
    endEvent();
    EXPECT_EQ(medium->userSynopsisAttributedString()->toPlainText(), QStringLiteral("A fine\nbook!"));
    document.undoManager()->undo();
    endEvent();
    ASSERT_NE(medium->userSynopsisAttributedString(), nullptr);
    EXPECT_EQ(medium->userSynopsisAttributedString()->toPlainText(), QStringLiteral("A fine\nbook"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("A fine\nbook"));
    EXPECT_FALSE(context()->hasChanges()) << "the undo was saved";
    document.undoManager()->undo();
    endEvent();
    EXPECT_EQ(medium->userSynopsisAttributedString(), nullptr);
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
    struct Case {
        const char* name;
        std::function<QMimeData*()> make;
        bool taken;
    };
    QTemporaryDir folder;
    const QString picturePath = folder.filePath(QStringLiteral("cover.png"));
    {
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
             m->setData(QStringLiteral("image/png"), "garbage");
             return m;
         },
         false},
        {"a PNG claiming 30000 x 30000 pixels",
         [] {
             auto* m = new QMimeData;
             m->setData(QStringLiteral("image/png"), pngDeclaring(30000, 30000));
             return m;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = coverOf(medium);
        const std::unique_ptr<QMimeData> mimeData(c.make());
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
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
    // Handed to the view itself: with no drag in progress the application
    // does not deliver a drop.
    static_cast<QObject*>(view)->event(&drop);
    endEvent();
    EXPECT_TRUE(drop.isAccepted());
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
    ASSERT_TRUE(view->pasteCover(source.get()));
    endEvent();

    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(view, cut ? QKeySequence::Cut : QKeySequence::Copy);
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(copied, nullptr);
        ASSERT_TRUE(copied->hasFormat(QStringLiteral("image/tiff")));
        ASSERT_TRUE(copied->hasFormat(QStringLiteral("image/jp2")));
        QByteArray tiff = copied->data(QStringLiteral("image/tiff"));
        QBuffer buffer(&tiff);
        QImageReader reader(&buffer, "tiff");
        const QImage fromTiff = reader.read();
        ASSERT_FALSE(fromTiff.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(fromTiff.size(), QSize(40, 60));
        EXPECT_EQ(fromTiff.pixelColor(5, 5), QColor(Qt::red));
        // LZW: the tag says 5.
        EXPECT_TRUE(tiff.contains(QByteArray::fromHex("0301030001000000050000"))) << "compression tag 259 = 5 (LZW)";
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
    recommendation->setToOne(entry, QURecommendationAmazonPerCountryCacheEntryRelationshipKey);
    context()->processPendingChangesAndSave();
    endEvent();
    select({medium});
    showTab(LibraryDocumentDetailsHelper::SimilarTab);
    QUSimilarView* view = helper->similarView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->controller(), window->mediaHelper()->shelfMediaArrayController());
    QTRY_COMPARE(headings(view), QStringList({QStringLiteral("A Similar Book")}));
    EXPECT_TRUE(view->isVisible());
    select({item(QStringLiteral("Plain"))});
    EXPECT_TRUE(view->sortedManagedObjectsToInspect().isEmpty());
}

using DetailsGoldens = CatalogueTabs;

// The looks, against pictures kept in tests/data/window/goldens
// (QL_REGENERATE_GOLDENS=1 writes them again after a change of look that
// is meant).
TEST_F(DetailsGoldens, TheReviewsTab)
{
    QUMedia* medium = item(QStringLiteral("Rated"));
    ManagedObject* entry =
        entryFor(medium, {{QStringLiteral("netRating"), 3.5}, {QStringLiteral("totalReviewsCount"), 7}});
    text(entry, QUReviewEntityName, 0, QStringLiteral("A reader"),
         QStringLiteral("<p>") + words(14) + QStringLiteral("</p>"), {{QUReviewRatingAttributeKey, 4.0}});
    text(entry, QUReviewEntityName, 1, QStringLiteral("Another reader"),
         QStringLiteral("<p><b>Bold</b> ") + words(20) + QStringLiteral("</p>"), {{QUReviewRatingAttributeKey, 1.5}});
    select({medium});
    showTab(LibraryDocumentDetailsHelper::ReviewsTab);
    QUReviewsView* view = helper->reviewsView();
    QTRY_COMPARE(view->itemViews().size(), 2);
    QScrollArea* area = view->enclosingScrollArea();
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
    QWidget* pane = helper->tabView()->parentWidget();
    ASSERT_NE(pane, nullptr);
    QSplitter* split = helper->detailsSplitView();
    split->setSizes({split->width() - 360, 360});
    endEvent();
    endEvent();
    testsupport::expectMatchesGolden(rendered(*pane), QStringLiteral("window/goldens/details-pane-editing.png"));
}
