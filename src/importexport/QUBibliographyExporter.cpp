/*
 * Writes library items as an RTF bibliography by filling tokens such as "$TITLE" in a copy of a
 * styled template. The template and the author rules come from the citation style named in the
 * user's preference. An export runs prepareExport, beginFile, itemText for the items, then
 * endFile: the first fixes the style, the second reads the template and makes the RTF writer, and
 * itemText dereferences both, so it must not be called outside beginFile and endFile. The text of
 * a reference is worked out in static methods that take their values and rules as arguments and
 * use no state of an export.
 */
#include "QUBibliographyExporter.h"

#include "ExportLogging.h"
#include "ManagedObject.h"
#include "MinimalHTMLReading.h"
#include "PropertyList.h"
#include "QUNameLexer.h"
#include "RtfWriter.h"
#include "UserDefaults.h"
#include "VariantValues.h"

#include <QFile>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

const QString AuthorToken = QStringLiteral("$AUTHOR");
const QString TitleToken = QStringLiteral("$TITLE");
const QString PublisherToken = QStringLiteral("$PUBLISHER");
const QString YearToken = QStringLiteral("$YEAR");
const QString PagesToken = QStringLiteral("$PAGES");

// A span of the untouched template and the text to go there. Positions are those before any
// change, which is why the list is applied from the back.
struct Replacement {
    int position;
    int length;
    QString text;
};

}  // namespace

QUBibliographyExporter::QUBibliographyExporter(LibraryServices* libraryDocument, QObject* parent)
    : QUExporter(libraryDocument, parent)
{
    UserDefaults& defaults = UserDefaults::standard();
    // A default registered earlier, by the application or another exporter, is left as it is.
    if (!defaults.registeredDefaults().contains(QUBibliographyExporterStylePreferenceName))
        defaults.registerDefaults({{QUBibliographyExporterStylePreferenceName, QStringLiteral("MLA")}});
    defaults.observe(QUBibliographyExporterStylePreferenceName, this, [this] { emit styleReferenceChanged(); });
}

QUBibliographyExporter::~QUBibliographyExporter()
{
    // The base destructor runs when this class's overrides and members are already gone, so an
    // export still going must end here.
    stopExport();
}

const QVariantMap& QUBibliographyExporter::bibliographyStylesDictionary()
{
    // Read on the first call and kept for the whole run. A failed read is kept too, as an empty
    // map, and is not tried again.
    static const QVariantMap styles = [] {
        QFile file(QStringLiteral(":/importexport/BibliographyStyles.plist"));
        if (!file.open(QIODevice::ReadOnly))
            return QVariantMap();
        const std::optional<QVariant> read = PropertyList::read(file.readAll());
        if (!read) {
            qCWarning(lcExport) << "The citation styles cannot be read.";
            return QVariantMap();
        }
        return read->toMap();
    }();
    return styles;
}

QStringList QUBibliographyExporter::styles() const
{
    // A QVariantMap hands out its keys sorted, so the order of the styles in the file has no
    // effect here.
    return bibliographyStylesDictionary().keys();
}

QVariantMap QUBibliographyExporter::styleDictionary() const
{
    // Follows the preference as it is now, unlike style_, which stays fixed during an export. A
    // name the styles file does not have gives an empty map.
    return bibliographyStylesDictionary()
        .value(UserDefaults::standard().stringForKey(QUBibliographyExporterStylePreferenceName))
        .toMap();
}

std::unique_ptr<QTextDocument> QUBibliographyExporter::styleReference() const
{
    return MinimalHTMLReading::attributedStringByMinimallyParsingHTMLString(
        styleDictionary().value(QStringLiteral("Reference")).toString(), nullptr);
}

