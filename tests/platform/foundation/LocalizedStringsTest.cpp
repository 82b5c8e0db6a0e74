/*
 * Checks string tables from three sides: filling the places of a format, parsing table text held
 * in memory, and looking keys up in table files on disk. The first two work on literal input and
 * need no set-up. The lookup tests share a fixture that adds a folder of tables to the search
 * paths before each test and takes it out afterwards, because search paths and preferred languages
 * outlive a single call. A test whose result depends on the languages sets them before it looks
 * anything up.
 */
#include "LocalizedStrings.h"

#include "TestSupport.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Entries = QHash<QString, QString>;

// A plain %@ takes the values in turn, and %N$@ takes value N, counted from 1, as often as it is
// named. A place without a value stays in the text as written, and so does %0$@. Inserted values
// are not searched again: "%@ and %@" with {"%@", "B"} must give "%@ and B", while replacing the
// first %@ of the growing result each time would give "B and %@".
TEST(StringsFormat, FillsPlacesInTurnOrByNumberAndNeverInsideValues)
{
    const struct {
        const char* format;
        QStringList values;
        const char* expected;
    } cases[] = {
        {"The check digit of %@ is wrong.", {"978-0"}, "The check digit of 978-0 is wrong."},
        {"%@, %@", {"yesterday", "10:15"}, "yesterday, 10:15"},
        {"%@ and %@", {"%@", "B"}, "%@ and B"},
        {"%@ and %@", {"A"}, "A and %@"},
        {"no place", {"A"}, "no place"},
        {"", {}, ""},
        {"An error occured while %1$@. (%2$@)", {"saving", "disk full"}, "An error occured while saving. (disk full)"},
        {"%2$@ before %1$@, %1$@ again", {"A", "B"}, "B before A, A again"},
        {"%3$@ has no value, %0$@ is no place", {"A"}, "%3$@ has no value, %0$@ is no place"},
        {"100% and %@%", {"A"}, "100% and A%"},
        {"%1$", {"A"}, "%1$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(LocalizedStrings::stringWithFormat(QString::fromUtf8(c.format), c.values),
                  QString::fromUtf8(c.expected));
    }
}

TEST(StringsTableParser, ReadsEntriesAndStopsAtTheFirstFault)
{
    struct Case {
        const char* name;
        QByteArray text;
        Entries expected;
        int errorLine;
    };
    // The escape rows use raw strings so that the backslashes reach the parser. In the unicode
    // row, \UD83D\UDE00 is a surrogate pair that must join into one character, and \101 is octal
    // for 65, the letter A.
    const Case cases[] = {
        {"plain", "\"Open\" = \"Open\";\n\"Close\"=\"Shut\";", {{"Open", "Open"}, {"Close", "Shut"}}, 0},
        {"empty", "", {}, 0},
        {"only comments", "/* nothing */\n// here either\n", {}, 0},
        {"escapes", R"("k" = "q\" b\\ n\n t\t r\r";)", {{"k", "q\" b\\ n\n t\t r\r"}}, 0},
        {"unicode escapes",
         R"("k" = "\U00e9\u2713\UD83D\UDE00 \101";)",
         {{"k", QString::fromUtf8("\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80 A")}},
         0},
        {"comments everywhere", "/* a */ \"k\" /* b */ = // c\n \"v\" /* d */ ; // e", {{"k", "v"}}, 0},
        {"unquoted words", "Key_1.x = value-2:$;\n\"q\" = bare;", {{"Key_1.x", "value-2:$"}, {"q", "bare"}}, 0},
        {"key alone", "\"Same\";", {{"Same", "Same"}}, 0},
        {"last duplicate wins", "\"k\" = \"1\";\n\"k\" = \"2\";", {{"k", "2"}}, 0},
        {"value across lines", "\"k\" = \"line one\nline two\";", {{"k", "line one\nline two"}}, 0},
        {"missing semicolon", "\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";", {{"a", "1"}}, 2},
        {"unterminated string", "\"a\" = \"1\";\n\n\"b\" = \"never closed;\n", {{"a", "1"}}, 3},
        {"unterminated comment", "\"a\" = \"1\";\n/* open\n", {{"a", "1"}}, 2},
        {"missing value", "\"a\" = \"1\";\n\"b\" = ;", {{"a", "1"}}, 2},
        {"missing equals sign", "\"a\" = \"1\";\n\"b\"\n\n\"2\";", {{"a", "1"}}, 2},
        {"stray character", "\"a\" = \"1\";\n\"b\" # \"2\";", {{"a", "1"}}, 2},
        {"escape without digits", "\"a\" = \"\\Uzz\";", {}, 1},
        {"trailing backslash", "\"a\" = \"\\", {}, 1},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes a parse that leaves the line unset fail, even in rows that expect
        // 0.
        int errorLine = -1;
        EXPECT_EQ(LocalizedStrings::parse(c.text, &errorLine), c.expected) << c.name;
        EXPECT_EQ(errorLine, c.errorLine) << c.name;
    }
}

