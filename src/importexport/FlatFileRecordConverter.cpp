/*
 * Compiles the chosen column titles into a list of closures and runs that list over each record.
 * prepare() resolves titles to column indexes once and appends the closures; convert() runs them
 * in order on one map, so later steps can read or extend what earlier ones stored. The row's type
 * has to be set before the writers step, and plain string attributes before the composed fields
 * that append to the same keys. The closures hold copies of their indexes, formats and zone, and
 * the static text readers turn fields into numbers, booleans and dates. Call prepare(), and have
 * it return true, before convert().
 */
#include "FlatFileRecordConverter.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ImportExportLogging.h"
#include "LocalizedStrings.h"
#include "QUMedia.h"
#include "QUMediaFlatFileImporter.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace {

using Mapping = FlatFileImportMapping;
const QString formatsTable = QStringLiteral("localizedImportedFieldFormats");

// QStringList::value() gives an empty string for an index past the end, so a record shorter than
// the list of columns reads as having empty fields there.
QString fieldAt(const QStringList& record, int column)
{
    return record.value(column);
}

// Skipping empty fields keeps separators from doubling: "a", "" and "b" joined by a line feed give
// two lines, not three. If all fields are empty the result is empty, which the string setter and
// appendString() take as nothing to store.
QString joinedNonEmpty(const QStringList& record, const QList<int>& columns, QChar separator)
{
    QStringList parts;
    for (int column : columns) {
        const QString value = fieldAt(record, column);
        if (!value.isEmpty())
            parts.append(value);
    }
    return parts.join(separator);
}

// The single-value setters read only the rightmost mapped column.
QString rightmost(const QStringList& record, const QList<int>& columns)
{
    // columnsTitled() lists indexes in ascending order, which is what makes last() the rightmost
    // column; last() needs a non-empty list, hence the test.
    return columns.isEmpty() ? QString() : fieldAt(record, columns.last());
}

// Lets several steps feed one key: each adds its text on a new line below what is already there.
// Empty text returns before the insert, so a key without a value stays absent from the map instead
// of holding an empty string.
void appendString(QVariantMap& values, const QString& key, const QString& text)
{
    if (text.isEmpty())
        return;
    const QString current = values.value(key).toString();
    values.insert(key, current.isEmpty() ? text : current + u'\n' + text);
}

QString filled(const QString& format, const QStringList& values)
{
    return LocalizedStrings::stringWithFormat(format, values);
}

// Leading white space, a sign, digits (and for doubles a fraction and an
// exponent): the longest such prefix of the text.
qsizetype numericPrefix(const QString& text, bool fraction)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9') {
        ++i;
        ++digits;
    }
    if (fraction && i < text.size() && text.at(i) == u'.') {
        ++i;
        while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9') {
            ++i;
            ++digits;
        }
    }
    // A lone sign or dot is not a number, so the prefix then ends before it. Digits are counted on
    // both sides of the dot, which lets ".5" pass when a fraction is allowed.
    if (digits == 0)
        return start;
    // The exponent is looked at through a second index and taken only if it has a digit: "3e5" is
    // used whole, while "3em" ends after the "3".
    if (fraction && i < text.size() && (text.at(i) == u'e' || text.at(i) == u'E')) {
        qsizetype j = i + 1;
        if (j < text.size() && (text.at(j) == u'+' || text.at(j) == u'-'))
            ++j;
        const qsizetype exponentStart = j;
        while (j < text.size() && text.at(j) >= u'0' && text.at(j) <= u'9')
            ++j;
        if (j > exponentStart)
            i = j;
    }
    return i;
}

}  // namespace

FlatFileRecordConverter::FlatFileRecordConverter(const EntityDescription* itemEntity) : entity_(itemEntity)
{
}

QString FlatFileRecordConverter::localizedFormat(const QString& key, const QString& fallback)
{
    return LocalizedStrings::localizedString(key, fallback, formatsTable);
}

