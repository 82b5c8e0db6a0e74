/*
 * Exercises the synopses and reviews of the model, from the catalogue and from the user, inside
 * the object context of the fixture. A test makes objects with text<T>(), gives them HTML or an
 * edited document, and reads back the plain string, the styled document or a value by key;
 * formatOf picks out the look of a word. The stored string is the source: the plain and styled
 * forms are derived from it and must follow it through the setter, a primitive write or a refresh.
 * The editing test also crosses save() and reopen(), after which the object is looked up again by
 * its uuid.
 */
#include "CoverTestSupport.h"
#include "QUOrderedRichTextContainerManagedObject.h"
#include "QUReviewManagedObject.h"
#include "QUSynopsisManagedObject.h"
#include "QUUserReviewManagedObject.h"
#include "QUUserSynopsisManagedObject.h"
#include "RichText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

using namespace covertest;

namespace {

// The character format of the first fragment holding `text`.
QTextCharFormat formatOf(const QTextDocument* document, const QString& text)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // The text must lie within one fragment: words whose look changes halfway are split
            // and not found. A part is enough, so "Plain" matches the fragment "Plain ".
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat();
        }
    }
    // The failure is recorded but does not stop the caller, whose own checks then run against a
    // default format.
    ADD_FAILURE() << "no fragment holds " << text.toStdString();
    return {};
}

// The test framework builds a new fixture for each test, so objects made in one test are not seen
// by the next.
class RichTextContainerTest : public CoverFixture {
protected:
    // The context returns a more general pointer, which dynamic_cast brings to T. The tests use
    // the object but never delete it.
    template <class T>
    T* text(const QString& html = {})
    {
        auto* object = dynamic_cast<T*>(context->insertNewObject(T::classEntityName()));
        // A null string means that the setter is not called at all, which differs from setting an
        // empty text.
        if (!html.isNull())
            object->setHtmlString(html);
        return object;
    }
};

