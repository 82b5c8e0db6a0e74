/*
 * Writes library items as BibTeX entries, an entry per item, with a citation key made from the
 * first creator's name and the year. itemText walks a table that pairs item attributes with BibTeX
 * fields, skips what is blank, and escapes the rest for TeX; a styled description becomes nested
 * TeX commands first. prepareExport fixes the encoding for the whole export, and beginFile clears
 * the keys given out so far, so it must run before the first item of a file. The keys depend on
 * the order of the items, as a later item with the same name and year gets a number.
 */
#include "QUBookendsExporter.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ExportLogging.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUMedia.h"
#include "QUNameLexer.h"
#include "UserDefaults.h"
#include "VariantValues.h"

#include <QFile>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace Keys = QUAmazonItemDictionaryKeys;

// Keeps the ICU type out of the class declaration. An existing object with a null transliterator
// records that ICU could not make one, so it is not tried again.
struct QUBookendsExporter::Transliteration {
    std::unique_ptr<icu::Transliterator> transliterator;
};

namespace {

// The attributes that itemText treats in a way of their own; the others in the field table go
// through the general path.
const QString PublishDateKey = QStringLiteral("publishDate");
const QString CreatorsKey = QStringLiteral("creatorsCompositeString");
const QString DescriptionKey = QStringLiteral("primaryDescriptionAttributedString");
const QString AsinKey = QStringLiteral("asin");
const QString IsbnKey = QStringLiteral("isbn");

// Looks at the stored type, so a number 0 or a false is not blank. Whether a number stands for
// "none" is decided by isEmptyNumber.
bool isBlank(const QVariant& value)
{
    if (VariantValues::isNil(value))
        return true;
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString().isEmpty();
    case QMetaType::QVariantList:
        return value.toList().isEmpty();
    case QMetaType::QVariantMap:
        return value.toMap().isEmpty();
    case QMetaType::QStringList:
        return value.toStringList().isEmpty();
    default:
        return false;
    }
}

// A number the item keeps for "none" (an item without a number in a
// series holds 0) is no field.
bool isEmptyNumber(const ManagedObject& medium, const QString& key, const QVariant& value)
{
    const AttributeDescription* attribute = medium.entity()->attributeNamed(key);
    if (!attribute || !VariantValues::isNumber(value))
        return false;
    const QVariant empty = attribute->userInfo().value(QUUserInfoEmptyIntValueAttributeKey);
    // Compared as text, so that the number matches whatever type the model's user info holds: an
    // integer 0 equals "0".
    return empty.isValid() && value.toString() == empty.toString();
}

QString yearOf(const QDateTime& date, const char* format)
{
    // Both the citation key and the year field come through here, so they name the same year even
    // for a date close to midnight at New Year.
    return QUExporter::localTime(date).toString(QString::fromLatin1(format));
}

// Every character beyond ASCII as "?", a surrogate pair as one.
QByteArray lossyASCII(const QString& text)
{
    // A high surrogate gives the "?" and its low surrogate nothing, so a character outside the
    // basic plane counts once.
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            out += char(c.unicode());
        else if (!c.isLowSurrogate())
            out += '?';
    }
    return out;
}

bool isBold(const QTextCharFormat& format)
{
    // Some fonts carry their look in the family name alone, so a family such as "Helvetica Bold"
    // counts at normal weight too.
    return format.fontWeight() >= QFont::Bold
        || format.fontFamilies().toStringList().join(u' ').contains(QStringLiteral("bold"), Qt::CaseInsensitive);
}

bool isItalic(const QTextCharFormat& format)
{
    const QString family = format.fontFamilies().toStringList().join(u' ');
    return format.fontItalic() || family.contains(QStringLiteral("italic"), Qt::CaseInsensitive)
        || family.contains(QStringLiteral("oblique"), Qt::CaseInsensitive);
}

bool isUnderlined(const QTextCharFormat& format)
{
    // The second test also catches wavy, dotted and other underline styles, which fontUnderline()
    // may not report.
    return format.fontUnderline() || format.underlineStyle() != QTextCharFormat::NoUnderline;
}

}  // namespace