// Takes the number at the front and ignores what follows: "12 pages" and "12.9" both give 12 with
// `ok` true. A number beyond 64 bits saturates, and `ok` is true for it as well, so the caller
// sees no failure.
qint64 FlatFileRecordConverter::integerValue(const QString& text, bool* ok)
{
    const qsizetype end = numericPrefix(text, false);
    bool parsed = false;
    qint64 value = QStringView(text).left(end).trimmed().toLongLong(&parsed);
    if (!parsed && end > 0) {
        // Too many digits: the nearest value that fits.
        value =
            text.trimmed().startsWith(u'-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        parsed = true;
    }
    if (ok)
        *ok = parsed;
    return parsed ? value : 0;
}

// The C locale makes the dot the decimal sign whatever the user's settings are. A comma ends the
// number, so "1,5" gives 1.
double FlatFileRecordConverter::doubleValue(const QString& text, bool* ok)
{
    const qsizetype end = numericPrefix(text, true);
    bool parsed = false;
    const double value = QLocale::c().toDouble(QStringView(text).left(end).trimmed(), &parsed);
    if (ok)
        *ok = parsed;
    // An exponent too large for a double, as in "1e999", must not put an infinity into an item; it
    // becomes 0.
    return parsed && std::isfinite(value) ? value : 0.0;
}

// The first character after white space, one sign and any zeros decides. "007" stops at the 7 and
// is true; "0" runs out of text and is false; "No" and "0.5" stop at a character outside the list
// and are false. Unknown words are thus false too, with no failure reported.
bool FlatFileRecordConverter::booleanValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

std::optional<QDateTime> FlatFileRecordConverter::isoDateTime(const QString& text, const QTimeZone& zone)
{
    // ISO 8601 calendar dates with a time, extended or basic, a space or
    // "T" between them, seconds and their fraction optional, and an
    // optional zone ("Z", +hh, +hhmm or +hh:mm) after an optional space:
    // "1995-05-05 12:00:00 +0000" as our delimited and spreadsheet files
    // write it, "1995-05-05T12:00:00Z" as our XML writes it.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-?(\\d{2})-?(\\d{2})[Tt ](\\d{2}):?(\\d{2})(?::?(\\d{2})(?:[.,](\\d{1,9}))?)?"
                       " ?(?:([Zz])|([+-])(\\d{2})(?::?(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // A group that took no part in the match is captured as an empty string, which toInt() turns
    // into 0: "12:30" gets 0 seconds and the zone "+02" gets 0 minutes.
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // The fraction is cut or padded to three digits before it is read as milliseconds: "5" becomes
    // "500", and "1234" becomes "123". Without the padding, .5 seconds would be read as 5
    // milliseconds.
    const int milliseconds = match.captured(7).isEmpty() ? 0 : match.captured(7).left(3).leftJustified(3, u'0').toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    // The form is ours, the moment impossible: no other reading of it.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    if (!match.captured(8).isEmpty())
        return QDateTime(date, time, QTimeZone::utc());
    if (!match.captured(9).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 14 || minutes > 59)
            return QDateTime();
        // The offset is in seconds east of UTC: "+0530" gives 5 * 3600 + 30 * 60 = 19800, and
        // "-05:00" gives -18000.
        const int offset = (hours * 3600 + minutes * 60) * (match.captured(9) == u"-" ? -1 : 1);
        return QDateTime(date, time, QTimeZone(offset));
    }
    // The text names no zone, so the caller's applies, or Qt's local time when that zone is not
    // valid.
    return zone.isValid() ? QDateTime(date, time, zone) : QDateTime(date, time);
}