// One text in six encodings must give the same entries. In the UTF-16 rows without a mark only the
// bytes themselves tell the order: the text starts with "/", which is 2F 00 in little endian and
// 00 2F in big endian.
TEST(StringsTableParser, DecodesUtf8AndUtf16WithOrWithoutMark)
{
    const QString text = QString::fromUtf8("/* \xc3\xa9 */ \"Caf\xc3\xa9\" = \"\xe2\x98\x95 Kaffee\";");
    const Entries expected{{QString::fromUtf8("Caf\xc3\xa9"), QString::fromUtf8("\xe2\x98\x95 Kaffee")}};
    // encode() returns a proxy that refers to the encoder, so it is turned into a QByteArray while
    // the encoder still exists.
    const auto encode = [&](QStringConverter::Encoding encoding, bool mark) {
        QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return QByteArray(encoder.encode(text));
    };
    struct Case {
        const char* name;
        QByteArray data;
    };
    const Case cases[] = {
        {"UTF-8", encode(QStringConverter::Utf8, false)},
        {"UTF-8 with mark", encode(QStringConverter::Utf8, true)},
        {"UTF-16 LE with mark", encode(QStringConverter::Utf16LE, true)},
        {"UTF-16 BE with mark", encode(QStringConverter::Utf16BE, true)},
        {"UTF-16 LE", encode(QStringConverter::Utf16LE, false)},
        {"UTF-16 BE", encode(QStringConverter::Utf16BE, false)},
    };
    for (const Case& c : cases) {
        int errorLine = -1;
        EXPECT_EQ(LocalizedStrings::parse(c.data, &errorLine), expected) << c.name;
        EXPECT_EQ(errorLine, 0) << c.name;
    }
}

// Puts the test folder on the search path for the length of one test. Expected paths are built
// from the same folder string that was added.
class LocalizedStringsTest : public ::testing::Test {
protected:
    void SetUp() override { LocalizedStrings::addSearchPath(folder); }
    void TearDown() override
    {
        // One test has already removed the folder itself, so this may run a second time for the
        // same path. The empty list drops the languages the test chose, so they do not reach the
        // next one.
        LocalizedStrings::removeSearchPath(folder);
        LocalizedStrings::setPreferredLanguages({});
    }
    const QString folder = testsupport::dataPath("foundation/strings");
};

// Languages are tried in the order given, then English, and a key found nowhere comes back as
// itself. With {"fr", "de"}, "Only German" is not in the French table and is taken from the German
// one. Regional forms such as de-AT and de_CH use the de tables.
TEST_F(LocalizedStringsTest, LooksUpThroughThePreferredLanguagesThenEnglish)
{
    struct Case {
        QStringList languages;
        QString key;
        QString table;
        QString expected;
    };
    // The first expected value is split after \x96 because the f that follows would otherwise be
    // read as a further hex digit.
    const Case cases[] = {
        {{"de"},
         "Open",
         "Localizable",
         QString::fromUtf8("\xc3\x96"
                           "ffnen")},
        {{"de-AT"}, "Save", "Localizable", "Sichern"},
        {{"de_CH"}, "Delete %@", "Localizable", QString::fromUtf8("\xe2\x80\x9e%@\xe2\x80\x9c l\xc3\xb6schen")},
        {{"de"}, "Only English", "Localizable", "English only"},
        {{"de"}, "Title", "Window", "Fenster"},
        {{"fr", "de"}, "Save", "Localizable", "Enregistrer"},
        {{"fr", "de"}, "Only German", "Localizable", "Nur Deutsch"},
        // The French table breaks before "Quit": nobody has it.
        {{"fr"}, "Quit", "Localizable", "Quit"},
        {{"fr"}, "Missing", "Localizable", "Missing"},
        {{"en"}, "Open", "Localizable", QString::fromUtf8("Open\xe2\x80\xa6")},
        {{"en", "de"}, "Open", "Localizable", QString::fromUtf8("Open\xe2\x80\xa6")},
        {{"en", "de"}, "Only German", "Localizable", "Nur Deutsch"},
        {{"de"}, "Open", "NoSuchTable", "Open"},
    };
    for (const Case& c : cases) {
        LocalizedStrings::setPreferredLanguages(c.languages);
        EXPECT_EQ(LocalizedStrings::localizedString(c.key, {}, c.table), c.expected)
            << c.languages.join(',').toStdString() << " " << c.key.toStdString();
        // English is added when the list lacks it, but {"en", "de"} must not end up with it twice.
        EXPECT_EQ(LocalizedStrings::preferredLanguages().count("en"), 1);
    }
    LocalizedStrings::setPreferredLanguages({"fr"});
    // lookup() reports a missing key as nullopt, where localizedString() gives the fallback, or
    // the key when no fallback was passed.
    EXPECT_EQ(LocalizedStrings::lookup("Missing"), std::nullopt);
    EXPECT_EQ(LocalizedStrings::localizedString("Missing", "Fallback"), "Fallback");
    EXPECT_EQ(LocalizedStrings::lookup("Open"), std::optional<QString>("Ouvrir"));
    LocalizedStrings::setPreferredLanguages({"de"});
    EXPECT_EQ(QULocalizedString("Save"), "Sichern");
}