QUBookendsExporter::QUBookendsExporter(LibraryServices* libraryDocument, QObject* parent)
    : QUExporter(libraryDocument, parent)
{
    UserDefaults& defaults = UserDefaults::standard();
    // Only the value 2 turns the ASCII escapes on, see prepareExport, so with this default the
    // file is UTF-8.
    if (!defaults.registeredDefaults().contains(QUBookendsExporterAccentEscapingPreferenceName))
        defaults.registerDefaults({{QUBookendsExporterAccentEscapingPreferenceName, 0}});
}

QUBookendsExporter::~QUBookendsExporter()
{
    // Must happen here, while the overrides and the key tables an export uses still exist.
    stopExport();
}

const QList<std::pair<QString, QString>>& QUBookendsExporter::fieldTable()
{
    // Pairs of an item's attribute and its BibTeX field. The order here is the order of the fields
    // in an entry.
    static const QList<std::pair<QString, QString>> table = {
        {CreatorsKey, QStringLiteral("author")},
        {QStringLiteral("title"), QStringLiteral("title")},
        {QStringLiteral("publishersCompositeString"), QStringLiteral("publisher")},
        {PublishDateKey, QStringLiteral("year")},
        {QStringLiteral("pages"), QStringLiteral("pages")},
        {DescriptionKey, QStringLiteral("abstract")},
        {QStringLiteral("notes"), QStringLiteral("note")},
        {QStringLiteral("editionsCompositeString"), QStringLiteral("edition")},
        {QStringLiteral("seriesSingularString"), QStringLiteral("series")},
        {QStringLiteral("numberInSeries"), QStringLiteral("number")},
        {IsbnKey, QStringLiteral("ISBN")},
        {QStringLiteral("genresCompositeString"), QStringLiteral("keywords")},
        {QStringLiteral("languagesCompositeString"), QStringLiteral("language")},
        {QStringLiteral("price"), QStringLiteral("price")},
        {QStringLiteral("associatedURL"), QStringLiteral("URL")},
    };
    return table;
}

const QHash<QString, QString>& QUBookendsExporter::accentTable()
{
    // Loaded once. If the file is missing the table stays empty, and accented characters pass
    // through the escaping unchanged; in an ASCII export lossyASCII then turns them into "?".
    static const QHash<QString, QString> table = [] {
        QFile file(QStringLiteral(":/importexport/nonASCIIStringsToBibtexEscapeStrings.strings"));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcExport) << "The table of TeX escapes is missing.";
            return QHash<QString, QString>();
        }
        return LocalizedStrings::parse(file.readAll());
    }();
    return table;
}

