#include "DelimitedTextReader.h"
#include "DelimitedTextSource.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using Records = QList<QStringList>;

Records readAll(DelimitedTextReader& reader)
{
    Records records;
    DelimitedTextReader::Record record;
    EXPECT_TRUE(reader.rewind());
    while (reader.nextRecord(&record))
        records.append(record.fields);
    return records;
}

QString writeFile(const testsupport::IsolatedHome& home, const QString& name, const QByteArray& bytes)
{
    const QString path = home.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

}  // namespace

TEST(DelimitedTextLayoutGuess, firstLineDecidesBracketsDelimiterAndColumns)
{
    struct Case {
        const char* text;
        QString opening;
        QString closing;
        int delimiterIndex;
        QString stringDelimiter;
        int columns;
        int escaping;
    };
    const Case cases[] = {
        {"\"a\",\"b\"\n", "\"", "\"", DelimitedTextLayout::Comma, "", 2, 0},
        {"[a];[b]\n", "[", "]", DelimitedTextLayout::Other, ";", 2, 0},
        {"a,b\n", "\"", "\"", DelimitedTextLayout::Comma, "", 2, 0},
        {"a\tb\tc\n", "\"", "\"", DelimitedTextLayout::Tab, "", 3, 0},
        {"word\nnext\n", "\"", "\"", DelimitedTextLayout::Other, "", 1, 0},
        {"a;b;c,d\n", "\"", "\"", DelimitedTextLayout::Other, ";", 3, 0},
        // The escaping looks at the whole text: a backslash before a quote
        // wins over two quotes in a row.
        {"a,b\n\"x\"\"y\",\"z\\\"\"\n", "\"", "\"", DelimitedTextLayout::Comma, "", 2, 2},
        {"a,b\n\"x\"\"y\",z\n", "\"", "\"", DelimitedTextLayout::Comma, "", 2, 1},
        // A text without a line end is still one line to guess from.
        {"a,b,c", "\"", "\"", DelimitedTextLayout::Comma, "", 3, 0},
        {"<DVD Database X Key>\tTitle\tYear\n", "\"", "\"", DelimitedTextLayout::Tab, "", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto reader = DelimitedTextReader::fromText(QString::fromUtf8(c.text));
        ASSERT_TRUE(reader->hasGuessedLayout());
        const DelimitedTextLayout& layout = reader->layout();
        EXPECT_EQ(layout.openingBracket, c.opening);
        EXPECT_EQ(layout.closingBracket, c.closing);
        EXPECT_EQ(layout.selectedDelimiterIndex, c.delimiterIndex);
        EXPECT_EQ(layout.stringDelimiter, c.stringDelimiter);
        EXPECT_EQ(layout.numberOfColumns, c.columns);
        EXPECT_EQ(layout.literalEscaping, c.escaping);
    }
    EXPECT_FALSE(DelimitedTextReader::fromText(QString())->hasGuessedLayout());
    EXPECT_EQ(readAll(*DelimitedTextReader::fromText(QString())), Records());
}

TEST(DelimitedTextLayoutGuess, bracketsAreGuessedAfreshForEveryText)
{
    DelimitedTextLayout layout;
    layout.guessFromFirstLine(QStringLiteral("[a];[b]"));
    EXPECT_EQ(layout.openingBracket, QStringLiteral("["));
    layout.guessFromFirstLine(QStringLiteral("a,b"));
    EXPECT_EQ(layout.openingBracket, QStringLiteral("\""));
    EXPECT_EQ(layout.closingBracket, QStringLiteral("\""));
}

TEST(DelimitedTextReading, fieldsAndRecordsFollowTheLayout)
{
    struct Case {
        const char* name;
        const char* text;
        std::function<void(DelimitedTextLayout&)> adjust;
        Records expected;
    };
    const auto none = [](DelimitedTextLayout&) {};
    const Case cases[] = {
        {"doubled quotes",
         "\"t\",\"u\",\"v\"\n\"a\"\"b\",\"x\"\"\",\"\"\n",
         none,
         {{"t", "u", "v"}, {"a\"b", "x\"", ""}}},
        {"backslash before delimiter",
         "a\\,b,c\n",
         [](DelimitedTextLayout& l) {
             l.literalEscaping = DelimitedTextLayout::Backslash;
             l.numberOfColumns = 2;
         },
         {{"a,b", "c"}}},
        {"uneven rows end at the line",
         "a,b\nc,d,e\n",
         [](DelimitedTextLayout& l) {
             l.numberOfColumns = 3;
             l.allRowsHaveTheSameNumberOfColumns = false;
         },
         {{"a", "b"}, {"c", "d", "e"}}},
        {"even rows run over line ends",
         "a,b\nc,d,e\n",
         [](DelimitedTextLayout& l) { l.numberOfColumns = 3; },
         {{"a", "b\nc", "d,e"}}},
        {"blank lines and CRLF vanish", "a,b\r\n\r\n\r\nc,d\r\n", none, {{"a", "b"}, {"c", "d"}}},
        {"leading blanks dropped, trailing kept", "x,y\n  a ,\t b\n", none, {{"x", "y"}, {"a ", "b"}}},
        {"quoted line ends stay", "x,y\n\"one\ntwo\",z\n", none, {{"x", "y"}, {"one\ntwo", "z"}}},
        {"tab bullet tab inside a field", "x\ty\na\t\u2022\tb\tc\n", none, {{"x", "y"}, {"a\t\u2022\tb", "c"}}},
        {"bullets end the field when not ignored",
         "x\ty\na\t\u2022\tb\n",
         [](DelimitedTextLayout& l) { l.ignoreBullets = false; },
         {{"x", "y"}, {"a", "\u2022\tb"}}},
        {"empty fields", "a,b,c\n,,\n", none, {{"a", "b", "c"}, {"", "", ""}}},
        {"short last record", "a,b,c\nd", none, {{"a", "b", "c"}, {"d"}}},
        {"no line end at all", "a,b", none, {{"a", "b"}}},
        {"export marker dropped",
         "<Book Database X Key>\tTitle\tYear\nDune\t1965\n",
         none,
         {{"Title", "Year"}, {"Dune", "1965"}}},
        {"one column", "alpha\nbeta\n", none, {{"alpha"}, {"beta"}}},
        {"square brackets", "[a];[b]\n[c;d];[e]\n", none, {{"a", "b"}, {"c;d", "e"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = DelimitedTextReader::fromText(QString::fromUtf8(c.text));
        c.adjust(reader->layout());
        EXPECT_EQ(readAll(*reader), c.expected);
        EXPECT_TRUE(reader->problems().isEmpty()) << reader->problems().report().toStdString();
    }
}

TEST(DelimitedTextReading, unclosedQuoteIsReportedByLine)
{
    auto reader = DelimitedTextReader::fromText(QStringLiteral("a,b\nc,\"open\nd,e\n"));
    EXPECT_EQ(readAll(*reader), (Records{{"a", "b"}, {"c", "open\nd,e\n"}}));
    ASSERT_EQ(reader->problems().count(), 1);
    EXPECT_EQ(reader->problems().listed().first().line, 2);
}

TEST(DelimitedTextReading, quoteNeverClosedWithinTheLimitStopsAtItsFirstLine)
{
    // The limit stands at 16 Mi characters; a small one shows the same.
    QString text = QStringLiteral("a,b\nc,\"open\nd,e\n");
    while (text.size() < 5000)
        text += QStringLiteral("y,z\n");
    text += QStringLiteral("last,row\n");
    auto reader = DelimitedTextReader::fromText(text);
    reader->setFieldLimit(1000);
    const Records records = readAll(*reader);
    ASSERT_GE(records.size(), 4);
    EXPECT_EQ(records.at(1), (QStringList{"c", "open"}));
    EXPECT_EQ(records.at(2), (QStringList{"d", "e"}));
    EXPECT_EQ(records.at(3), (QStringList{"y", "z"}));
    EXPECT_EQ(records.last(), (QStringList{"last", "row"}));
    ASSERT_EQ(reader->problems().count(), 1);
    EXPECT_EQ(reader->problems().listed().first().line, 2);

    // An unquoted field past the limit (a layout that fits nothing) is cut
    // at its first line end too.
    auto unquoted = DelimitedTextReader::fromText(QStringLiteral("a,b\n") + QString(1500, u'x') + u'\n'
                                                  + QString(1500, u'x') + QStringLiteral(",tail\n"));
    unquoted->setFieldLimit(1000);
    const Records cut = readAll(*unquoted);
    ASSERT_GE(cut.size(), 2);
    EXPECT_LE(cut.at(1).first().size(), 1000);
    EXPECT_FALSE(unquoted->problems().isEmpty());
}

TEST(DelimitedTextSourceEncoding, byteOrderMarkValidUtf8OrWindows1252)
{
    testsupport::IsolatedHome home;
    const QString text = QStringLiteral("Title,Price\n\u201CCaf\u00E9\u201D,\u20AC5\n");
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2);
    for (const QChar c : text) {
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        DelimitedTextSource::Encoding encoding;
    };
    const Case cases[] = {
        {"utf-8 with mark", "\xEF\xBB\xBF" + text.toUtf8(), DelimitedTextSource::Encoding::Utf8},
        {"utf-8", text.toUtf8(), DelimitedTextSource::Encoding::Utf8},
        {"utf-16le", utf16le, DelimitedTextSource::Encoding::Utf16LE},
        {"utf-16be", utf16be, DelimitedTextSource::Encoding::Utf16BE},
        {"windows-1252",
         QByteArray("Title,Price\n\x93"
                    "Caf\xE9\x94,\x80"
                    "5\n"),
         DelimitedTextSource::Encoding::Windows1252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const QString path = writeFile(home, QStringLiteral("table.csv"), c.bytes);
        auto source = DelimitedTextSource::open(path, &error);
        ASSERT_TRUE(source) << error.toString().toStdString();
        EXPECT_EQ(source->encoding(), c.encoding);
        auto reader = DelimitedTextReader::open(path, &error);
        ASSERT_TRUE(reader);
        EXPECT_EQ(readAll(*reader), (Records{{"Title", "Price"}, {"\u201CCaf\u00E9\u201D", "\u20AC5"}}));
        EXPECT_TRUE(reader->problems().isEmpty());
    }
}

TEST(DelimitedTextSourceEncoding, sequencesSplitAcrossPiecesAndInvalidBytes)
{
    // A character cut between two pieces decodes whole; a bad byte becomes
    // U+FFFD at its offset.
    for (int cut = 0; cut <= 4; ++cut) {
        const QByteArray bytes = QStringLiteral("x\U0001F600y").toUtf8() + "\xFF" + "z";
        DelimitedTextSource::DecodeState state;
        std::deque<qint64> invalid;
        QString out;
        DelimitedTextSource::decode(DelimitedTextSource::Encoding::Utf8, QByteArrayView(bytes).first(cut + 1), false,
                                    state, out, 0, invalid);
        DelimitedTextSource::decode(DelimitedTextSource::Encoding::Utf8, QByteArrayView(bytes).sliced(cut + 1), true,
                                    state, out, out.size(), invalid);
        EXPECT_EQ(out, QStringLiteral("x\U0001F600y\uFFFDz")) << cut;
        EXPECT_EQ(invalid, std::deque<qint64>{4}) << cut;
    }
    EXPECT_TRUE(DelimitedTextSource::isValidUtf8Prefix("abc\xE2\x82"));
    EXPECT_FALSE(DelimitedTextSource::isValidUtf8Prefix("abc\xE2\x82x"));
    EXPECT_FALSE(DelimitedTextSource::isValidUtf8Prefix("\xC0\x80"));
    EXPECT_FALSE(DelimitedTextSource::isValidUtf8Prefix("\xED\xA0\x80"));
}

TEST(DelimitedTextReading, invalidBytesAreReportedByLineFirstHundredThenCounted)
{
    testsupport::IsolatedHome home;
    // Valid UTF-8 for the first MiB, so the file is read as UTF-8; then 150
    // lines each with a byte that is not UTF-8.
    QByteArray bytes = "a,b\n";
    while (bytes.size() < DelimitedTextSource::encodingSniffBytes + 10)
        bytes += "fine,line\n";
    const qint64 firstBad = bytes.count('\n') + 1;
    for (int i = 0; i < 150; ++i)
        bytes += "bad\xFF,line\n";
    Error error;
    auto reader = DelimitedTextReader::open(writeFile(home, QStringLiteral("bad.csv"), bytes), &error);
    ASSERT_TRUE(reader);
    const Records records = readAll(*reader);
    EXPECT_EQ(records.last(), (QStringList{"bad\uFFFD", "line"}));
    EXPECT_EQ(reader->problems().count(), 150);
    ASSERT_EQ(reader->problems().listed().size(), ImportProblems::listedCount);
    EXPECT_EQ(reader->problems().listed().first().line, firstBad);
    EXPECT_EQ(reader->problems().listed().last().line, firstBad + 99);
    EXPECT_TRUE(reader->problems().report().endsWith(QStringLiteral("And 50 more problems.")));
}

TEST(DelimitedTextSourceKinds, richTextAndHtmlTablesGiveTheirTextOthersAClearError)
{
    testsupport::IsolatedHome home;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"table.rtf", "{\\rtf1\\ansi Title\\tab Year\\par Dune\\tab n\\'e9\\par}"},
        {"table.html",
         "<html><body><table><tr><th>Title</th><th>Year</th></tr>\n"
         "<tr><td>Dune</td><td>n&eacute;</td></tr></table></body></html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        auto reader = DelimitedTextReader::open(writeFile(home, QString::fromLatin1(c.name), c.bytes), &error);
        ASSERT_TRUE(reader) << error.toString().toStdString();
        const Records records = readAll(*reader);
        EXPECT_EQ(records, (Records{{"Title", "Year"}, {"Dune", "n\u00E9"}}));
    }
    for (const char* name : {"letter.docx", "letter.odt"}) {
        Error error;
        EXPECT_FALSE(
            DelimitedTextReader::open(writeFile(home, QString::fromLatin1(name), "PK\x03\x04 zipped"), &error));
        EXPECT_EQ(error.code(), DelimitedTextSource::UnsupportedDocumentError);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    Error error;
    EXPECT_FALSE(DelimitedTextReader::open(home.filePath(QStringLiteral("missing.csv")), &error));
    EXPECT_TRUE(error);
}

// Python's csv module writes the table; we read back what it wrote (no
// value starts with a blank: leading blanks of unquoted fields are dropped).
TEST(DelimitedTextReading, readsWhatPythonsCsvWrites)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/bin/python3")));
    testsupport::IsolatedHome home;
    const Records table = {
        {"Title", "Notes", "Price"},
        {"Quote \"inside\"", "comma, and; semicolon", "5"},
        {"line\nfeed", "", "\u00E9\u00E8 \u4E2D\u6587 \U0001F600"},
        {"tab\there", "\"\"", "trailing "},
        {"", "", ""},
    };
    QString script = QStringLiteral("import csv, sys\nrows = [");
    for (const QStringList& row : table) {
        script += u'[';
        for (const QString& value : row)
            script += u'"' + QString::fromLatin1(value.toUtf8().toPercentEncoding()) + QStringLiteral("\",");
        script += QStringLiteral("],");
    }
    script +=
        QStringLiteral("]\nfrom urllib.parse import unquote\n"
                       "for dialect, name in [('excel', 'comma.csv'), ('excel-tab', 'tab.txt')]:\n"
                       "    for quoting, suffix in [(csv.QUOTE_MINIMAL, ''), (csv.QUOTE_ALL, '-all')]:\n"
                       "        with open(sys.argv[1] + '/' + suffix + name, 'w', newline='', encoding='utf-8') as f:\n"
                       "            csv.writer(f, dialect=dialect, quoting=quoting).writerows("
                       "[[unquote(v) for v in r] for r in rows])\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, home.path()});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    for (const char* name : {"comma.csv", "-allcomma.csv", "tab.txt", "-alltab.txt"}) {
        SCOPED_TRACE(name);
        Error error;
        auto reader = DelimitedTextReader::open(home.filePath(QString::fromLatin1(name)), &error);
        ASSERT_TRUE(reader) << error.toString().toStdString();
        EXPECT_EQ(readAll(*reader), table);
    }
}
