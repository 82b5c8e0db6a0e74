/*
 * Drives a KeyPathBinding from both ends: the tests change a controller's selection or the values
 * of its objects and look at the field, then type into the field and look at the objects. The
 * controller holds two books of 10 pages each and a shelf, which has neither of the keys bound
 * here. A new selection shows at once, while a changed value of a store object is checked after
 * context->processPendingChanges() has announced it. The field counts its own reads and writes,
 * which shows whether the binding did any work. The last test binds to UserDefaults instead,
 * without a controller.
 */
#include "KeyPathBinding.h"
#include "ArrayController.h"
#include "BookStore.h"
#include "UserDefaults.h"

#include <QSignalSpy>

#include <functional>

// A stand-in for a text field: an editable text with a change signal, a
// placeholder, and a read-only-to-the-user number without a change signal.
class FakeField : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString placeholderText MEMBER placeholderText_)
    Q_PROPERTY(int number MEMBER number_)

public:
    // Counts each call, the tests' own included, so a test notes `reads` after its last text() and
    // compares it before the next one.
    QString text() const
    {
        ++reads;
        return text_;
    }
    // An equal text is no write and sends no signal, so `writes` counts real changes. The text is
    // stored before the signal goes out: a binding that reads the property in answer to it finds
    // the new text.
    void setText(const QString& text)
    {
        if (text == text_)
            return;
        text_ = text;
        ++writes;
        emit textChanged(text);
    }
    // What the user does: types a new text.
    void type(const QString& text) { setText(text); }
    QString placeholder() const { return placeholderText_; }
    int number() const { return number_; }

    int writes = 0;
    // Every look at the text, the binding's before it shows a value too.
    mutable int reads = 0;

signals:
    void textChanged(const QString& text);

private:
    QString text_;
    QString placeholderText_;
    int number_ = 0;
};

namespace {

class KeyPathBindingTest : public BookStore {
protected:
    // The base comes first, as the books go into its store and the controller takes its context.
    // An empty selection has to be allowed, since tests start from one and go back to one. The
    // last call announces the inserts here, so that a test's first processPendingChanges() brings
    // its own changes.
    void SetUp() override
    {
        BookStore::SetUp();
        alpha = book("alpha", 10);
        bravo = book("bravo", 10);
        shelfObject = shelf("Favourites");
        controller.setManagedObjectContext(context.get());
        controller.setAvoidsEmptySelection(false);
        controller.setContent({alpha, bravo, shelfObject});
        context->processPendingChanges();
    }

    // Four different strings, so that the text in a field tells which marker put it there.
    static void placeholders(KeyPathBinding& binding)
    {
        binding.setNullPlaceholder(QStringLiteral("No Value"));
        binding.setMultipleValuesPlaceholder(QStringLiteral("Multiple Values"));
        binding.setNoSelectionPlaceholder(QStringLiteral("No Selection"));
        binding.setNotApplicablePlaceholder(QStringLiteral("Not Applicable"));
    }

