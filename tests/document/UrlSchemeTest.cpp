/*
 * Checks how a URL is turned into library items and shown in a document. The parameterized cases
 * cover the first step alone, from URL text to identifier. The fixture tests run the whole path on
 * an opened library: the identifier is looked up in the documents passed in, the matching items
 * end up in the recorded selections, and the result tells a URL that names no item from one whose
 * item is not there. The URL command is judged by its effects only: the recorded selections, the
 * item count and the log.
 */
#include "LibraryExtras.h"
#include "LibraryURLHandlerCommand.h"
#include "ScriptingTestLibrary.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <string>

namespace {

using scriptingtest::ScriptingLibrary;

// One row of the table: an empty identifier means that the URL names no item.
struct IdentifierCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // ASCII letters and digits.
    const char* name;
    const char* url;
    const char* identifier;
};

class UrlSchemeIdentifierTest : public testing::TestWithParam<IdentifierCase> { };

// QString compares a null and an empty string as equal, so the rows that expect "" accept either
// from identifierForURL.
TEST_P(UrlSchemeIdentifierTest, NamesTheItemOfTheLastPathComponent)
{
    const IdentifierCase& c = GetParam();
    EXPECT_EQ(LibraryExtras::identifierForURL(QUrl(QString::fromUtf8(c.url))), QString::fromUtf8(c.identifier))
        << c.url;
}

// Each row changes one property of the URL. PercentEncoded, for example, writes the leading 9 as
// %39 and must give the same 9780140449136 as the plain form, so the identifier has to come from
// the decoded path.
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlSchemeIdentifierTest,
    testing::Values(
        // The library scheme, whatever its host and extension.
        IdentifierCase{"LibraryScheme", "quindlelibrary2:9780140449136", "9780140449136"},
        IdentifierCase{"LibrarySchemeWithHost", "quindlelibrary2://anyhost/9780140449136", "9780140449136"},
        IdentifierCase{"ExtensionDropped", "quindlelibrary2://h/some/folder/0140449132.txt", "0140449132"},
        IdentifierCase{"TrailingSlash", "quindlelibrary2://h/some/folder/0140449132/", "0140449132"},
        IdentifierCase{"SchemeInCapitals", "QuindleLibrary2:123456", "123456"},
        IdentifierCase{"PercentEncoded", "quindlelibrary2:%39780140449136", "9780140449136"},
        // Nothing named: no path, or only its root.
        IdentifierCase{"NoPath", "quindlelibrary2://host", ""},
        IdentifierCase{"RootOnly", "quindlelibrary2://host/", ""},
        // Metadata files by extension, in any scheme: the UUID.
        IdentifierCase{"BookFileNamedByUuid", "file:///tmp/0F3A2B4C-1D2E-4F50-8A9B-0C1D2E3F4A5B.quindle2book",
                       "0F3A2B4C-1D2E-4F50-8A9B-0C1D2E3F4A5B"},
        IdentifierCase{"ElectronicFile", "file:///tmp/AB.quindle2electronic", "AB"},
        IdentifierCase{"MovieFileOverHttp", "http://example.com/x/AB.quindle2movie", "AB"},
        // Not one of the nine extensions, or another scheme without one.
        IdentifierCase{"UnknownExtension", "file:///tmp/AB.quindle2gadget", ""},
        IdentifierCase{"ExtensionInCapitals", "file:///tmp/AB.QUINDLE2BOOK", ""},
        IdentifierCase{"ExtensionAlone", "file:///tmp/.quindle2book", ""},
        IdentifierCase{"OtherSchemeWithoutExtension", "http://example.com/a/9780140449136", ""},
        IdentifierCase{"NotAUrl", "not a url at all", ""}),
    [](const testing::TestParamInfo<IdentifierCase>& info) { return std::string(info.param.name); });

// The current document wins even when another stands later in the list; without one, the last
// entry counts as the most recent, and an empty list gives null.
TEST(UrlSchemeTest, CurrentDocumentElseTheMostRecentOne)
{
    // Made-up addresses, not objects: the function may compare and return these pointers, but
    // following one would crash the test.
    auto* a = reinterpret_cast<LibraryDocument*>(0x10);
    auto* b = reinterpret_cast<LibraryDocument*>(0x20);
    EXPECT_EQ(LibraryExtras::currentOrMostRecentDocument(a, {a, b}), a);
    EXPECT_EQ(LibraryExtras::currentOrMostRecentDocument(nullptr, {a, b}), b);
    EXPECT_EQ(LibraryExtras::currentOrMostRecentDocument(nullptr, {}), nullptr);
}

class UrlSchemeOpeningTest : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests below can rely on an
    // open library.
    void SetUp() override { ASSERT_TRUE(library.opened); }
    ScriptingLibrary library;
};