QString QUBibliographyExporter::formattedAuthors(const QString& creators, const QVariantMap& rules)
{
    if (creators.trimmed().isEmpty())
        return rules.value(QStringLiteral("Default")).toString();
    const QList<QMap<QString, QString>> persons = QUNameLexer::lexNamesFromCreator(
        creators, rules.value(QStringLiteral("Initial separator")).toString(), QString());
    // Zero, also the result of a missing rule, means no limit. With a trigger of 4 and a display
    // count of 1, five persons give n = 1: the first person, then the limit indicator.
    const qsizetype trigger = rules.value(QStringLiteral("Limit trigger")).toLongLong();
    qsizetype n = persons.size();
    // A style whose display count is beyond its trigger (or below one)
    // lists what it can: never more persons than there are, at least one.
    if (trigger > 0 && persons.size() >= trigger)
        n = std::clamp<qsizetype>(rules.value(QStringLiteral("Limit display")).toLongLong(), 1, persons.size());
    QString list;
    for (qsizetype i = 0; i < n; ++i) {
        // The first position is tested before the last, so a single person gets "Format first".
        // "Format last" goes to the last person shown, even when the list was cut short before the
        // end.
        const QString templateText = rules
                                         .value(i == 0           ? QStringLiteral("Format first")
                                                    : i == n - 1 ? QStringLiteral("Format last")
                                                                 : QStringLiteral("Format middle"))
                                         .toString();
        const QMap<QString, QString>& person = persons.at(i);
        // One entry means the name was not split into parts and there is only the full name to
        // use.
        if (person.size() > 1) {
            QString text = templateText;
            // Longer keys first, so that no key's text is taken for the
            // start of another.
            QStringList keys = person.keys();
            std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
            for (const QString& key : std::as_const(keys))
                text.replace(QUBibliographyExporterTemplateTokenPrefix + key, person.value(key));
            list += text;
        } else {
            // The template's text before its first token, such as a ", " between persons, is kept,
            // and the full name stands for all the rest. A template ", $A $B" gives ", " and the
            // name.
            const qsizetype dollar = templateText.indexOf(QUBibliographyExporterTemplateTokenPrefix);
            list += (dollar < 0 ? templateText : templateText.left(dollar)) + person.value(QUNameLexerFullNameKey);
        }
    }
    // True only when the limit above cut the list.
    if (n < persons.size())
        list += rules.value(QStringLiteral("Limit indicator")).toString();
    // Added only when the list does not end with it already, so "Smith, J." with the terminator
    // "." does not end in two full stops.
    const QString terminator = rules.value(QStringLiteral("Terminator")).toString();
    if (!list.endsWith(terminator))
        list += terminator;
    return list;
}

std::unique_ptr<QTextDocument> QUBibliographyExporter::bibliographyForValues(const QTextDocument& format,
                                                                             const QVariantMap& style,
                                                                             const Values& values)
{
    // The format is shared by all references of an export, so the tokens are filled in a copy.
    std::unique_ptr<QTextDocument> reference(format.clone());
    // The tokens are found in the template before anything is put in, so
    // a title that holds "$YEAR" stays as it is.
    QList<Replacement> replacements;
    // Notes the first place of the token and changes nothing yet. A token the style does not use
    // is passed over.
    const auto replace = [&](const QString& token, const QString& text) {
        const QTextCursor found = reference->find(token, 0, QTextDocument::FindCaseSensitively);
        if (!found.isNull())
            replacements.append({found.selectionStart(), int(token.size()), text});
    };
    // An element the item has nothing for goes with its punctuation: the
    // marks and blanks after it when more follows ("$PUBLISHER, $YEAR"),
    // else those before it, so the reference keeps its closing mark
    // ("$TITLE. $PUBLISHER." gives "Title.").
    const auto leaveOut = [&](const QString& token) {
        const QTextCursor found = reference->find(token, 0, QTextDocument::FindCaseSensitively);
        if (found.isNull())
            return;
        const auto isPunctuation = [&](int at) {
            const QChar c = reference->characterAt(at);
            return c == u' ' || c == u',' || c == u';' || c == u':' || c == u'.' || c == QChar::Nbsp;
        };
        const int begin = found.selectionStart();
        // In "$PUBLISHER, $YEAR" the end moves past the comma and the blank, so 12 characters go
        // and "$YEAR" follows directly on what stood before.
        int end = found.selectionEnd();
        while (isPunctuation(end))
            ++end;
        // A null character or a paragraph separator means that nothing follows in this paragraph,
        // and the marks before the token have to go instead.
        const QChar next = reference->characterAt(end);
        if (!next.isNull() && next != QChar::ParagraphSeparator) {
            replacements.append({begin, end - begin, QString()});
            return;
        }
        // In "$TITLE. $PUBLISHER." the token begins at 8 and the start moves back to 6. The 12
        // characters from there go, and the last full stop stays.
        int start = begin;
        while (start > 0 && isPunctuation(start - 1))
            --start;
        replacements.append({start, found.selectionEnd() - start, QString()});
    };
    // Without authors the token goes together with the blank after it, so that no stray blank is
    // left in the reference.
    const QString authors = formattedAuthors(values.creators, style.value(QUBibliographyExporterAuthorKey).toMap());
    if (!authors.isEmpty())
        replace(AuthorToken, authors);
    else
        replace(AuthorToken + u' ', QString());
    // A missing title, year or page count leaves a visible placeholder, while missing publishers
    // are taken out with their punctuation.
    replace(TitleToken, values.title.isEmpty() ? QStringLiteral("Title") : values.title);
    if (!values.publishers.isEmpty())
        replace(PublisherToken, values.publishers);
    else
        leaveOut(PublisherToken);
    replace(YearToken,
            values.publishDate.isValid() ? localTime(values.publishDate).toString(QStringLiteral("yyyy"))
                                         : QStringLiteral("Year"));
    if (reference->toRawText().contains(PagesToken, Qt::CaseInsensitive)) {
        const bool none = VariantValues::isNil(values.pages) || values.pages.toString().isEmpty();
        replace(PagesToken, none ? QStringLiteral("#Pages") : values.pages.toString());
    }
    // Last position first: a text put in moves only what comes after it, so the positions still to
    // be done stay right.
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.position > b.position; });
    for (const Replacement& r : std::as_const(replacements)) {
        QTextCursor cursor(reference.get());
        cursor.setPosition(r.position);
        // The cursor ends behind the token, where charFormat() gives the look of the token's last
        // character. insertText() replaces the selection, so an empty text just removes it.
        cursor.setPosition(r.position + r.length, QTextCursor::KeepAnchor);
        // The token's own look: an italic "$TITLE" gives an italic title.
        const QTextCharFormat look = cursor.charFormat();
        cursor.insertText(r.text, look);
    }
    return reference;
}