TEST_F(RichTextContainerTest, TheStoredTextIsReadAsRtfOnlyWhenItBeginsWithTheRtfHeader)
{
    struct Case {
        const char* name;
        QString html;
        QString plain;  // null: no styled text at all
    };
    // The font table names Helvetica, which must not leak into the plain text, and the inner group
    // makes one word bold. What remains is "Hello bold world".
    const QString rtf =
        QStringLiteral("{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Helvetica;}}\\f0 Hello {\\b bold} world}");
    // QString("") is empty but not null, QString() is null; both must give no document. In the
    // plain text row the lone & begins no entity and stays as it is.
    const QList<Case> cases = {
        {"RTF", rtf, QStringLiteral("Hello bold world")},
        {"RTF after a space is HTML", QLatin1Char(' ') + rtf, QString()},
        {"HTML", QStringLiteral("<p>A <b>bold</b> claim.<br>Second line</p>"),
         QStringLiteral("A bold claim.\nSecond line")},
        {"plain text", QStringLiteral("Just words & more"), QStringLiteral("Just words & more")},
        {"empty", QString(""), QString()},
        {"nil", QString(), QString()},
        {"markup without text", QStringLiteral("<p></p>"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* synopsis = text<QUSynopsisManagedObject>();
        // Called here rather than through text(), which would skip the setter for the null row.
        synopsis->setHtmlString(c.html);
        const QTextDocument* document = synopsis->attributedString();
        // This row is found by its name, so a new name in the table must be repeated here.
        // Otherwise its null plain text would send it to the branch below, which expects no
        // document.
        if (QString(c.name) == QStringLiteral("RTF after a space is HTML")) {
            ASSERT_NE(document, nullptr);
            EXPECT_TRUE(synopsis->string().contains(QStringLiteral("{\\rtf1"))) << "read as text, not as RTF";
            continue;
        }
        if (c.plain.isNull()) {
            EXPECT_EQ(document, nullptr);
            EXPECT_TRUE(synopsis->string().isEmpty());
            continue;
        }
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(synopsis->string(), c.plain);
        // Reading by key must give the same text as the getter.
        EXPECT_EQ(synopsis->valueForKey(QURichTextContainerStringKey).toString(), c.plain);
    }
}

// Catalogue HTML gets the class's look, in bold or italics where the
// markup says so.
TEST_F(RichTextContainerTest, HtmlIsStyledWithTheBaseAttributesOfItsClass)
{
    const QString html = QStringLiteral("<p>Plain <b>bold</b> <i>italic</i> <font color=\"#ff0000\">red</font></p>");
    struct Case {
        const char* name;
        QURichTextContainerManagedObject* object;
        double pointSize;  // 0: no base look
    };
    // The size goes with the kind of text, not with its writer: 12 for both synopses, 11 for both
    // reviews.
    const QList<Case> cases = {
        {"synopsis", text<QUSynopsisManagedObject>(html), 12.0},
        {"review", text<QUReviewManagedObject>(html), 11.0},
        {"user synopsis", text<QUUserSynopsisManagedObject>(html), 12.0},
        {"user review", text<QUUserReviewManagedObject>(html), 11.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QTextDocument* document = c.object->attributedString();
        ASSERT_NE(document, nullptr);
        const QTextCharFormat plain = formatOf(document, QStringLiteral("Plain"));
        EXPECT_EQ(plain.fontPointSize(), c.pointSize);
        EXPECT_EQ(plain.fontFamilies().toStringList(), QStringList{QStringLiteral("Helvetica")});
        // redF() is a rounded value, so a small tolerance is allowed. Pure red would read 1.0 and
        // black 0.0, both far outside it; the same bound below shows that the font element's
        // colour is ignored.
        EXPECT_NEAR(plain.foreground().color().redF(), 0.2, 0.01);
        EXPECT_EQ(document->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
        // What the markup says wins.
        EXPECT_EQ(formatOf(document, QStringLiteral("bold")).fontWeight(), QFont::Bold);
        EXPECT_EQ(formatOf(document, QStringLiteral("bold")).fontPointSize(), c.pointSize);
        EXPECT_TRUE(formatOf(document, QStringLiteral("italic")).fontItalic());
        // Markup other than bold and italics only holds text.
        EXPECT_NEAR(formatOf(document, QStringLiteral("red")).foreground().color().redF(), 0.2, 0.01);
    }
}

// Catalogue markup may name files of the user's; reading it loads none.
TEST_F(RichTextContainerTest, HtmlNeverLoadsTheFilesItNames)
{
    // The file is a working style rule: had it been applied, the paragraph would turn green, which
    // the last check of this test would notice.
    const QString secret = home.filePath(QStringLiteral("secret.css"));
    ASSERT_TRUE(testsupport::writeFile(secret, "p { color: #00ff00; }"));
    const QUrl url = QUrl::fromLocalFile(secret);
    auto* synopsis = text<QUSynopsisManagedObject>(
        QStringLiteral(
            "<html><head><link rel=\"stylesheet\" href=\"%1\"></head><body><p>Text <img src=\"%1\"></p></body></html>")
            .arg(url.toString()));
    const QTextDocument* document = synopsis->attributedString();
    ASSERT_NE(document, nullptr);
    // Asking for the resource gives the document a chance to load it, so this covers later
    // requests as well as the reading itself.
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, url).isValid());
    EXPECT_FALSE(document->resource(QTextDocument::StyleSheetResource, url).isValid());
    EXPECT_NE(formatOf(document, QStringLiteral("Text")).foreground().color(), QColor(0, 255, 0));
}

TEST_F(RichTextContainerTest, EditedTextIsStoredAsRtfAndReadBack)
{
    // Starts from catalogue HTML so that the edit has an earlier text to replace.
    auto* synopsis = text<QUUserSynopsisManagedObject>(QStringLiteral("<p>From the catalogue</p>"));
    QTextDocument edited;
    QTextCursor cursor(&edited);
    cursor.insertText(QStringLiteral("My own words, "));
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("strongly"), bold);
    cursor.insertBlock();
    // The accented letters show that characters beyond ASCII survive the way into RTF and back.
    cursor.insertText(QStringLiteral("and a second paragraph \u00e9t\u00e9."));
    synopsis->setAttributedString(&edited);
    // This header is what makes the stored text be read as RTF rather than HTML on the way back.
    EXPECT_TRUE(synopsis->htmlString().startsWith(QStringLiteral("{\\rtf")));
    ASSERT_NE(synopsis->attributedString(), nullptr);
    // Compared with the plain text of the edited document, so the break between its paragraphs
    // must survive as well.
    EXPECT_EQ(synopsis->string(), RichText::plainText(edited));
    EXPECT_EQ(formatOf(synopsis->attributedString(), QStringLiteral("strongly")).fontWeight(), QFont::Bold);
    // Taken while the object is still at hand: after reopen() the old pointer is not used again,
    // and the uuid is the way to find the text in the new context.
    const QString uuid = synopsis->uuidString();
    save();
    reopen();
    auto* again = dynamic_cast<QUUserSynopsisManagedObject*>(
        context->managedObjectWithUUIDString(uuid, QUUserSynopsisEntityName));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->string(), RichText::plainText(edited));

    // An empty or missing text stores nothing.
    QTextDocument empty;
    // The casts give both entries one type, which the braced list needs: an empty document and no
    // document at all must act alike.
    for (const QTextDocument* nothing :
         {static_cast<const QTextDocument*>(&empty), static_cast<const QTextDocument*>(nullptr)}) {
        // Puts a text in place first, so that each round has something to clear. Without it the
        // second round would start from nothing and prove little.
        again->setHtmlString(QStringLiteral("<p>something</p>"));
        again->setAttributedString(nothing);
        // Nothing means a null string and no value under the key, not an empty string or an RTF
        // shell without words.
        EXPECT_TRUE(again->htmlString().isNull());
        EXPECT_FALSE(again->valueForKey(QURichTextContainerHtmlStringAttributeKey).isValid());
        EXPECT_EQ(again->attributedString(), nullptr);
    }
}