    ManagedObject* alpha = nullptr;
    ManagedObject* bravo = nullptr;
    ManagedObject* shelfObject = nullptr;
    ArrayController controller;
};

TEST_F(KeyPathBindingTest, markersAndTheirPlaceholders)
{
    FakeField shown;  // placeholders shown as the text
    FakeField field;  // placeholders shown as the placeholder text
    KeyPathBinding inText(&shown, "text", &controller, QStringLiteral("pages"));
    KeyPathBinding inPlaceholder(&field, "text", &controller, QStringLiteral("pages"));
    placeholders(inText);
    placeholders(inPlaceholder);
    // Set last, when nothing is selected and a placeholder is already due: the first case changes
    // nothing and yet expects the string in this property and an empty text.
    inPlaceholder.setPlaceholderProperty("placeholderText");
    QSignalSpy markers(&inText, &KeyPathBinding::markerChanged);

    using Marker = KeyPathBinding::Marker;
    // The cases build on each other and can't be reordered: each keeps the selection and the
    // values the one before it left. "Two that disagree", for instance, only changes bravo to 20
    // pages and relies on both books still being selected.
    struct Case {
        const char* label;
        std::function<void()> change;
        Marker marker;
        const char* text;
        // With a value shown (Marker::None) this is the null placeholder, "No Value".
        const char* placeholderString;
    };
    const Case cases[] = {
        {"nothing selected", [] {}, Marker::NoSelection, "No Selection", "No Selection"},
        {"one object", [&] { controller.setSelectedObjects({alpha}); }, Marker::None, "10", "No Value"},
        {"two that agree",
         [&] {
             controller.setSelectedObjects({alpha, bravo});
         },
         Marker::None, "10", "No Value"},
        {"two that disagree", [&] { bravo->setValueForKey(20, "pages"); }, Marker::MultipleValues, "Multiple Values",
         "Multiple Values"},
        {"an object without the key",
         [&] {
             // alpha still has its 10 pages; one object without the key is enough to make the
             // whole selection not applicable.
             controller.setSelectedObjects({alpha, shelfObject});
         },
         Marker::NotApplicable, "Not Applicable", "Not Applicable"},
        {"a nil value",
         [&] {
             controller.setSelectedObjects({alpha});
             alpha->setValueForKey(QVariant(), "pages");
         },
         Marker::Null, "No Value", "No Value"},
        {"a value again", [&] { alpha->setValueForKey(7, "pages"); }, Marker::None, "7", "No Value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.change();
        context->processPendingChanges();
        EXPECT_EQ(inText.marker(), c.marker);
        EXPECT_EQ(inText.bindingsPlaceholderString(), c.placeholderString);
        EXPECT_EQ(shown.text(), c.text);
        EXPECT_EQ(inPlaceholder.bindingsPlaceholderString(), c.placeholderString);
        EXPECT_EQ(field.placeholder(), c.placeholderString);
        EXPECT_EQ(field.text(), c.marker == Marker::None ? QString(c.text) : QString())
            << "with a placeholder property the text is left empty";
    }
    // Counted from the spy's start at NoSelection: None for one object, nothing new for two that
    // agree, then MultipleValues and NotApplicable. The nil case gives two changes, None when
    // alpha is selected with its 10 pages and Null once they are taken away. The last case returns
    // to None, which makes six.
    EXPECT_EQ(markers.count(), 6);
}

TEST_F(KeyPathBindingTest, editsGoToEverySelectedObjectAndNowhereWithoutASelection)
{
    FakeField field;
    KeyPathBinding binding(&field, "text", &controller, QStringLiteral("title"));
    ASSERT_TRUE(binding.isTwoWay());
    placeholders(binding);

    controller.setSelectedObjects({alpha, bravo});
    EXPECT_EQ(field.text(), "Multiple Values");
    // The edit reaches the objects at once, before processPendingChanges(); that call is needed
    // for the binding to see that the titles now agree.
    field.type(QStringLiteral("charlie"));
    EXPECT_EQ(alpha->valueForKey("title").toString(), "charlie");
    EXPECT_EQ(bravo->valueForKey("title").toString(), "charlie") << "every selected object, not just the first";
    context->processPendingChanges();
    EXPECT_EQ(binding.marker(), KeyPathBinding::Marker::None);
    EXPECT_EQ(field.text(), "charlie");

    const int writes = field.writes;
    bravo->setValueForKey("charlie", "title");  // the same value again
    context->processPendingChanges();
    EXPECT_EQ(field.writes, writes) << "an unchanged value is not written again";

    controller.setSelectedObjects({});
    EXPECT_FALSE(binding.isEditable());
    // The field itself takes the new text; what must not happen is that the objects selected
    // before receive it. setValue() reports the same refusal by returning false.
    field.type(QStringLiteral("delta"));
    EXPECT_FALSE(binding.setValue(QStringLiteral("delta")));
    EXPECT_EQ(alpha->valueForKey("title").toString(), "charlie");

    controller.setSelectedObjects({shelfObject});
    field.type(QStringLiteral("echo"));
    EXPECT_FALSE(shelfObject->valueForKey("title").isValid()) << "a key that does not apply is not set";

    // A property without a change signal only shows.
    controller.setSelectedObjects({alpha});
    // A second binding on the same field, for another property. It shows alpha's 10 pages as soon
    // as it is made.
    KeyPathBinding number(&field, "number", &controller, QStringLiteral("pages"));
    EXPECT_FALSE(number.isTwoWay());
    EXPECT_EQ(field.number(), 10);
}

// Only a change to a selected object is read again: a change to other
// rows (the many rows of an import) leaves the binding alone.
TEST_F(KeyPathBindingTest, readsAgainOnlyWhenASelectedObjectChanges)
{
    FakeField field;
    KeyPathBinding binding(&field, "text", &controller, QStringLiteral("title"));
    controller.setSelectedObjects({alpha});
    ASSERT_EQ(field.text(), "alpha");

    // Noted after the text() in the assertion above, which counts as a read itself.
    int reads = field.reads;
    bravo->setValueForKey(QStringLiteral("bravo two"), "title");
    context->processPendingChanges();
    EXPECT_EQ(field.reads, reads) << "another row changed";

    alpha->setValueForKey(QStringLiteral("alpha two"), "title");
    bravo->setValueForKey(QStringLiteral("bravo three"), "title");
    context->processPendingChanges();
    EXPECT_EQ(field.text(), "alpha two");

    controller.setSelectedObjects({alpha, bravo});
    reads = field.reads;
    alpha->setValueForKey(QStringLiteral("same"), "title");
    bravo->setValueForKey(QStringLiteral("same"), "title");
    context->processPendingChanges();
    // Two selected objects changed but one processPendingChanges() announced them, so the binding
    // looks at the text once. This check has to stay before the next line, whose text() adds a
    // read.
    EXPECT_EQ(field.reads, reads + 1) << "read once for the event, not once per changed row";
    EXPECT_EQ(field.text(), "same");
}

// A suspended binding (a view nobody sees) reads nothing as the selection
// and its values change; it catches up once, when resumed, and an edit
// through it still goes where the selection says.
TEST_F(KeyPathBindingTest, aSuspendedBindingReadsOnceWhenResumed)
{
    FakeField field;
    KeyPathBinding binding(&field, "text", &controller, QStringLiteral("title"));
    placeholders(binding);
    controller.setSelectedObjects({alpha});
    ASSERT_EQ(field.text(), "alpha");

    binding.setSuspended(true);
    const int reads = field.reads;
    // Two selections and a changed title pile up here, and the binding must keep "alpha" through
    // all of them. Resuming then goes straight to the last state, "bravo two".
    controller.setSelectedObjects({alpha, bravo});
    controller.setSelectedObjects({bravo});
    bravo->setValueForKey(QStringLiteral("bravo two"), "title");
    context->processPendingChanges();
    EXPECT_EQ(field.reads, reads) << "nothing read while suspended";
    EXPECT_EQ(binding.value().toString(), "alpha") << "the last value read";

    binding.setSuspended(false);
    EXPECT_EQ(field.text(), "bravo two") << "caught up when resumed";
    EXPECT_EQ(binding.marker(), KeyPathBinding::Marker::None);

    // Resumed without anything having changed, nothing is read again.
    binding.setSuspended(true);
    const int caughtUp = field.reads;
    binding.setSuspended(false);
    EXPECT_EQ(field.reads, caughtUp);

    // Behind, an edit goes to the objects selected now, or nowhere.
    binding.setSuspended(true);
    controller.setSelectedObjects({alpha});
    // The last value read came from bravo, yet the edit must go to alpha: the target is looked up
    // when the edit is made, not taken from the last reading.
    EXPECT_TRUE(binding.setValue(QStringLiteral("charlie")));
    EXPECT_EQ(alpha->valueForKey("title").toString(), "charlie");
    EXPECT_EQ(bravo->valueForKey("title").toString(), "bravo two");
    controller.setSelectedObjects({});
    EXPECT_FALSE(binding.setValue(QStringLiteral("delta")));
    controller.setSelectedObjects({shelfObject});
    EXPECT_FALSE(binding.setValue(QStringLiteral("echo")));
    EXPECT_FALSE(shelfObject->valueForKey("title").isValid());
    // Three selections went by since the binding was suspended; the last one, the shelf, decides
    // the marker and the text.
    binding.setSuspended(false);
    EXPECT_EQ(binding.marker(), KeyPathBinding::Marker::NotApplicable);
    EXPECT_EQ(field.text(), "Not Applicable");
}

// Here the bound object is the defaults store itself, and its changes show without
// processPendingChanges(). The value moves through three stages: nothing set gives the null
// marker, a registered default of 978 shows as a value, and a set value of 979 takes its place.
// Text typed into the field is then stored as the setting.
TEST_F(KeyPathBindingTest, aUserDefaultBindsBothWays)
{
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.plist")));
    FakeField field;
    KeyPathBinding binding(&field, "text", &defaults, QStringLiteral("QUScanPrefix"));
    binding.setNullPlaceholder(QStringLiteral("None"));
    EXPECT_EQ(binding.marker(), KeyPathBinding::Marker::Null);
    EXPECT_EQ(field.text(), "None");

    defaults.registerDefaults({{QStringLiteral("QUScanPrefix"), QStringLiteral("978")}});
    EXPECT_EQ(field.text(), "978");
    defaults.setValue(QStringLiteral("QUScanPrefix"), QStringLiteral("979"));
    EXPECT_EQ(field.text(), "979");
    field.type(QStringLiteral("0"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("QUScanPrefix")), "0");
    EXPECT_EQ(binding.marker(), KeyPathBinding::Marker::None);
}

}  // namespace

#include "KeyPathBindingTest.moc"
