/*
 * Reads delimited tables from strings and files and compares the records with lists written out by
 * hand or with what Python's csv module was given. A reader comes from fromText or open, which
 * guess a layout mainly from the first line; a test may then change that layout, and after that
 * readAll rewinds and collects the records. Faults inside a text do not stop the reading: they are
 * gathered in problems() with their line. When a file cannot be used or the guess is cancelled,
 * open gives no reader and sets an Error.
 */
#include "DelimitedTextReader.h"
#include "DelimitedTextSource.h"
#include "Progress.h"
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
    // Rewinding first makes each call start at the first record, wherever an earlier read left
    // off.
    EXPECT_TRUE(reader.rewind());
    while (reader.nextRecord(&record))
        records.append(record.fields);
    return records;
}

QString writeFile(const testsupport::IsolatedHome& home, const QString& name, const QByteArray& bytes)
{
    const QString path = home.filePath(name);
    // The QFile closes as it goes out of scope, so the bytes are written by the time the caller
    // has the path. WriteOnly replaces an earlier file, which lets a loop reuse one name.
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
        // 0 stands for no sign of escaping in the text, 1 for doubled quotes and 2 for a backslash
        // before a quote.
        int escaping;
    };
    // The most frequent separator wins: a;b;c,d has two semicolons against one comma, so three
    // columns. Without a separator the delimiter is empty and there is one column. The key marker
    // of an export is not counted, so three pieces between tabs give two columns.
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
    // An empty text has no first line to guess from, and reading it gives no records at all, not
    // one empty record.
    EXPECT_FALSE(DelimitedTextReader::fromText(QString())->hasGuessedLayout());
    EXPECT_EQ(readAll(*DelimitedTextReader::fromText(QString())), Records());
}

TEST(DelimitedTextLayoutGuess, bracketsAreGuessedAfreshForEveryText)
{
    DelimitedTextLayout layout;
    layout.guessFromFirstLine(QStringLiteral("[a];[b]"));
    EXPECT_EQ(layout.openingBracket, QStringLiteral("["));
    // The same object guesses again: as the new line has no brackets, the square ones must give
    // way to the default quotes.
    layout.guessFromFirstLine(QStringLiteral("a,b"));
    EXPECT_EQ(layout.openingBracket, QStringLiteral("\""));
    EXPECT_EQ(layout.closingBracket, QStringLiteral("\""));
}

TEST(DelimitedTextLayoutGuess, aLongFirstLineIsGuessedFromItsStartAndCountedWhole)
{
    // Commas over the first 80,000 characters, then more semicolons than
    // commas: the delimiter comes from the line's start, the columns from
    // the whole line.
    QString line;
    // The whole line has 50,000 semicolons against 40,000 commas, so a guess over all 180,000
    // characters would choose the semicolon.
    for (int i = 0; i < 40000; ++i)
        line += QStringLiteral("a,");
    for (int i = 0; i < 50000; ++i)
        line += QStringLiteral("b;");
    auto reader = DelimitedTextReader::fromText(line + QStringLiteral("\nnext\n"));
    EXPECT_EQ(reader->layout().selectedDelimiterIndex, DelimitedTextLayout::Comma);
    // The 40,000 commas make 40,001 columns; the semicolons after them belong to the last field.
    EXPECT_EQ(reader->layout().numberOfColumns, 40001);

    // Many different runs between words, as a damaged or binary first line
    // has: counted in one pass, the most frequent still wins.
    QString runs;
    // Twenty marks without a bar among them, so the bar stays distinct from the runs built here.
    static const QString marks = QStringLiteral("!#$%&*+-./:<=>?@^_`~");
    int segments = 0;
    // Staying near half the guessed length keeps the segments within the part that is guessed
    // from.
    for (; runs.size() < DelimitedTextReader::guessCharacters / 2; ++segments) {
        // The three marks are the digits of the segment number in base 20, lowest first, so 8000
        // different runs pass before one repeats. Segment 21 has the digits 1, 1, 0 and gives
        // w##!w and a bar.
        runs += QStringLiteral("w") + marks.at(segments % 20) + marks.at(segments / 20 % 20)
            + marks.at(segments / 400 % 20) + QStringLiteral("w|");
    }
    auto many = DelimitedTextReader::fromText(runs + QStringLiteral("\n"));
    EXPECT_EQ(many->layout().fieldDelimiter(), QStringLiteral("|"));
    // Each segment ends in a bar, so one empty field follows the last.
    EXPECT_EQ(many->layout().numberOfColumns, segments + 1);
}