TEST_F(RichTextContainerTest, CachesFollowEveryChangeOfTheText)
{
    auto* review = text<QUReviewManagedObject>(QStringLiteral("<p>First</p>"));
    QStringList seen;
    // The observer watches the plain text, while the change is made to the HTML. It reads the
    // value inside the callback, so "Second" in the list shows that the new text is already in
    // place when observers are told.
    review->addObserver(QURichTextContainerStringKey, [&seen](ManagedObject* object, const QString&) {
        seen.append(object->valueForKey(QStringLiteral("string")).toString());
    });
    const QTextDocument* first = review->attributedString();
    ASSERT_NE(first, nullptr);
    // The same pointer twice means the same document, not an equal one built anew. The pointer is
    // not used once the text changes.
    EXPECT_EQ(review->attributedString(), first) << "built once and kept";
    EXPECT_EQ(review->string(), QStringLiteral("First"));

    review->setHtmlString(QStringLiteral("<p>Second</p>"));
    EXPECT_EQ(review->string(), QStringLiteral("Second"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("Second")}) << "observers of the plain text hear of the change";

    // Changed beneath the setter, as undo of a stored value does.
    review->setPrimitiveValueForKey(QStringLiteral("<p>Third</p>"), QURichTextContainerHtmlStringAttributeKey);
    // The string was read as "Second" just before, so a cached value that missed the primitive
    // write would show up here.
    EXPECT_EQ(review->string(), QStringLiteral("Third"));

    // Faulting drops the caches; the text comes back from the store.
    review->setHtmlString(QStringLiteral("<p>Stored</p>"));
    // The refresh below takes the text from the store, so it has to be saved first.
    save();
    // Reading before the refresh fills the cache that the refresh then has to drop.
    EXPECT_EQ(review->string(), QStringLiteral("Stored"));
    context->refreshObject(review, false);
    EXPECT_EQ(review->string(), QStringLiteral("Stored"));
    ASSERT_NE(review->attributedString(), nullptr);
}