void QUBibliographyExporter::prepareExport()
{
    QUExporter::prepareExport();
    // The name and the rules are taken once, so a preference changed during the export cannot mix
    // two styles in one file.
    styleName_ = UserDefaults::standard().stringForKey(QUBibliographyExporterStylePreferenceName);
    style_ = bibliographyStylesDictionary().value(styleName_).toMap();
}

QByteArray QUBibliographyExporter::beginFile()
{
    // The template is read once per export; every reference is a copy.
    format_ = MinimalHTMLReading::attributedStringByMinimallyParsingHTMLString(
        style_.value(QStringLiteral("Format")).toString(), nullptr);
    // The writer is made before the heading, since header() has to come first in the file and the
    // heading goes through the same writer.
    rtf_ = std::make_unique<RtfWriter>(*format_);
    QTextDocument heading;
    heading.setPlainText(QStringLiteral("Quindle Library Bibliography (") + styleName_ + QStringLiteral(" Style)"));
    return rtf_->header() + rtf_->paragraphs(heading);
}

QByteArray QUBibliographyExporter::itemText(const ManagedObject& medium)
{
    Values values;
    values.creators = stringForValue(medium.valueForKey(QStringLiteral("creatorsCompositeString")));
    values.title = stringForValue(medium.valueForKey(QStringLiteral("title")));
    values.publishers = stringForValue(medium.valueForKey(QStringLiteral("publishersCompositeString")));
    values.publishDate = medium.valueForKey(QStringLiteral("publishDate")).toDateTime();
    // Kept as a QVariant, so that a missing value can still be told from a text when the
    // placeholder is chosen.
    values.pages = medium.valueForKey(QUBibliographyExporterPagesKey);
    // Lines of a list read as a list within one paragraph.
    values.publishers = withLineFeeds(values.publishers).replace(u'\n', QStringLiteral(", "));
    // A line feed given to QTextCursor::insertText() starts a new paragraph, which would break the
    // reference in two.
    values.title = withLineFeeds(values.title).replace(u'\n', u' ');
    std::unique_ptr<QTextDocument> reference = bibliographyForValues(*format_, style_, values);
    // An empty paragraph before each reference.
    QTextCursor(reference.get()).insertBlock();
    return rtf_->paragraphs(*reference);
}

QByteArray QUBibliographyExporter::endFile()
{
    // The writer goes before the template it was made from. The trailer is static and needs
    // neither.
    rtf_.reset();
    format_.reset();
    return RtfWriter::trailer();
}
