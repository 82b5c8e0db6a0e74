// The text rules of the exporters, case by case: how values become text,
// and how each format escapes what its readers would misread.

#include "DelimitedTextReader.h"
#include "ExportTestSupport.h"
#include "MinimalHTMLReading.h"
#include "QUBibliographyExporter.h"
#include "QUBookendsExporter.h"
#include "QUDelimitedTextExporter.h"
#include "QUExcelExporter.h"
#include "QUXMLExporter.h"
#include "UserDefaults.h"

#include <QFont>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimeZone>

using namespace exporttest;

TEST(ExportText, ValuesSeparatorsAndFileNames)
{
    EXPECT_EQ(QUExporter::stringForValue(QVariant()), QString());
    EXPECT_EQ(QUExporter::stringForValue(QVariant::fromValue(nullptr)), QString());
    EXPECT_EQ(QUExporter::stringForValue(QStringLiteral("text")), QStringLiteral("text"));
    EXPECT_EQ(QUExporter::stringForValue(true), QStringLiteral("1"));
    EXPECT_EQ(QUExporter::stringForValue(false), QStringLiteral("0"));
    EXPECT_EQ(QUExporter::stringForValue(352), QStringLiteral("352"));
    EXPECT_EQ(QUExporter::stringForValue(4.5), QStringLiteral("4.5"));

    const char* separators[] = {", ", "; ", "/ ", " ", "\n", "", ""};
    for (int index = 0; index < 7; ++index) {
        EXPECT_EQ(QUExporter::separatorForIndex(index == 6 ? -1 : index), QString::fromLatin1(separators[index]))
            << index;
    }
    EXPECT_EQ(QUExporter::defaultFileName(QDate(2026, 12, 9)), QStringLiteral("Library Export 2026-12-09"));
    EXPECT_EQ(QUExporter::withLineFeeds(QStringLiteral("a\r\nb\rc\u2028d\u2029e\u0085f")),
              QStringLiteral("a\nb\nc\nd\ne\nf"));
    EXPECT_EQ(QUExporter::nonLossyASCII(QStringLiteral("a\\é€")), QByteArray("a\\\\\\351\\u20ac"));
}

