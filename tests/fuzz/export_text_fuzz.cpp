// Text from the library (titles, creators typed, imported or sent by the
// catalogue) as the exporters write it. The first byte chooses the
// separator and whether accents are escaped; the rest is the text. The
// creators always split into persons that each have a full name; the
// BibTeX text has balanced braces and no bare special character; a SYLK
// cell never holds a lone ";" and never outgrows a cell; the XML text
// holds only characters XML 1.0 allows. The delimited-text value, with
// the delimiter bits 4 and 5 choose, reads back through our own reader as
// it went out, and never begins like a formula in a spreadsheet's file.

#include "DelimitedTextReader.h"
#include "FuzzSupport.h"
#include "QUBookendsExporter.h"
#include "QUDelimitedTextExporter.h"
#include "QUExcelExporter.h"
#include "QUNameLexer.h"
#include "QUXMLExporter.h"

#include <cstddef>
#include <cstdint>

namespace {

bool bibtexIsBalanced(const QString& text)
{
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'{') {
            ++depth;
        } else if (c == u'}') {
            if (--depth < 0)
                return false;
        } else if (c == u'\\') {
            // Only our own commands: a backslash is always inside a group.
            if (depth == 0)
                return false;
        } else if (depth == 0 && QStringView(u"&$%#_~^").contains(c)) {
            return false;
        }
    }
    return depth == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const std::uint8_t choice = input.takeByte();
    const QString text = input.restAsUtf8();
    const QString separator = QUExporter::separatorForIndex(choice & 7);

    for (const QMap<QString, QString>& person :
         QUNameLexer::lexNamesFromCreator(text, QStringLiteral(". "), QStringLiteral(".")))
        FUZZ_REQUIRE(person.contains(QUNameLexerFullNameKey));

    FUZZ_REQUIRE(bibtexIsBalanced(QUBookendsExporter::stringByEscapingString(text, choice & 8)));

    const QString cell = QUExcelExporter::stringByEscapingString(text, separator);
    FUZZ_REQUIRE(cell.size() <= QUExcelExporter::MaximumCellLength);
    FUZZ_REQUIRE(!cell.contains(u'\n') && !cell.contains(u'\r'));
    QString withoutPairs = cell;
    withoutPairs.replace(QStringLiteral(";;"), QString());
    FUZZ_REQUIRE(!withoutPairs.contains(u';'));

    for (const QChar c : QUXMLExporter::xmlSafe(text)) {
        const char16_t u = c.unicode();
        FUZZ_REQUIRE(u >= 0x20 || u == u'\t' || u == u'\n' || u == u'\r');
        FUZZ_REQUIRE(u != 0xFFFE && u != 0xFFFF);
    }

    static const QString delimiters[] = {QStringLiteral("\t"), QStringLiteral(","), QStringLiteral(";"),
                                         QStringLiteral("::")};
    const QString& delimiter = delimiters[(choice >> 4) & 3];
    const QString written = QUDelimitedTextExporter::stringByEscapingString(text, delimiter, separator);
    if (QUDelimitedTextExporter::isSpreadsheetDelimiter(delimiter)) {
        // What a spreadsheet puts in the cell never starts a formula.
        QString cell = written;
        if (cell.startsWith(u'"'))
            cell = cell.mid(1, cell.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
        FUZZ_REQUIRE(cell.isEmpty() || !QStringView(u"=+-@\t\r").contains(cell.front()));
    }
    // After a first line, so that no value is taken for an export marker.
    auto reader = DelimitedTextReader::fromText(QStringLiteral("h") + delimiter + QStringLiteral("h\n") + written
                                                + delimiter + QStringLiteral("end\n"));
    DelimitedTextLayout& layout = reader->layout();
    layout.setStringDelimiter(delimiter);
    layout.openingBracket = layout.closingBracket = QStringLiteral("\"");
    layout.literalEscaping = DelimitedTextLayout::Doubled;
    layout.numberOfColumns = 2;
    DelimitedTextReader::Record record;
    FUZZ_REQUIRE(reader->rewind());
    FUZZ_REQUIRE(reader->nextRecord(&record));
    FUZZ_REQUIRE(reader->nextRecord(&record));
    QString expected = QUExporter::withLineFeeds(text);
    expected.replace(u'\n', separator);
    FUZZ_REQUIRE(record.fields == (QStringList{expected, QStringLiteral("end")}));
    return 0;
}