// Tries one reading after another, and the first that fits wins, so their order is part of the
// result. A day written as "1995-05-05" begins at the start of that day, while the other forms
// without a time, such as "5/5/1995", are set to noon. The result is invalid when nothing fits.
QDateTime FlatFileRecordConverter::dateValue(const QString& text, const QTimeZone& zone)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A time in the local zone is made in `zone`, which Qt knows already:
    // its own local time looks the zone up again for every date.
    const auto local = [&zone](const QDate& date, const QTime& time) {
        return zone.isValid() ? QDateTime(date, time, zone) : QDateTime(date, time);
    };
    // A year alone, the commonest date of a catalogue's text, reads as the
    // "yyyy" form below reads it: no form tried before that one matches four
    // digits, and trying them all costs more than the rest of the row.
    if (trimmed.size() == 4
        && std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        // "1995" becomes noon on 1 January 1995. QDate has no year 0, so "0000" is not valid here
        // and goes on to the later forms.
        if (const QDate year(trimmed.toInt(), 1, 1); year.isValid())
            return local(year, QTime(12, 0));
    }
    if (trimmed.size() == 10) {
        // startOfDay() is used instead of a fixed 00:00 because a clock change can skip midnight
        // in some zones; the day then begins at the first moment that exists.
        const QDate day = QDate::fromString(trimmed, Qt::ISODate);
        if (day.isValid())
            return zone.isValid() ? day.startOfDay(zone) : day.startOfDay();
    }
    // The optional is tested, not the date in it: "1995-13-05 12:00:00" has the right form but no
    // such month, and its invalid date is returned here so that no looser form below can read it
    // differently.
    if (const std::optional<QDateTime> iso = isoDateTime(trimmed, zone))
        return *iso;
    QDateTime qtIso = QDateTime::fromString(trimmed, Qt::ISODate);
    // A result in local time had no zone in its text, so its date and time are rebuilt in `zone`;
    // one with its own offset or in UTC is returned unchanged.
    if (qtIso.isValid())
        return qtIso.timeSpec() == Qt::LocalTime ? local(qtIso.date(), qtIso.time()) : qtIso;
    // The order settles ambiguous text: with a slash the month comes first, so "3/4/2005" is 4
    // March, and with dots the day does. Forms without a day or month take the first one, so
    // "2005-3" is 1 March 2005.
    static const QStringList formats = {
        QStringLiteral("yyyy-M-d"),    QStringLiteral("yyyy-M"),      QStringLiteral("M/d/yyyy"),
        QStringLiteral("M/d/yy"),      QStringLiteral("d.M.yyyy"),    QStringLiteral("MMMM d, yyyy"),
        QStringLiteral("MMM d, yyyy"), QStringLiteral("d MMMM yyyy"), QStringLiteral("d MMM yyyy"),
        QStringLiteral("MMMM yyyy"),   QStringLiteral("MMM yyyy"),    QStringLiteral("yyyy"),
    };
    // The user's locale goes first for its own month names; the C locale follows so that English
    // names are read under other locales too.
    for (const QLocale& locale : {QLocale(), QLocale::c()}) {
        for (const QString& format : formats) {
            // Qt places a two-digit year in the 1900s. "5/6/29" therefore arrives as 1929 and is
            // moved to 2029, while "5/6/30" stays in 1930, so this format yields the years 1930 to
            // 2029.
            QDate date = locale.toDate(trimmed, format);
            if (date.isValid()) {
                // Two-digit years are read in the last hundred years.
                if (format.endsWith(QStringLiteral("/yy")) && date.year() < 1930)
                    date = date.addYears(100);
                return local(date, QTime(12, 0));
            }
        }
        // The locale's own short and long formats come only after the fixed list has failed for
        // that locale.
        QDate date = locale.toDate(trimmed, QLocale::ShortFormat);
        if (!date.isValid())
            date = locale.toDate(trimmed, QLocale::LongFormat);
        if (date.isValid())
            return local(date, QTime(12, 0));
    }
    return {};
}