TEST_F(RichTextContainerTest, EachKindOfTextKnowsItsBoxAndItsSource)
{
    auto* synopsis = text<QUSynopsisManagedObject>();
    auto* review = text<QUReviewManagedObject>();
    auto* userSynopsis = text<QUUserSynopsisManagedObject>();
    auto* userReview = text<QUUserReviewManagedObject>();
    struct Case {
        const char* name;
        QURichTextContainerManagedObject* object;
        // What displayTextFullHeight() answers after it was set to false: synopses stay at true,
        // reviews follow the setting.
        bool alwaysFullHeight;
        bool editable;
        QString source;
    };
    // For a catalogue synopsis the source is a stored value. The user's texts answer with fixed
    // words though nothing is set on them, and the review, left unset, answers with an empty
    // string.
    synopsis->setValueForKey(QStringLiteral("Product Description"), QUOrderedRichTextContainerSourceAttributeKey);
    const QList<Case> cases = {
        {"synopsis", synopsis, true, false, QStringLiteral("Product Description")},
        {"review", review, false, false, QString()},
        {"user synopsis", userSynopsis, true, true, QStringLiteral("Your Description")},
        {"user review", userReview, false, false, QStringLiteral("You")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.object->isAutomaticallyDeleted());
        EXPECT_EQ(c.object->isEditable(), c.editable);
        EXPECT_EQ(c.object->source(), c.source);
        EXPECT_EQ(c.object->valueForKey(QStringLiteral("source")).toString(), c.source);
        c.object->setDisplayTextFullHeight(false);
        EXPECT_EQ(c.object->displayTextFullHeight(), c.alwaysFullHeight);
        c.object->setDisplayTextFullHeight(true);
        EXPECT_TRUE(c.object->displayTextFullHeight());
        // Still false after the full height was switched on, so the two flags are independent;
        // this one changes when it is set by key.
        EXPECT_FALSE(c.object->textIsTallerThanOurMinimumHeight());
        c.object->setValueForKey(true, QStringLiteral("textIsTallerThanOurMinimumHeight"));
        EXPECT_TRUE(c.object->textIsTallerThanOurMinimumHeight());
    }

    review->setValueForKey(4.5, QUReviewRatingAttributeKey);
    review->setValueForKey(QStringLiteral("Worth it"), QUReviewSummaryAttributeKey);
    review->setValueForKey(2, QUOrderedRichTextContainerOrderAttributeKey);
    review->setHtmlString(QStringLiteral("<p>Good</p>"));
    // The record carries stored values under their attribute names: the HTML comes with its
    // markup, not as plain text.
    const QVariantMap record = review->attributeDictionary();
    EXPECT_EQ(record.value(QStringLiteral("rating")).toDouble(), 4.5);
    EXPECT_EQ(record.value(QStringLiteral("summary")).toString(), QStringLiteral("Worth it"));
    EXPECT_EQ(record.value(QStringLiteral("order")).toInt(), 2);
    EXPECT_EQ(record.value(QStringLiteral("htmlString")).toString(), QStringLiteral("<p>Good</p>"));
    EXPECT_TRUE(record.contains(QStringLiteral("uuidString")));
    // The source was never set on this review. A null value in the record has the type of nullptr,
    // whereas a missing key would give an invalid variant of no type, so this also proves that the
    // key is there.
    EXPECT_EQ(record.value(QStringLiteral("source")).metaType().id(), QMetaType::Nullptr) << "an empty value is null";
}

}  // namespace

// Reviews from the catalogue say nothing of their writer: each shows the
// standard picture of a person; other texts have no picture.
TEST_F(RichTextContainerTest, ReviewsShowTheStandardPictureOfAPerson)
{
    // The two texts differ, so equal pictures below show that the picture does not depend on the
    // text.
    auto* first = text<QUReviewManagedObject>(QStringLiteral("Good."));
    auto* second = text<QUReviewManagedObject>(QStringLiteral("Bad."));
    const QImage image = first->image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(64, 64));
    EXPECT_TRUE(image.hasAlphaChannel());
    // The corner of the 64 by 64 picture lies outside the disc and must be fully transparent; its
    // centre at 32, 32 must be fully opaque.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "transparent around the disc";
    EXPECT_EQ(qAlpha(image.pixel(32, 32)), 255);
    // QImage compares size and pixels, so this holds for a shared picture and for one drawn twice.
    EXPECT_EQ(second->image(), image);
    EXPECT_EQ(first->valueForKey(QUReviewImageKey).value<QImage>(), image);
    // A synopsis answers the picture's key with an invalid value, so callers can ask any of these
    // texts for it.
    EXPECT_FALSE(text<QUSynopsisManagedObject>()->valueForKey(QUReviewImageKey).isValid());
}