TEST(ExportText, SylkCells)
{
    struct Case {
        QString value;
        QString separator;
        QString cell;
    };
    const QString cut = QString(249, u'x');
    const Case cases[] = {
        {QStringLiteral("plain"), QStringLiteral(", "), QStringLiteral("plain")},
        {QStringLiteral("a;b"), QStringLiteral(", "), QStringLiteral("a;;b")},
        {QStringLiteral("say \"hi\""), QStringLiteral(", "), QStringLiteral("say \"hi\"")},
        {QStringLiteral("one\ntwo"), QStringLiteral("; "), QStringLiteral("one;; two")},
        {QStringLiteral("one\r\ntwo\rthree"), QStringLiteral("/ "), QStringLiteral("one/ two/ three")},
        // A line feed would end the record: a blank instead.
        {QStringLiteral("one\ntwo"), QStringLiteral("\n"), QStringLiteral("one two")},
        {QString(300, u'x'), QStringLiteral(", "), QString(250, u'x') + QStringLiteral("(...)")},
        // The cut never halves a doubled ";" nor a surrogate pair.
        {cut + QStringLiteral(";") + QString(10, u'y'), {}, cut + QStringLiteral("(...)")},
        {cut + QStringLiteral("📚") + QString(10, u'y'), {}, cut + QStringLiteral("(...)")},
        {QString(255, u'x'), {}, QString(255, u'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QUExcelExporter::stringByEscapingString(c.value, c.separator), c.cell) << c.value.toStdString();
    }
}

TEST(ExportText, DelimitedValues)
{
    struct Case {
        QString value;
        QString delimiter;
        QString written;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), QStringLiteral("\t"), QStringLiteral("plain")},
        {QStringLiteral("a\tb"), QStringLiteral("\t"), QStringLiteral("\"a\tb\"")},
        {QStringLiteral("a,b"), QStringLiteral("\t"), QStringLiteral("a,b")},
        {QStringLiteral("a,b"), QStringLiteral(","), QStringLiteral("\"a,b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral(","), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("one\ntwo"), QStringLiteral(","), QStringLiteral("\"one; two\"")},
        {QStringLiteral("one\rtwo"), QStringLiteral(","), QStringLiteral("\"one; two\"")},
        // The delimiter test ignores case.
        {QStringLiteral("BOX"), QStringLiteral("x"), QStringLiteral("\"BOX\"")},
        // Any character of a longer delimiter, wherever it stands.
        {QStringLiteral("ends:"), QStringLiteral("::"), QStringLiteral("\"ends:\"")},
        {QStringLiteral(":begins"), QStringLiteral("::"), QStringLiteral("\":begins\"")},
        {QStringLiteral("in:side"), QStringLiteral("::"), QStringLiteral("\"in:side\"")},
        {QStringLiteral("a-b"), QStringLiteral("<->"), QStringLiteral("\"a-b\"")},
        {QStringLiteral("plain"), QStringLiteral("::"), QStringLiteral("plain")},
        // Readers pass over blanks at the start of a bare field.
        {QStringLiteral(" lead"), QStringLiteral(","), QStringLiteral("\" lead\"")},
        {QStringLiteral("trail "), QStringLiteral(","), QStringLiteral("trail ")},
        // What begins like a formula is guarded in the files spreadsheets
        // open, and only there.
        {QStringLiteral("=1+1"), QStringLiteral(","), QStringLiteral("\"'=1+1\"")},
        {QStringLiteral("+44 20"), QStringLiteral("\t"), QStringLiteral("\"'+44 20\"")},
        {QStringLiteral("-5"), QStringLiteral(";"), QStringLiteral("\"'-5\"")},
        {QStringLiteral("@SUM(A1)"), QStringLiteral(","), QStringLiteral("\"'@SUM(A1)\"")},
        {QStringLiteral("\t=1"), QStringLiteral(","), QStringLiteral("\"'\t=1\"")},
        // A line end starts no formula once it is the separator.
        {QStringLiteral("\r=1"), QStringLiteral(","), QStringLiteral("\"; =1\"")},
        {QStringLiteral("=HYPERLINK(\"http://x\")"), QStringLiteral(","),
         QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\")\"")},
        {QStringLiteral("'=quoted"), QStringLiteral(","), QStringLiteral("\"''=quoted\"")},
        {QStringLiteral("a=1"), QStringLiteral(","), QStringLiteral("a=1")},
        {QStringLiteral("=1+1"), QStringLiteral("::"), QStringLiteral("=1+1")},
        // Elsewhere a quoted value that looks guarded keeps its apostrophe.
        {QStringLiteral("'=a::b"), QStringLiteral("::"), QStringLiteral("\"''=a::b\"")},
        {QStringLiteral("'x::y"), QStringLiteral("::"), QStringLiteral("\"'x::y\"")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QUDelimitedTextExporter::stringByEscapingString(c.value, c.delimiter, QStringLiteral("; ")),
                  c.written)
            << c.value.toStdString() << " with " << c.delimiter.toStdString();
    }
}