// Compares titles because the settings hold titles, not keys. Several columns may share a title,
// and all their indexes are returned from left to right. An empty title marks a column that is not
// imported and matches no key.
QList<int> FlatFileRecordConverter::columnsTitled(const QString& key) const
{
    QList<int> columns;
    const QString title = Mapping::columnTitleForKey(key);
    for (int i = 0; i < settings_.columnNames.size(); ++i) {
        if (!settings_.columnNames.at(i).isEmpty() && settings_.columnNames.at(i) == title)
            columns.append(i);
    }
    return columns;
}

QList<int> FlatFileRecordConverter::columnsOfPseudoKey(const QString& pseudoKey) const
{
    return columnsTitled(pseudoKey);
}

bool FlatFileRecordConverter::prepare(const Settings& settings)
{
    // The settings are stored before anything else because columnsTitled() reads them, and the old
    // actions are cleared so that a second call does not run two sets on each record.
    settings_ = settings;
    actions_.clear();
    zone_ = QTimeZone::systemTimeZone();

    // 1. The medium type.
    if (!settings.mediaType.isEmpty()) {
        const QString type = settings.mediaType;
        actions_.append([type](QVariantMap& values, const QStringList&, qint64, ImportProblems*) {
            values.insert(QStringLiteral("type"), type);
        });
    } else {
        // Type columns come before format columns in this list, whatever their position in the
        // file, and their fields are joined in that order into one text for the guess.
        const QList<int> columns =
            columnsTitled(QStringLiteral("type")) + columnsTitled(QStringLiteral("formatSingularString"));
        if (columns.isEmpty())
            return false;
        actions_.append([columns](QVariantMap& values, const QStringList& record, qint64, ImportProblems*) {
            // A row whose text suggests no medium becomes a Book, so each converted row has a
            // type.
            const QString suggested =
                QUMediaFlatFileImporter::mediaTypeSuggestedByString(joinedNonEmpty(record, columns, u' '));
            values.insert(QStringLiteral("type"), suggested.isEmpty() ? QStringLiteral("Book") : suggested);
        });
    }

    // 2. One setter per mapped attribute, by its stored type.
    static const QStringList composedElsewhere = {QStringLiteral("buyPrice"),
                                                  QStringLiteral("publishersCompositeString")};
    // Without an entity the plain attribute setters are left out, but the composed fields below
    // are still set up.
    if (entity_) {
        for (const AttributeDescription* attribute : entity_->attributes()) {
            const QString key = attribute->name();
            // Buy price and publishers are written by steps 3 and 10, which append. A plain setter
            // for them here would put the same text into the value twice.
            if (composedElsewhere.contains(key) || Mapping::attributesNotOffered().contains(key))
                continue;
            const QList<int> columns = columnsTitled(key);
            if (columns.isEmpty())
                continue;
            using Type = AttributeDescription::Type;
            switch (attribute->type()) {
            case Type::String:
                if (key == u"type") {
                    // Only a native medium type replaces the row's type.
                    actions_.append([columns](QVariantMap& values, const QStringList& record, qint64 line,
                                              ImportProblems* problems) {
                        // Runs after the first action and may replace its type, even one chosen
                        // for the whole file. Case is ignored in the comparison, but the list's
                        // own spelling is stored, since later lookups by type, as for writers, are
                        // exact.
                        const QString text = rightmost(record, columns).trimmed();
                        if (text.isEmpty())
                            return;
                        for (const QString& type : QUMedia::quindleLibraryNativeMediaTypes()) {
                            if (type.compare(text, Qt::CaseInsensitive) == 0) {
                                values.insert(QStringLiteral("type"), type);
                                return;
                            }
                        }
                        if (problems)
                            problems->add(line, QStringLiteral("\u201C%1\u201D is not a medium type.").arg(text));
                    });
                } else {
                    // Unlike the single-value setters, this one uses all columns with the title,
                    // one line each. It inserts instead of appending, so it has to run before the
                    // composed fields: labelled notes are then added below the plain notes.
                    actions_.append(
                        [key, columns](QVariantMap& values, const QStringList& record, qint64, ImportProblems*) {
                            const QString text = joinedNonEmpty(record, columns, u'\n');
                            if (!text.isEmpty())
                                values.insert(key, text);
                        });
                }
                break;
            case Type::Integer16:
            case Type::Integer32:
            case Type::Integer64:
            case Type::Decimal:
            case Type::Double:
            case Type::Float:
            case Type::Boolean:
            case Type::Date: {
                const Type type = attribute->type();
                // The type and zone are captured by value, because the action runs long after this
                // loop has ended.
                actions_.append([key, columns, type, zone = zone_](QVariantMap& values, const QStringList& record,
                                                                   qint64 line, ImportProblems* problems) {
                    const QString text = rightmost(record, columns);
                    if (text.isEmpty())
                        return;
                    // `ok` starts as true and booleanValue() does not touch it, so a boolean
                    // column reports no problem for any text.
                    bool ok = true;
                    QVariant value;
                    if (type == Type::Boolean) {
                        value = booleanValue(text);
                    } else if (type == Type::Date) {
                        // A date that cannot be read leaves `value` invalid, and the key is then
                        // not set. A number differs: "abc" in an integer column is reported as
                        // well, but 0 is stored.
                        const QDateTime date = dateValue(text, zone);
                        ok = date.isValid();
                        if (ok)
                            value = date;
                    } else if (type == Type::Integer16 || type == Type::Integer32 || type == Type::Integer64) {
                        // Out-of-range numbers are clamped to the attribute's width without a
                        // problem being noted: 40000 in a 16-bit attribute becomes 32767.
                        qint64 number = integerValue(text, &ok);
                        if (type == Type::Integer16)
                            number = std::clamp<qint64>(number, -32768, 32767);
                        else if (type == Type::Integer32)
                            number = std::clamp<qint64>(number, std::numeric_limits<qint32>::min(),
                                                        std::numeric_limits<qint32>::max());
                        value = number;
                    } else {
                        value = doubleValue(text, &ok);
                    }
                    if (value.isValid())
                        values.insert(key, value);
                    if (!ok && problems)
                        problems->add(line,
                                      QStringLiteral("\u201C%1\u201D is not a value for %2.")
                                          .arg(text, Mapping::columnTitleForKey(key)));
                });
                break;
            }
            default:
                // No action is added for such an attribute, so its columns are ignored in all
                // rows; the message appears once per prepare(), not once per row.
                qCInfo(lcImportExport) << "Importer does not know how to handle key" << key
                                       << "(Type:" << int(attribute->type()) << ")";
                break;
            }
        }
    }

    // Composed fields.
    auto plainAppend = [this](const QString& key, const QList<int>& columns) {
        // `this` serves only to reach actions_ while preparing. The stored closure captures
        // copies, because the parameters of these helpers are gone when convert() runs it.
        actions_.append([key, columns](QVariantMap& values, const QStringList& record, qint64, ImportProblems*) {
            appendString(values, key, joinedNonEmpty(record, columns, u'\n'));
        });
    };
    auto oneColumnFormat = [this](const QString& key, const QString& format, const QList<int>& columns) {
        actions_.append(
            [key, format, columns](QVariantMap& values, const QStringList& record, qint64, ImportProblems*) {
                // Each column is formatted by itself: two editor columns with "A" and "B" give, in
                // the default format, "(Editor) A" and "(Editor) B" on separate lines. With no
                // columns the action does nothing, so callers need not test for that.
                for (int column : columns) {
                    const QString value = fieldAt(record, column);
                    if (!value.isEmpty())
                        appendString(values, key, filled(format, {value}));
                }
            });
    };
    auto twoColumnFormat = [this](const QString& key, const QString& format, const QList<int>& first,
                                  const QList<int>& second) {
        actions_.append(
            [key, format, first, second](QVariantMap& values, const QStringList& record, qint64, ImportProblems*) {
                // Columns are paired by position, the first of one list with the first of the
                // other, up to the end of the shorter list.
                for (qsizetype i = 0; i < first.size() && i < second.size(); ++i) {
                    const QString a = fieldAt(record, first.at(i));
                    const QString b = fieldAt(record, second.at(i));
                    // With only one half present, the format would leave a stray separator, so
                    // that half is stored bare. With both empty, appendString() receives an empty
                    // text and stores nothing.
                    if (!a.isEmpty() && !b.isEmpty())
                        appendString(values, key, filled(format, {a, b}));
                    else
                        appendString(values, key, a.isEmpty() ? b : a);
                }
            });
    };

    const QString creators = QStringLiteral("creatorsCompositeString");
    // 3. Buy price, with its place.
    const QList<int> buyPrice = columnsTitled(QStringLiteral("buyPrice"));
    if (!buyPrice.isEmpty()) {
        const QList<int> place = columnsOfPseudoKey(Mapping::BuyPlacePseudoKey);
        // The default format gives "10, Berlin" for price "10" and place "Berlin". A place column
        // counts only beside a price column.
        if (!place.isEmpty())
            twoColumnFormat(QStringLiteral("buyPrice"),
                            localizedFormat(QStringLiteral("Price: %@, Place: %@"), QStringLiteral("%1$@, %2$@")),
                            buyPrice, place);
        else
            plainAppend(QStringLiteral("buyPrice"), buyPrice);
    }
    // 4. Writers, by the row's type.
    const QList<int> writers = columnsOfPseudoKey(Mapping::WritersPseudoKey);
    if (!writers.isEmpty()) {
        // The target depends on the type in the map, so this must run after the type has been
        // settled. "Movie" sends the names to the screenwriters and "Music" to the composers; a
        // type outside the table yields an empty key, and nothing is stored.
        actions_.append([writers](QVariantMap& values, const QStringList& record, qint64, ImportProblems*) {
            static const QHash<QString, QString> keys = {
                {QStringLiteral("Book"), QStringLiteral("creatorsCompositeString")},
                {QStringLiteral("Software"), QStringLiteral("creatorsCompositeString")},
                {QStringLiteral("VideoGame"), QStringLiteral("creatorsCompositeString")},
                {QStringLiteral("Movie"), QStringLiteral("screenwritersCompositeString")},
                {QStringLiteral("Music"), QStringLiteral("composersCompositeString")},
            };
            const QString key = keys.value(values.value(QStringLiteral("type")).toString());
            if (!key.isEmpty())
                appendString(values, key, joinedNonEmpty(record, writers, u'\n'));
        });
    }
    // 5. Arrangement.
    oneColumnFormat(QStringLiteral("composersCompositeString"),
                    localizedFormat(QStringLiteral("(Arrangement) %@"), QStringLiteral("(Arrangement) %@")),
                    columnsOfPseudoKey(Mapping::ComposerRoleArrangementPseudoKey));
    // 6. First and last names, only as a pair.
    const QList<int> firstNames = columnsOfPseudoKey(Mapping::CreatorFirstNamePseudoKey);
    const QList<int> lastNames = columnsOfPseudoKey(Mapping::CreatorLastNamePseudoKey);
    // Both columns must be mapped for either to be used. Within a row, though, one name may be
    // empty, and twoColumnFormat() then stores the other alone.
    if (!firstNames.isEmpty() && !lastNames.isEmpty())
        twoColumnFormat(creators, QStringLiteral("%@ %@"), firstNames, lastNames);
    // 7. Roles.
    const QList<QPair<QString, QString>> roles = {
        {Mapping::CreatorRoleEditorPseudoKey, QStringLiteral("(Editor) %@")},
        {Mapping::CreatorRoleMixerPseudoKey, QStringLiteral("(Mix) %@")},
        {Mapping::CreatorRoleNarratorPseudoKey, QStringLiteral("(Narrator) %@")},
        {Mapping::CreatorRoleProducerPseudoKey, QStringLiteral("(Producer) %@")},
        {Mapping::CreatorRoleTranslatorPseudoKey, QStringLiteral("(Translator) %@")},
    };
    // The English format serves both as the key into the strings table and as the fallback.
    for (const auto& [pseudoKey, format] : roles)
        oneColumnFormat(creators, localizedFormat(format, format), columnsOfPseudoKey(pseudoKey));
    // 8. Special edition.
    const QList<int> special = columnsOfPseudoKey(Mapping::EditionIsSpecialPseudoKey);
    if (!special.isEmpty()) {
        const QString text = Mapping::columnTitleForKey(Mapping::EditionIsSpecialPseudoKey);
        actions_.append([special, text](QVariantMap& values, const QStringList& record, qint64, ImportProblems*) {
            for (int column : special) {
                // The first true column ends the action, so several such columns in a row still
                // add the text only once.
                if (booleanValue(fieldAt(record, column))) {
                    appendString(values, QStringLiteral("editionsCompositeString"), text);
                    return;
                }
            }
        });
    }
    // 9. Region.
    oneColumnFormat(QStringLiteral("featuresCompositeString"),
                    localizedFormat(QStringLiteral("Region %@"), QStringLiteral("Region %@")),
                    columnsOfPseudoKey(Mapping::FeaturesRegionPseudoKey));
    // 10. Publishers, with their place.
    const QList<int> publishers = columnsTitled(QStringLiteral("publishersCompositeString"));
    // The default format swaps its arguments: the publisher is passed first but printed last, so
    // "Acme" and "London" give "London: Acme".
    if (!publishers.isEmpty()) {
        const QList<int> places = columnsOfPseudoKey(Mapping::PublishersLocationPseudoKey);
        if (!places.isEmpty())
            twoColumnFormat(QStringLiteral("publishersCompositeString"),
                            localizedFormat(QStringLiteral("Publisher: %@, Place: %@"), QStringLiteral("%2$@: %1$@")),
                            publishers, places);
        else
            plainAppend(QStringLiteral("publishersCompositeString"), publishers);
    }
    // 11, 12. Labelled locations and notes, a column at a time.
    const QList<QPair<QString, QPair<QString, QString>>> labelled = {
        {Mapping::LocationLabeledPseudoKey,
         {QStringLiteral("locationSingularString"),
          localizedFormat(QStringLiteral("Label: %@, Location: %@"), QStringLiteral("%1$@: %2$@"))}},
        {Mapping::NotesLabeledPseudoKey,
         {QStringLiteral("notes"),
          localizedFormat(QStringLiteral("Label: %@, Note: %@"), QStringLiteral("%1$@: %2$@"))}},
    };
    for (const auto& [pseudoKey, target] : labelled) {
        // Each column gets an action of its own because its label is its own header. The format is
        // filled twice: header "Shelf" turns it into "Shelf: %@" here, and field "A3" turns that
        // into "Shelf: A3" for the row. When the first record is data there are no headers to use
        // as labels, and the text is added plain.
        for (int column : columnsOfPseudoKey(pseudoKey)) {
            if (settings.importFirstRow)
                plainAppend(target.first, {column});
            else
                oneColumnFormat(target.first,
                                filled(target.second, {settings.headers.value(column), QStringLiteral("%@")}),
                                {column});
        }
    }
    return true;
}

QVariantMap FlatFileRecordConverter::convert(const QStringList& record, qint64 line, ImportProblems* problems) const
{
    // A record without any fields passes this test as well. After a successful prepare() the first
    // action sets a type in any other record, so an empty map can only mean a skipped one.
    if (std::all_of(record.cbegin(), record.cend(), [](const QString& field) { return field.trimmed().isEmpty(); }))
        return {};
    QVariantMap values;
    // The actions run in the order in which prepare() added them; the type lookup for writers and
    // the appending steps depend on it.
    for (const Action& action : actions_)
        action(values, record, line, problems);
    return values;
}