TEST_F(LocalizedStringsTest, FindsTheTableFileAndItsLanguage)
{
    // The search moves past fr to de for Window, so the language reported is that of the file
    // found and not the first preferred one.
    LocalizedStrings::setPreferredLanguages({"fr", "de"});
    EXPECT_EQ(LocalizedStrings::tablePath("Window"), folder + "/de.lproj/Window.strings");
    EXPECT_EQ(LocalizedStrings::tableLanguage("Window"), "de");
    EXPECT_EQ(LocalizedStrings::tableLanguage("Localizable"), "fr");
    EXPECT_TRUE(LocalizedStrings::tablePath("NoSuchTable").isEmpty());
    EXPECT_TRUE(LocalizedStrings::tableLanguage("NoSuchTable").isEmpty());

    // Without our folder only the application's own tables remain.
    LocalizedStrings::removeSearchPath(folder);
    // The :/ prefix is Qt's resource system. French and German are still preferred here, yet the
    // English table is the one found.
    EXPECT_EQ(LocalizedStrings::tablePath("Localizable"), ":/strings/en.lproj/Localizable.strings");
    EXPECT_EQ(LocalizedStrings::tableLanguage("Localizable"), LocalizedStrings::DevelopmentLanguage);
    EXPECT_TRUE(LocalizedStrings::tablePath("Window").isEmpty());
}

TEST_F(LocalizedStringsTest, DefaultLanguagesAreOnesWeHaveIncludingEnglish)
{
    LocalizedStrings::setPreferredLanguages({});
    const QStringList languages = LocalizedStrings::preferredLanguages();
    EXPECT_EQ(languages.count("en"), 1);
    // Only the set of possible languages is checked, not their number or order, so the test does
    // not depend on which defaults are chosen.
    for (const QString& language : languages)
        EXPECT_TRUE(QStringList({"en", "de", "fr"}).contains(language)) << language.toStdString();
}

TEST_F(LocalizedStringsTest, MalformedTableKeepsItsFirstEntries)
{
    // The entries before the break stay usable, and a file that does not exist gives an empty
    // result.
    const Entries french = LocalizedStrings::entriesOfFile(folder + "/fr.lproj/Localizable.strings");
    EXPECT_EQ(french, (Entries{{"Open", "Ouvrir"}, {"Save", "Enregistrer"}}));
    EXPECT_TRUE(LocalizedStrings::entriesOfFile(folder + "/xx.lproj/None.strings").isEmpty());
}

TEST_F(LocalizedStringsTest, ConcurrentLookupsAgree)
{
    LocalizedStrings::setPreferredLanguages({"de"});
    std::vector<std::thread> threads;
    // Each thread counts in its own slot, so the counters need no lock, and they are read only
    // after all threads are joined.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (LocalizedStrings::localizedString("Save") != "Sichern"
                    || LocalizedStrings::localizedString("Title", {}, "Window") != "Fenster")
                    ++wrong[static_cast<size_t>(t)];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