// What the exporter writes, our reader gives back exactly: quoted values,
// delimiters of any length, blanks, line ends (kept with the line-feed
// separator) and guarded formulas.
TEST(ExportText, DelimitedValuesReadBackAsWritten)
{
    const QStringList values = {
        QStringLiteral("plain"),        QStringLiteral("say \"hi\""),
        QStringLiteral("a,b;c\td"),     QStringLiteral("ends:"),
        QStringLiteral(":begins"),      QStringLiteral("two\nlines"),
        QStringLiteral(" lead"),        QStringLiteral("trail "),
        QStringLiteral("=1+1"),         QStringLiteral("'=quoted"),
        QStringLiteral("''=twice"),     QStringLiteral("-5"),
        QStringLiteral("'plain"),       QString(),
        QStringLiteral("\"\""),         QStringLiteral("'=a::b"),
        QStringLiteral("x\t\u2022\ty"), QStringLiteral("\u00A0nbsp"),
    };
    for (const QString& delimiter :
         {QStringLiteral("\t"), QStringLiteral(","), QStringLiteral(";"), QStringLiteral("::"), QStringLiteral("|")}) {
        SCOPED_TRACE(delimiter.toStdString());
        QStringList written;
        for (const QString& value : values)
            written.append(QUDelimitedTextExporter::stringByEscapingString(value, delimiter, QStringLiteral("\n")));
        auto reader = DelimitedTextReader::fromText(written.join(delimiter) + u'\n');
        DelimitedTextLayout& layout = reader->layout();
        layout.setStringDelimiter(delimiter);
        layout.openingBracket = layout.closingBracket = QStringLiteral("\"");
        layout.literalEscaping = DelimitedTextLayout::Doubled;
        layout.numberOfColumns = int(values.size());
        ASSERT_TRUE(reader->rewind());
        DelimitedTextReader::Record record;
        ASSERT_TRUE(reader->nextRecord(&record));
        EXPECT_EQ(record.fields, values);
    }
}

TEST(ExportText, BibtexEscapes)
{
    struct Case {
        QString value;
        bool ascii;
        QString written;
    };
    const Case cases[] = {
        {QStringLiteral("R&D 100% #1 $5 a_b"), false, QStringLiteral("R{\\&}D 100{\\%} {\\#}1 {\\$}5 a{\\_}b")},
        {QStringLiteral("{x} \\y"), false, QStringLiteral("{\\textbraceleft}x{\\textbraceright} {\\textbackslash}y")},
        {QStringLiteral("~^@"), false, QStringLiteral("{\\textasciitilde}{\\textasciicircum}@")},
        {QStringLiteral("Zoë"), false, QStringLiteral("Zoë")},
        {QStringLiteral("Zoë Łódź"), true, QStringLiteral("Zo{\\\"e} {\\L}{\\'o}d{\\'z}")},
        {QStringLiteral("ı í ő"), true, QStringLiteral("{\\i} {\\'\\i} {\\H o}")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QUBookendsExporter::stringByEscapingString(c.value, c.ascii), c.written) << c.value.toStdString();
    }
    EXPECT_TRUE(QUBookendsExporter::isISBN10(QStringLiteral("0306406152")));
    EXPECT_TRUE(QUBookendsExporter::isISBN10(QStringLiteral("080442957X")));
    EXPECT_FALSE(QUBookendsExporter::isISBN10(QStringLiteral("0306406153")));
    EXPECT_FALSE(QUBookendsExporter::isISBN10(QStringLiteral("B000FC1MCS")));
}

TEST(ExportText, StyledDescriptionsBecomeTexMarkers)
{
    QTextDocument text;
    QTextCursor cursor(&text);
    QTextCharFormat boldItalic;
    boldItalic.setFontWeight(QFont::Bold);
    boldItalic.setFontItalic(true);
    cursor.insertText(QStringLiteral("Big & bold"), boldItalic);
    cursor.insertText(QStringLiteral(" plain "), QTextCharFormat());
    QTextCharFormat underlined;
    underlined.setFontUnderline(true);
    cursor.insertText(QStringLiteral("under_line"), underlined);
    EXPECT_EQ(QUBookendsExporter::bibtexFromAttributedString(text, false),
              QStringLiteral("\\emph{\\textbf{Big {\\&} bold}} plain \\underbar{under{\\_}line}"));
}

TEST(ExportText, XmlDropsWhatXmlCannotHold)
{
    EXPECT_EQ(QUXMLExporter::xmlSafe(QStringLiteral("a\x01\tb\nc\rd\x1f") + QChar(0xFFFE) + QChar(0xD800)
                                     + QStringLiteral("e📚")),
              QStringLiteral("a\tb\nc\rde📚"));
}

class ExportKeys : public ExportFixture { };