TEST_F(UrlSchemeOpeningTest, LibraryURLSelectsEveryItemCarryingTheNumberAndReadsTheTitle)
{
    // Both items carry the ten-digit ISBN while the URL below carries the thirteen-digit form of
    // the same book: 978, the digits 014044913, and a new check digit, 6 instead of 2. The match
    // therefore needs a conversion, not a comparison of text.
    QUMedia* first = library.addItem(QUBookMediumType, QStringLiteral("The Odyssey"), QStringLiteral("0140449132"));
    QUMedia* second = library.addItem(QUBookMediumType, QStringLiteral("The Odyssey"), QStringLiteral("0140449132"));
    library.addItem(QUBookMediumType, QStringLiteral("Other"), QStringLiteral("0553293354"));

    LibraryDocument* shown = nullptr;
    int windowRequests = 0;
    QObject::connect(library.document.get(), &LibraryDocument::showWindowsRequested, [&] { ++windowRequests; });
    EXPECT_EQ(LibraryExtras::openDocumentWithContentsOfURL(QUrl(QStringLiteral("quindlelibrary2://x/9780140449136")),
                                                           {library.document.get()}, &shown),
              LibraryExtras::URLOpening::ItemsShown);
    EXPECT_EQ(shown, library.document.get());
    EXPECT_EQ(windowRequests, 1);  // the library window comes forward
    // Two matches must arrive as one selection of two items; a selection for each item would leave
    // only the last one selected.
    ASSERT_EQ(library.selection->selections.size(), 1);
    const auto& selection = library.selection->selections.first();
    EXPECT_TRUE(selection.readTitle);
    // Size and membership are checked apart so that the order of the two items stays free.
    EXPECT_EQ(selection.media.size(), 2);
    EXPECT_TRUE(selection.media.contains(first));
    EXPECT_TRUE(selection.media.contains(second));
}

TEST_F(UrlSchemeOpeningTest, MetadataFileNamedByUUIDSelectsThatItem)
{
    library.addItem(QUBookMediumType, QStringLiteral("Other"), QStringLiteral("0553293354"));
    QUMedia* item = library.addItem(QUMovieMediumType, QStringLiteral("Alien"));
    // No file is written at this path, so the item has to be found by the name in the URL alone.
    const QUrl url = QUrl::fromLocalFile(library.home.filePath(item->uuidString() + QStringLiteral(".quindle2movie")));

    EXPECT_EQ(LibraryExtras::openDocumentWithContentsOfURL(url, {library.document.get()}),
              LibraryExtras::URLOpening::ItemsShown);
    ASSERT_EQ(library.selection->selections.size(), 1);
    EXPECT_EQ(library.selection->selections.first().media, QList<QUMedia*>{item});
}

TEST_F(UrlSchemeOpeningTest, UnknownNumberOrForeignURLDoesNothing)
{
    library.addItem(QUBookMediumType, QStringLiteral("The Odyssey"), QStringLiteral("0140449132"));
    // Counted before any URL is opened, to show at the end that an unknown number does not add an
    // item.
    const qsizetype itemsBefore = library.count(QUMediumEntityName);

    EXPECT_EQ(LibraryExtras::openDocumentWithContentsOfURL(QUrl(QStringLiteral("quindlelibrary2:9780553293357")),
                                                           {library.document.get()}),
              LibraryExtras::URLOpening::NothingFound);
    // The path ends in a number the library does have; the URL is refused for its scheme, before
    // the number can matter.
    EXPECT_EQ(LibraryExtras::openDocumentWithContentsOfURL(QUrl(QStringLiteral("https://example.com/0140449132")),
                                                           {library.document.get()}),
              LibraryExtras::URLOpening::NotAnItemURL);
    // The command answers nothing either way and looks nothing up.
    LibraryURLHandlerCommand::performDefaultImplementation(QStringLiteral("quindlelibrary2:9780553293357"),
                                                           {library.document.get()});
    // A null string makes an empty QUrl, which must pass through the command as quietly as an
    // unknown number.
    LibraryURLHandlerCommand::performDefaultImplementation(QString(), {library.document.get()});
    EXPECT_TRUE(library.selection->selections.isEmpty());
    EXPECT_EQ(library.count(QUMediumEntityName), itemsBefore);
    // The count alone would miss an edit to an existing item; this also rules out unsaved changes.
    EXPECT_FALSE(library.context()->hasChanges());
}

TEST_F(UrlSchemeOpeningTest, ClosedDocumentsAreSkipped)
{
    library.addItem(QUBookMediumType, QStringLiteral("The Odyssey"), QStringLiteral("0140449132"));
    // The closed document stays in the list passed below, and the number is one it holds, so only
    // its closed state can explain NothingFound.
    library.document->close();
    EXPECT_EQ(LibraryExtras::openDocumentWithContentsOfURL(QUrl(QStringLiteral("quindlelibrary2:0140449132")),
                                                           {library.document.get()}),
              LibraryExtras::URLOpening::NothingFound);
}

TEST_F(UrlSchemeOpeningTest, AnOverlongURLOpensNothingAndIsLoggedCutShort)
{
    library.addItem(QUBookMediumType, QStringLiteral("The Odyssey"), QStringLiteral("0140449132"));
    // A Qt message handler is a plain function pointer, so the lambda cannot capture a local list.
    // Being static, the list outlives the test and must be emptied first, or a repeated run would
    // count old messages.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { messages.append(message); });
    // Ten megabytes of a library URL that ends in a number the library has.
    const QString url =
        QStringLiteral("quindlelibrary2:") + QString(10 * 1024 * 1024, u'x') + QStringLiteral("/0140449132");
    LibraryURLHandlerCommand::performDefaultImplementation(url, {library.document.get()});
    // Put back before the checks, so that later messages go to the usual handler again and are not
    // counted.
    qInstallMessageHandler(previous);

    EXPECT_TRUE(library.selection->selections.isEmpty()) << "no URL that long names an item";
    // The sizes are added up over all messages, so a long URL split over several log lines would
    // still exceed the limit.
    qsizetype logged = 0;
    for (const QString& message : std::as_const(messages))
        logged += message.size();
    EXPECT_GT(logged, 0) << "the refusal is logged";
    // 4096 characters for the URL and 200 for the words around it, against a URL of more than ten
    // million characters.
    EXPECT_LT(logged, 4096 + 200) << "and carries no more of the URL than a log line may";
}

}  // namespace