TEST(DelimitedTextLayoutGuess, delimitersAreCountedWithoutOverlapAcrossPieces)
{
    struct Case {
        QString delimiter;
        QStringList pieces;
        qint64 count;
    };
    // A match uses up its characters: a:, :b:: and :c make a::b:::c, with one pair before the b
    // and one after it, the third colon being left over. Five colons hold two pairs. An empty
    // delimiter counts nothing, which still leaves one column.
    const Case cases[] = {
        {QStringLiteral("::"), {QStringLiteral("a:"), QStringLiteral(":b::"), QStringLiteral(":c")}, 2},
        {QStringLiteral("::"), {QStringLiteral(":::::")}, 2},
        {QStringLiteral(","), {QStringLiteral("a,b"), QString(), QStringLiteral(",c,")}, 3},
        {QStringLiteral("<->"),
         {QStringLiteral("x<"), QStringLiteral("-"), QStringLiteral(">y<-"), QStringLiteral(">")},
         2},
        {QString(), {QStringLiteral("a,b")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieces.join(u'|').toStdString());
        // One counter takes the pieces of a case in order, so a delimiter begun in one piece can
        // end in a later one.
        DelimiterCount count(c.delimiter);
        for (const QString& piece : c.pieces)
            count.add(piece);
        EXPECT_EQ(count.count(), c.count);
        EXPECT_EQ(count.columns(), c.count + 1);
    }
}

TEST(DelimitedTextLayoutGuess, aCancelledGuessGivesNoReader)
{
    testsupport::IsolatedHome home;
    QByteArray bytes = "a,b\n";
    while (bytes.size() < 300000)
        bytes += "one,two\n";
    const QString path = writeFile(home, QStringLiteral("table.csv"), bytes);
    const std::shared_ptr<Progress> progress = Progress::create();
    // Cancelled before the open, so the outcome does not depend on timing.
    progress->cancel();
    Error error;
    EXPECT_FALSE(DelimitedTextReader::open(path, &error, progress.get()));
    // The separate code lets a caller tell a cancelled open from a failed one.
    EXPECT_EQ(error.code(), DelimitedTextReader::CancelledError);
    // The same file opens with a fresh Progress, so the cancelling belongs to that one object and
    // not to the path. The temporary lives until the call has returned.
    EXPECT_TRUE(DelimitedTextReader::open(path, &error, Progress::create().get()));
}

TEST(DelimitedTextReading, fieldsAndRecordsFollowTheLayout)
{
    struct Case {
        const char* name;
        const char* text;
        // Changes the guessed layout before reading; none keeps the guess.
        std::function<void(DelimitedTextLayout&)> adjust;
        Records expected;
    };
    const auto none = [](DelimitedTextLayout&) {};
    // With even rows and three columns, the lines a,b and c,d,e read as a, then b with the line
    // end and c, then d,e. A line end closes a record once the last field is reached, and that
    // last field runs up to the line end, delimiters included. For the same reason the case with
    // ignoreBullets off keeps a tab in its second field.
    const Case cases[] = {
        {"doubled quotes",
         "\"t\",\"u\",\"v\"\n\"a\"\"b\",\"x\"\"\",\"\"\n",
         none,
         {{"t", "u", "v"}, {"a\"b", "x\"", ""}}},
        {"backslash before delimiter",
         "a\\,b,c\n",
         [](DelimitedTextLayout& l) {
             l.literalEscaping = DelimitedTextLayout::Backslash;
             // The line has two commas, but the one after the backslash is text, which leaves two
             // fields.
             l.numberOfColumns = 2;
         },
         {{"a,b", "c"}}},
        {"uneven rows end at the line",
         "a,b\nc,d,e\n",
         [](DelimitedTextLayout& l) {
             // With even rows switched off, a record ends at its line end even when it has fewer
             // than these three fields, so the first row keeps two.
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
        // Runs after fromText has guessed and before the rewind in readAll, so the records follow
        // the changed layout.
        c.adjust(reader->layout());
        EXPECT_EQ(readAll(*reader), c.expected);
        // The texts are unusual but sound, short rows and blank lines included, so none of them
        // may raise a problem.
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
    // The text has to run well past the limit of 1000 after the quote; a shorter one would end
    // first and be read as in the test above.
    while (text.size() < 5000)
        text += QStringLiteral("y,z\n");
    text += QStringLiteral("last,row\n");
    auto reader = DelimitedTextReader::fromText(text);
    reader->setFieldLimit(1000);
    const Records records = readAll(*reader);
    ASSERT_GE(records.size(), 4);
    // Once the limit is passed, the field ends at its first line end, and the line after it is
    // read as a record of its own.
    EXPECT_EQ(records.at(1), (QStringList{"c", "open"}));
    EXPECT_EQ(records.at(2), (QStringList{"d", "e"}));
    EXPECT_EQ(records.at(3), (QStringList{"y", "z"}));
    // The last row arrives intact, so the stray quote does not cost the rest of the text.
    EXPECT_EQ(records.last(), (QStringList{"last", "row"}));
    ASSERT_EQ(reader->problems().count(), 1);
    EXPECT_EQ(reader->problems().listed().first().line, 2);

    // An unquoted field past the limit (a layout that fits nothing) is cut
    // at its first line end too.
    auto unquoted = DelimitedTextReader::fromText(QStringLiteral("a,b\n") + QString(1500, u'x') + u'\n'
                                                  + QString(1500, u'x') + QStringLiteral(",tail\n"));
    // The first 1500 characters of the field hold neither a comma nor a line end, so the limit is
    // reached inside them and at most 1000 are kept.
    unquoted->setFieldLimit(1000);
    const Records cut = readAll(*unquoted);
    ASSERT_GE(cut.size(), 2);
    EXPECT_LE(cut.at(1).first().size(), 1000);
    EXPECT_FALSE(unquoted->problems().isEmpty());
}

TEST(DelimitedTextReading, aLinePastTheLimitIsCutAndItsRestLeftOut)
{
    // The limit stands at 16 Mi characters; a small one shows the same. The
    // record ends with the cut field, and nothing more of its line becomes
    // a record: the next line is read as it stands.
    const QString x(1500, u'x');
    const QString cutX(1000, u'x');
    struct Case {
        const char* name;
        QString text;
        // Whether rows are held to one number of columns; the cut has to act alike either way.
        bool even;
        Records expected;
    };
    // The cut field ends its record early: in the middle case p and 1000 characters are kept,
    // while the second long field and the s are dropped, leaving two fields of three. If reading
    // went on behind the cut, the rest of the line would shift into the following record.
    const Case cases[] = {
        {"one column", QStringLiteral("h\n") + x + x + QStringLiteral("\nlast\n"), true, {{"h"}, {cutX}, {"last"}}},
        {"last field",
         QStringLiteral("h,i\np,") + x + u',' + x + QStringLiteral("\nq,r\n"),
         true,
         {{"h", "i"}, {"p", cutX}, {"q", "r"}}},
        {"middle field",
         QStringLiteral("h,i,j\np,") + x + u',' + x + QStringLiteral(",s\nq,r,s\n"),
         true,
         {{"h", "i", "j"}, {"p", cutX}, {"q", "r", "s"}}},
        {"uneven rows",
         QStringLiteral("h,i,j\np,") + x + u',' + x + QStringLiteral(",s\nq,r\n"),
         false,
         {{"h", "i", "j"}, {"p", cutX}, {"q", "r"}}},
        {"quoted and never closed",
         QStringLiteral("h,i\n\"") + x + u',' + x + QStringLiteral("\nq,r\n"),
         true,
         {{"h", "i"}, {cutX}, {"q", "r"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = DelimitedTextReader::fromText(c.text);
        reader->setFieldLimit(1000);
        reader->layout().allRowsHaveTheSameNumberOfColumns = c.even;
        EXPECT_EQ(readAll(*reader), c.expected);
        // Where two fields of a line are too long, one problem is still reported, because the
        // second is left out with the rest of the line.
        ASSERT_EQ(reader->problems().count(), 1) << reader->problems().report().toStdString();
        EXPECT_EQ(reader->problems().listed().first().line, 2);
    }
}

TEST(DelimitedTextReading, backslashEscapesAndFormulaGuards)
{
    struct Case {
        const char* name;
        const char* text;
        int escaping;
        Records expected;
    };
    // A guard costs one apostrophe: quoted '=1+1 becomes =1+1 and ''=3 becomes '=3, while 'x, with
    // no formula behind it, stays whole. A tab between the apostrophe and the minus sign does not
    // prevent this.
    const Case cases[] = {
        // After a backslash: a bracket, the delimiter, a line end or a
        // backslash is plain text; before anything else the backslash stays.
        {"quoted", "\"a\\\"b\",\"c\\\\d\",\"end\\\\\"\n", 2, {{"a\"b", "c\\d", "end\\"}}},
        {"bare", "a\\\"b,c\\\\d,e\\,f,end\\\\\n", 2, {{"a\"b", "c\\d", "e,f", "end\\"}}},
        {"bare line end", "a\\\nb,c\n", 2, {{"a\nb", "c"}}},
        {"other characters keep it", "C:\\new,\"x\\y\"\n", 2, {{"C:\\new", "x\\y"}}},
        {"lone at the end", "a,b\\", 2, {{"a", "b\\"}}},
        // A quoted field guarded against spreadsheets gives up one
        // apostrophe; a bare one and any other keep theirs.
        {"guards", "\"'=1+1\",'=2,\"''=3\",\"'x\",\"'\t-4\"\n", 1, {{"=1+1", "'=2", "'=3", "'x", "\t-4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = DelimitedTextReader::fromText(QString::fromUtf8(c.text));
        DelimitedTextLayout& layout = reader->layout();
        // The layout is set by hand and not left to the guess, since the first line can mislead:
        // in the case of the bare line end it is just an a and a backslash, with no comma to
        // count.
        layout.setStringDelimiter(QStringLiteral(","));
        layout.openingBracket = layout.closingBracket = QStringLiteral("\"");
        layout.literalEscaping = c.escaping;
        // The column count comes from the expected record, so a new case has to list its first
        // record in full.
        layout.numberOfColumns = int(c.expected.first().size());
        EXPECT_EQ(readAll(*reader), c.expected);
        EXPECT_TRUE(reader->problems().isEmpty()) << reader->problems().report().toStdString();
    }
}

TEST(DelimitedTextSourceEncoding, byteOrderMarkValidUtf8OrWindows1252)
{
    testsupport::IsolatedHome home;
    const QString text = QStringLiteral("Title,Price\n\u201CCaf\u00E9\u201D,\u20AC5\n");
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2);
    // Writes each UTF-16 unit as two bytes behind the matching mark, low byte first for little
    // endian and high byte first for big endian: the euro sign 20AC becomes AC 20 or 20 AC.
    for (const QChar c : text) {
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        DelimitedTextSource::Encoding encoding;
    };
    // In the last case the bytes 93, E9, 94 and 80 are not valid UTF-8 and no mark precedes them,
    // so Windows-1252 is what remains. Its literal is split because a hex escape takes in the hex
    // digits that follow: written in one piece, the escape for 93 would swallow the letters of
    // Caf.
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
        // Opened once as a source to see the encoding, then again as a reader to see the text.
        auto source = DelimitedTextSource::open(path, &error);
        ASSERT_TRUE(source) << error.toString().toStdString();
        EXPECT_EQ(source->encoding(), c.encoding);
        auto reader = DelimitedTextReader::open(path, &error);
        ASSERT_TRUE(reader);
        // The five files give the same records, and a byte order mark does not turn up in front of
        // Title.
        EXPECT_EQ(readAll(*reader), (Records{{"Title", "Price"}, {"\u201CCaf\u00E9\u201D", "\u20AC5"}}));
        EXPECT_TRUE(reader->problems().isEmpty());
    }
}

TEST(DelimitedTextSourceEncoding, sequencesSplitAcrossPiecesAndInvalidBytes)
{
    // A character cut between two pieces decodes whole; a bad byte becomes
    // U+FFFD at its offset.
    for (int cut = 0; cut <= 4; ++cut) {
        // The emoji takes four bytes after the x, so a first piece of 1 to 5 bytes ends before it,
        // inside it or right behind it.
        const QByteArray bytes = QStringLiteral("x\U0001F600y").toUtf8() + "\xFF" + "z";
        // Carries the bytes of an unfinished character from the first call to the second.
        DelimitedTextSource::DecodeState state;
        std::deque<qint64> invalid;
        QString out;
        DelimitedTextSource::decode(DelimitedTextSource::Encoding::Utf8, QByteArrayView(bytes).first(cut + 1), false,
                                    state, out, 0, invalid);
        // The first call passes false because more follows, this one true for the end of the
        // input. out.size() is where the second piece begins in the decoded text, so offsets go on
        // from there.
        DelimitedTextSource::decode(DelimitedTextSource::Encoding::Utf8, QByteArrayView(bytes).sliced(cut + 1), true,
                                    state, out, out.size(), invalid);
        EXPECT_EQ(out, QStringLiteral("x\U0001F600y\uFFFDz")) << cut;
        // The offset counts UTF-16 units and not bytes: x, the two halves of the emoji and y come
        // first, so the replacement stands at 4, though the bad byte is at 6.
        EXPECT_EQ(invalid, std::deque<qint64>{4}) << cut;
    }
    // A character cut off at the end may still be completed, so it passes; the same bytes followed
    // by x cannot be. The last two inputs are an overlong zero and an encoded surrogate, both of
    // which UTF-8 forbids.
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
    // Goes past the bytes that are looked at to choose the encoding; a bad byte among them could
    // turn the choice to Windows-1252.
    while (bytes.size() < DelimitedTextSource::encodingSniffBytes + 10)
        bytes += "fine,line\n";
    // Lines are numbered from 1, so the first bad one comes right after the line ends counted so
    // far.
    const qint64 firstBad = bytes.count('\n') + 1;
    for (int i = 0; i < 150; ++i)
        bytes += "bad\xFF,line\n";
    Error error;
    auto reader = DelimitedTextReader::open(writeFile(home, QStringLiteral("bad.csv"), bytes), &error);
    ASSERT_TRUE(reader);
    const Records records = readAll(*reader);
    EXPECT_EQ(records.last(), (QStringList{"bad\uFFFD", "line"}));
    EXPECT_EQ(reader->problems().count(), 150);
    // All 150 problems are counted but 100 are kept in the list, which bounds it for a badly
    // damaged file. The last one listed is therefore on line firstBad + 99, and the report sums up
    // the other 50.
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
    // Both files hold the same table, with the accented letter written as a hex escape in one and
    // as an entity in the other. Rows come out as records and cells as fields, so one expected
    // result serves both.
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
    // Both names belong to zipped document formats and the bytes begin like a zip file; open
    // refuses them with a code of their own instead of reading the bytes as text.
    for (const char* name : {"letter.docx", "letter.odt"}) {
        Error error;
        EXPECT_FALSE(
            DelimitedTextReader::open(writeFile(home, QString::fromLatin1(name), "PK\x03\x04 zipped"), &error));
        EXPECT_EQ(error.code(), DelimitedTextSource::UnsupportedDocumentError);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    Error error;
    // A missing file gives no reader either, and the Error is set.
    EXPECT_FALSE(DelimitedTextReader::open(home.filePath(QStringLiteral("missing.csv")), &error));
    EXPECT_TRUE(error);
}

namespace {

// Python's csv module writes `table` into each file `writers` names: a
// Python list of (file name, keyword arguments of csv.writer).
void pythonWrites(const testsupport::IsolatedHome& home, const Records& table, const QString& writers)
{
    // The rows go into the script as Python literals. Values are percent-encoded, so quotes, line
    // ends and backslashes in them cannot break the literal, and unquote restores them on the
    // other side: a line feed travels as %0A.
    QString script = QStringLiteral("import csv, sys\nfrom urllib.parse import unquote\nrows = [");
    for (const QStringList& row : table) {
        script += u'[';
        for (const QString& value : row)
            script += u'"' + QString::fromLatin1(value.toUtf8().toPercentEncoding()) + QStringLiteral("\",");
        script += QStringLiteral("],");
    }
    // The empty newline argument keeps Python from changing line ends, so the files hold just what
    // the csv writer produced.
    script += QStringLiteral("]\nfor name, arguments in ") + writers
        + QStringLiteral(":\n"
                         "    with open(sys.argv[1] + '/' + name, 'w', newline='', encoding='utf-8') as f:\n"
                         "        csv.writer(f, **arguments).writerows([[unquote(v) for v in r] for r in rows])\n");
    QProcess python;
    // With -c, sys.argv[1] is the first argument after the script, here the folder to write into.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, home.path()});
    // A failed assertion leaves this helper but not the calling test, which goes on to read the
    // files.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

// Each file in `home` reads back as `table`, with `escaping` chosen when
// it is not negative.
void expectReadsBack(const testsupport::IsolatedHome& home, const std::vector<const char*>& names,
                     const Records& table, int escaping = -1)
{
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Error error;
        auto reader = DelimitedTextReader::open(home.filePath(QString::fromLatin1(name)), &error);
        ASSERT_TRUE(reader) << error.toString().toStdString();
        // Set after the guess made by open and before readAll, so it overrides the guess; -1
        // leaves the guess in force.
        if (escaping >= 0)
            reader->layout().literalEscaping = escaping;
        EXPECT_EQ(readAll(*reader), table);
        EXPECT_TRUE(reader->problems().isEmpty()) << reader->problems().report().toStdString();
    }
}

}  // namespace

// Python's csv module writes the table; we read back what it wrote (no
// value starts with a blank: leading blanks of unquoted fields are dropped).
TEST(DelimitedTextReading, readsWhatPythonsCsvWrites)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/bin/python3")));
    testsupport::IsolatedHome home;
    // The values hold what needs care in a table: quotes, delimiters, a line feed, characters of
    // two to four bytes, a pair of quotes alone and a trailing blank. The empty last row must come
    // back as three empty fields and not vanish like a blank line.
    const Records table = {
        {"Title", "Notes", "Price"},
        {"Quote \"inside\"", "comma, and; semicolon", "5"},
        {"line\nfeed", "", "\u00E9\u00E8 \u4E2D\u6587 \U0001F600"},
        {"tab\there", "\"\"", "trailing "},
        {"", "", ""},
    };
    // Two dialects by two quoting modes make four files: QUOTE_MINIMAL quotes the fields that need
    // it, QUOTE_ALL each of them. The prefix stands before the name, hence -allcomma.csv.
    pythonWrites(home, table,
                 QStringLiteral("[(prefix + name, dict(dialect=dialect, quoting=quoting))"
                                " for dialect, name in [('excel', 'comma.csv'), ('excel-tab', 'tab.txt')]"
                                " for quoting, prefix in [(csv.QUOTE_MINIMAL, ''), (csv.QUOTE_ALL, '-all')]]"));
    expectReadsBack(home, {"comma.csv", "-allcomma.csv", "tab.txt", "-alltab.txt"}, table);
}

// Python's escape-character dialect: quotes and backslashes after a
// backslash instead of doubled quotes, read with "After a backslash".
TEST(DelimitedTextReading, readsWhatPythonsCsvWritesWithAnEscapeCharacter)
{
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/bin/python3")));
    testsupport::IsolatedHome home;
    // Some values end in a backslash or in a backslash and a quote, where a reader that paired the
    // escapes wrongly would miss the end of the field.
    const Records table = {
        {"Title", "Notes", "Path"},
        {"Quote \"inside\"", "back\\slash", "ends in\\"},
        {"comma, and", "line\nfeed", "\\\"both\\\""},
        {"", "\"\"", "C:\\new\\table"},
    };
    // The four backslashes reach Python as two inside quotes, which make one escape character.
    // With QUOTE_NONE no field is quoted, so commas and the line feed are themselves written after
    // a backslash.
    pythonWrites(home, table,
                 QStringLiteral("[(name, dict(escapechar='\\\\', doublequote=False, quoting=quoting))"
                                " for quoting, name in [(csv.QUOTE_MINIMAL, 'minimal.csv'),"
                                " (csv.QUOTE_ALL, 'all.csv'), (csv.QUOTE_NONE, 'none.csv')]]"));
    // The escaping is set by hand for the three files, so the result does not hang on the guess.
    expectReadsBack(home, {"minimal.csv", "all.csv", "none.csv"}, table, DelimitedTextLayout::Backslash);
}