TEST_F(ExportKeys, CitationKeysAreUniqueAsciiAndCountedPerBase)
{
    QUBookendsExporter exporter(&document);
    const QDateTime y2008(QDate(2008, 6, 1), QTime(12, 0));
    struct Case {
        QString creators;
        QDateTime date;
        const char* key;
    };
    const Case cases[] = {
        {QStringLiteral("John Smith"), y2008, "smith08"},
        {QStringLiteral("Jane Smith"), y2008, "smith081"},
        {QStringLiteral("Smith, Bob"), y2008, "smith082"},
        {QString(), QDateTime(), "anonymousxx"},
        {QStringLiteral("Anna van der Berg"), y2008, "vanderberg08"},
        {QStringLiteral("Лев Толстой"), y2008, "tolstoj08"},
        {QStringLiteral("Émile Zola"), y2008, "zola08"},
        {QStringLiteral("!!!"), y2008, "anonymous08"},
        {QString(), QDateTime(), "anonymousxx1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exporter.referenceNameForCreators(c.creators, c.date), QString::fromLatin1(c.key))
            << c.creators.toStdString();
    }
}

TEST_F(ExportKeys, EntriesListTheirFieldsInTableOrder)
{
    medium({{QStringLiteral("type"), QUBookMediumType},
            {QStringLiteral("title"), QStringLiteral("Title")},
            {QStringLiteral("creatorsCompositeString"), QStringLiteral("Ann Author\n\nBob Writer\n")},
            {QStringLiteral("publishersCompositeString"), QStringLiteral("One\nTwo")},
            {QStringLiteral("publishDate"), QDateTime(QDate(2008, 6, 1), QTime(12, 0))},
            {QStringLiteral("asin"), QStringLiteral("0306406152")},
            {QStringLiteral("notes"), QString()},
            {QUMediaCreationDateAttributeKey, QDateTime(QDate(2020, 1, 1), QTime(1, 0))}});
    medium({{QStringLiteral("type"), QUMovieMediumType},
            {QStringLiteral("title"), QStringLiteral("Film")},
            {QStringLiteral("asin"), QStringLiteral("B000FC1MCS")},
            {QUMediaCreationDateAttributeKey, QDateTime(QDate(2020, 1, 2), QTime(1, 0))}});
    save();
    QUBookendsExporter exporter(&document);
    const QString file = exportTo(exporter, QStringLiteral("two.bib"));
    EXPECT_EQ(testsupport::readFile(file).toStdString(),
              std::string("@Book{author08,\n\tauthor = {Ann Author and Bob Writer},\n\ttitle = {Title},\n"
                          "\tpublisher = {One, Two},\n\tyear = {2008},\n\tISBN = {0306406152}\n}\n\n"
                          "@Misc{anonymousxx,\n\ttitle = {Film}\n}\n\n"));
}

TEST(ExportBibliography, AuthorLists)
{
    const QVariantMap mla = QUBibliographyExporter::bibliographyStylesDictionary()
                                .value(QStringLiteral("MLA"))
                                .toMap()
                                .value(QUBibliographyExporterAuthorKey)
                                .toMap();
    ASSERT_FALSE(mla.isEmpty());
    struct Case {
        const char* creators;
        const char* authors;
    };
    const Case cases[] = {
        {"", ""},
        {"John Smith", "Smith, John."},
        {"John Smith\nAnna van der Berg", "Smith, John, and Anna van der Berg."},
        {"John Smith\nAnn Bee\nCy Dee", "Smith, John, Ann Bee, and Cy Dee."},
        {"A One\nB Two\nC Three\nD Four\nE Five", "One, A, et al."},
        {"Nemo\nJohn Smith", "Nemo, and John Smith."},
        // A surname that takes every word stands whole.
        {"van der Berg", "van der Berg."},
        {"Berg, van der\nJohn Smith", "van der Berg, and John Smith."},
        {"de la Cruz, Maria", "Cruz, Maria de la."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QUBibliographyExporter::formattedAuthors(QString::fromUtf8(c.creators), mla),
                  QString::fromUtf8(c.authors))
            << c.creators;
    }
}

TEST(ExportBibliography, ReferencesKeepTheTemplatesLook)
{
    const QVariantMap style =
        QUBibliographyExporter::bibliographyStylesDictionary().value(QStringLiteral("MLA")).toMap();
    const std::unique_ptr<QTextDocument> format = MinimalHTMLReading::attributedStringByMinimallyParsingHTMLString(
        QStringLiteral("$AUTHOR <i>$TITLE</i>. <u>$PUBLISHER</u>, $YEAR, $PAGES."), nullptr);
    struct Case {
        QUBibliographyExporter::Values values;
        const char* text;
    };
    const Case cases[] = {
        // No creators: "$AUTHOR " goes with its blank; no publisher: its
        // element goes with its comma.
        {{QString(), QString(), QString(), QDateTime(), QVariant()}, "Title. Year, #Pages."},
        // What the values hold is never taken for a token.
        {{QStringLiteral("John Smith"), QStringLiteral("On $YEAR and $PAGES"), QStringLiteral("$TITLE Press"),
          QDateTime(QDate(1999, 5, 17), QTime(12, 0)), 320},
         "Smith, John. On $YEAR and $PAGES. $TITLE Press, 1999, 320."},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<QTextDocument> reference =
            QUBibliographyExporter::bibliographyForValues(*format, style, c.values);
        EXPECT_EQ(reference->toPlainText(), QString::fromUtf8(c.text));
    }
    const std::unique_ptr<QTextDocument> reference =
        QUBibliographyExporter::bibliographyForValues(*format, style, cases[1].values);
    const QString plain = reference->toPlainText();
    QTextCursor title(reference.get());
    title.setPosition(int(plain.indexOf(QStringLiteral("On $YEAR"))) + 1);
    EXPECT_TRUE(title.charFormat().fontItalic());
    QTextCursor publisher(reference.get());
    publisher.setPosition(int(plain.indexOf(QStringLiteral("Press"))) + 1);
    EXPECT_TRUE(publisher.charFormat().fontUnderline());
    EXPECT_FALSE(publisher.charFormat().fontItalic());
}

// An item without a publisher loses the element and the punctuation that
// joins it to the next, or, at the end, that joins it to the one before.
TEST(ExportBibliography, ReferencesLeaveOutAMissingPublisher)
{
    const QVariantMap style =
        QUBibliographyExporter::bibliographyStylesDictionary().value(QStringLiteral("MLA")).toMap();
    struct Case {
        const char* format;
        const char* publishers;
        const char* text;
    };
    const Case cases[] = {
        {"$AUTHOR <i>$TITLE</i>. $PUBLISHER, $YEAR.", "", "Smith, John. Dune. 1999."},
        {"$AUTHOR <i>$TITLE</i>. $PUBLISHER, $YEAR.", "Ace", "Smith, John. Dune. Ace, 1999."},
        {"$AUTHOR ($YEAR). <i>$TITLE</i>. $PUBLISHER.", "", "Smith, John. (1999). Dune."},
        {"$AUTHOR ($YEAR). <i>$TITLE</i>. $PUBLISHER.", "Ace", "Smith, John. (1999). Dune. Ace."},
        {"$TITLE ($PUBLISHER, $YEAR)", "", "Dune (1999)"},
        {"$TITLE. $YEAR, $PUBLISHER.", "", "Dune. 1999."},
        {"$TITLE; $PUBLISHER", "", "Dune"},
        {"$PUBLISHER: $TITLE", "", "Dune"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<QTextDocument> format = MinimalHTMLReading::attributedStringByMinimallyParsingHTMLString(
            QString::fromUtf8(c.format), nullptr);
        const QUBibliographyExporter::Values values{QStringLiteral("John Smith"), QStringLiteral("Dune"),
                                                    QString::fromUtf8(c.publishers),
                                                    QDateTime(QDate(1999, 5, 17), QTime(12, 0)), QVariant()};
        EXPECT_EQ(QUBibliographyExporter::bibliographyForValues(*format, style, values)->toPlainText(),
                  QString::fromUtf8(c.text))
            << c.format << " / " << c.publishers;
    }
}