QString QUBookendsExporter::stringByEscapingString(const QString& text, bool asciiEscapes)
{
    // One pass over the input, writing to a separate string: the braces and backslashes put in by
    // an escape are not escaped again.
    const QHash<QString, QString>& accents = accentTable();
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        // A brace or a backslash would open a group or a command, even
        // after a backslash: bibtex then reads past the field's end.
        case u'{':
            out += QStringLiteral("{\\textbraceleft}");
            continue;
        case u'}':
            out += QStringLiteral("{\\textbraceright}");
            continue;
        case u'\\':
            out += QStringLiteral("{\\textbackslash}");
            continue;
        case u'~':
            out += QStringLiteral("{\\textasciitilde}");
            continue;
        case u'^':
            out += QStringLiteral("{\\textasciicircum}");
            continue;
        case u'&':
        case u'$':
        case u'%':
        case u'#':
        case u'_':
            // The group ends the command at once, so a letter or blank after it is kept apart:
            // "R&D" gives "R{\&}D".
            out += QStringLiteral("{\\") + c + u'}';
            continue;
        default:
            break;
        }
        if (asciiEscapes && c.unicode() >= 0x80) {
            // A character outside the basic plane takes two units, and the table is asked for both
            // together.
            const QString key = c.isHighSurrogate() && i + 1 < text.size() ? text.mid(i, 2) : QString(c);
            const auto found = accents.constFind(key);
            if (found != accents.constEnd()) {
                out += *found;
                // Skips the second unit of a pair that was found; for a single unit this adds 0. A
                // pair that is not in the table is copied unit by unit.
                i += key.size() - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString QUBookendsExporter::bibtexFromAttributedString(const QTextDocument& text, bool asciiEscapes)
{
    // The markers open, outermost first; a marker that ends closes those
    // opened inside it too, and those still wanted open again, so that
    // every group holds only the text that has its look.
    enum Look { Underline, Italic, Bold };
    // Indexed by Look, as is `wanted` below, so the enumerators and both arrays must keep the same
    // order.
    static const QString openings[] = {QStringLiteral("\\underbar{"), QStringLiteral("\\emph{"),
                                       QStringLiteral("\\textbf{")};
    // Lives across paragraphs: a bold run that goes on in the next paragraph stays in one group,
    // with the line feed inside it.
    QList<Look> open;
    QString out;
    bool firstBlock = true;
    for (QTextBlock block = text.begin(); block.isValid(); block = block.next()) {
        if (!firstBlock)
            out += u'\n';
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const bool wanted[] = {isUnderlined(format), isItalic(format), isBold(format)};
            // Counts the outermost markers that are still wanted. With italic and bold open and a
            // fragment that is only bold, keep is 0: both are closed and bold is opened anew. If
            // only the bold ends, keep is 1 and the italic stays open.
            qsizetype keep = 0;
            while (keep < open.size() && wanted[open.at(keep)])
                ++keep;
            for (qsizetype i = open.size(); i > keep; --i)
                out += QUBookendsExporterCloseBracketToken;
            open.resize(keep);
            // When several start at once the underline goes outside, then
            // the italic, then the bold.
            for (const Look look : {Underline, Italic, Bold}) {
                if (wanted[look] && !open.contains(look)) {
                    out += openings[look];
                    open.append(look);
                }
            }
            // Escaped fragment by fragment, so the markers' own braces and backslashes are left
            // alone.
            out += stringByEscapingString(fragment.text(), asciiEscapes);
        }
    }
    // Whatever is open at the end of the text is closed here, else the field's closing brace would
    // be taken for a marker's.
    for (qsizetype i = 0; i < open.size(); ++i)
        out += QUBookendsExporterCloseBracketToken;
    return out;
}

bool QUBookendsExporter::isISBN10(const QString& text)
{
    // Hyphens are not skipped, so only the bare ten characters can pass.
    if (text.size() != 10)
        return false;
    int sum = 0;
    for (int i = 0; i < 10; ++i) {
        const QChar c = text.at(i);
        int digit;
        // isDigit() also accepts digits of other scripts, for which subtracting '0' would give no
        // value from 0 to 9.
        if (c.isDigit() && c.unicode() < 0x80)
            digit = c.unicode() - u'0';
        else if (i == 9 && (c == u'X' || c == u'x'))
            digit = 10;
        else
            return false;
        // Weights run from 10 down to 1. "0306406152" adds up to 132, which is 12 times 11, so it
        // passes.
        sum += (10 - i) * digit;
    }
    return sum % 11 == 0;
}

QString QUBookendsExporter::transliterated(const QString& text)
{
    // Plain ASCII needs no change and returns before the ICU object is made, so many exports never
    // pay for it.
    bool ascii = true;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return text;
    if (!transliteration_) {
        transliteration_ = std::make_unique<Transliteration>();
        // If ICU has no such transform the text comes back unchanged, and referenceNameForCreators
        // then drops the letters beyond ASCII.
        UErrorCode status = U_ZERO_ERROR;
        transliteration_->transliterator.reset(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            transliteration_->transliterator.reset();
    }
    if (!transliteration_->transliterator)
        return text;
    // ICU works on its own copy of the text and may change its length, as "ß" becomes "ss". The
    // result is therefore read with the new length, not that of `text`.
    icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    transliteration_->transliterator->transliterate(unicode);
    return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
}

QString QUBookendsExporter::referenceNameForCreators(const QString& creators, const QDateTime& publishDate)
{
    QString name;
    if (!creators.isEmpty()) {
        // One person is enough, since the key is made from the first name alone.
        const QList<QMap<QString, QString>> persons = QUNameLexer::lexNamesFromCreator(creators, {}, {}, 1);
        if (!persons.isEmpty()) {
            const QMap<QString, QString>& first = persons.first();
            name = first.size() > 1 ? first.value(QUNameLexerLastNameKey) : first.value(QUNameLexerFullNameKey);
        }
    }
    // Keys are letters and digits only: a space, a comma or a letter
    // beyond ASCII breaks them in bibtex and in many a reader.
    QString key;
    // Transliterated before the filter, so "Müller" gives "muller" and not "mller". With a date in
    // 2009 the key becomes "muller09".
    for (const QChar c : transliterated(name).toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            key += c;
    }
    // Reached without creators, and also when a name has no letter or digit left after the filter.
    if (key.isEmpty())
        key = QStringLiteral("anonymous");
    key += publishDate.isValid() ? yearOf(publishDate, "yy") : QStringLiteral("xx");
    QString unique = key;
    if (referenceNames_.contains(unique)) {
        // Starts at 0 for a new key, so the second "muller09" becomes "muller091" and the third
        // "muller092". The counter is kept per key, so a long row of equal keys is not searched
        // from 1 each time.
        int& next = nextNumber_[key];
        do {
            // Tried until it is free, because a numbered key can equal a plain one: a name
            // "muller0" with the year 91 also gives "muller091".
            unique = key + QString::number(++next);
        } while (referenceNames_.contains(unique));
    }
    referenceNames_.insert(unique);
    return unique;
}

void QUBookendsExporter::prepareExport()
{
    QUExporter::prepareExport();
    // Read once, so all entries of an export have the same encoding. Any value but 2 means UTF-8.
    useASCIIEncoding_ = UserDefaults::standard().integerForKey(QUBookendsExporterAccentEscapingPreferenceName) == 2;
}

QByteArray QUBookendsExporter::beginFile()
{
    // Keys need to be unique within one file only, so numbering starts afresh. BibTeX needs no
    // header, hence the empty result.
    referenceNames_.clear();
    nextNumber_.clear();
    return {};
}

QByteArray QUBookendsExporter::itemText(const ManagedObject& medium)
{
    const QDateTime publishDate = medium.valueForKey(PublishDateKey).toDateTime();
    const QVariant creators = medium.valueForKey(CreatorsKey);
    QString entry = medium.valueForKey(Keys::TypeKey).toString() == QUBookMediumType ? QStringLiteral("@Book{")
                                                                                     : QStringLiteral("@Misc{");
    entry += referenceNameForCreators(stringForValue(creators), publishDate);
    for (const auto& [key, field] : fieldTable()) {
        QString text;
        if (key == PublishDateKey) {
            if (!publishDate.isValid())
                continue;
            text = yearOf(publishDate, "yyyy");
        } else if (key == DescriptionKey) {
            // The description is read as a document and not through valueForKey, because its bold,
            // italic and underlined runs are to become TeX commands.
            const auto* item = dynamic_cast<const QUMedia*>(&medium);
            const QTextDocument* description = item ? item->primaryDescriptionAttributedString() : nullptr;
            if (!description || description->isEmpty())
                continue;
            text = bibtexFromAttributedString(*description, useASCIIEncoding_);
        } else {
            QVariant value = medium.valueForKey(key);
            // For many books the ASIN is the ISBN-10. The check digit is tested, so other product
            // codes such as those starting with "B" are not written as an ISBN.
            if (key == IsbnKey && isBlank(value)) {
                const QString asin = medium.valueForKey(AsinKey).toString();
                if (isISBN10(asin))
                    value = asin;
            }
            if (isBlank(value) || isEmptyNumber(medium, key, value))
                continue;
            text = withLineFeeds(stringForValue(value));
            if (key == CreatorsKey) {
                // BibTeX separates persons by "and", while the item holds one per line. Blank
                // lines are dropped first, as they would leave an empty name between two
                // separators.
                QStringList persons = text.split(u'\n');
                persons.removeIf([](const QString& person) { return person.trimmed().isEmpty(); });
                text = persons.join(QUNameLexerAndToken);
            } else {
                text.replace(u'\n', QStringLiteral(", "));
            }
            // A value that is not blank can still come out empty here, such as creators made of
            // blank lines only.
            if (text.isEmpty())
                continue;
            text = stringByEscapingString(text, useASCIIEncoding_);
        }
        // The comma goes before each field, so the citation key is followed by one and the last
        // field has none after it. The escaping leaves the braces in `text` balanced, which keeps
        // the field's end where it is written here.
        entry += QStringLiteral(",\n\t") + field + QStringLiteral(" = {") + text + u'}';
    }
    entry += QStringLiteral("\n}\n\n");
    // Applied to the whole entry after the escaping, so only characters the accent table has no
    // escape for turn into "?".
    return useASCIIEncoding_ ? lossyASCII(entry) : entry.toUtf8();
}
