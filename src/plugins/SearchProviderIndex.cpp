/*
 * Keeps the searchable text of a library in memory and answers term searches from it. A refresh
 * compares a stamp of the library's files with the one taken at the last read and reloads when
 * they differ; searches and lookups then work on the loaded entries alone. The entries stand in a
 * vector in library order and a hash maps each UUID to its position, so the two must be cleared
 * and filled together. A pointer to an entry holds only until the next reload.
 */
#include "SearchProviderIndex.h"

#include "LibraryStoreAccess.h"
#include "QUMedia.h"
#include "SearchAttributes.h"

#include <QFileInfo>
#include <QSet>

namespace {

QString onlyNumberCharacters(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        // Digits of any script become ASCII ones and everything but X is dropped: "0-19-85x" gives
        // "01985X".
        if (c.isDigit())
            out.append(QChar(u'0' + c.digitValue()));
        else if (c == u'x' || c == u'X')
            out.append(u'X');
    }
    return out;
}

// A term that reads as a number (digits with hyphens or spaces, an ISBN's
// final X) is also matched against the items' numbers.
bool looksLikeNumber(const QString& term)
{
    int digits = 0;
    for (const QChar c : term) {
        if (c.isDigit())
            ++digits;
        else if (c != u'-' && c != u'x' && c != u'X')
            return false;
    }
    // Fewer than three digits would occur in far too many numbers, so a term such as "12" is
    // matched against the text only.
    return digits >= 3;
}

}  // namespace

SearchProviderIndex::SearchProviderIndex(QString libraryPath) : path_(std::move(libraryPath)) { }

QString SearchProviderIndex::folded(const QString& text)
{
    // The decomposition splits an accented letter into its base and a mark, and the loop drops the
    // mark: "Élan" ends as "elan". Entries and terms both pass through here, which is what makes
    // them comparable.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

QString SearchProviderIndex::stamp() const
{
    QString stamp;
    // SQLite can keep committed changes in the write-ahead log while the main file stays
    // untouched, so both are stamped. A missing file adds "-;", so its coming or going changes the
    // stamp too.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        const QFileInfo info(path_ + suffix);
        if (info.exists())
            stamp += QStringLiteral("%1:%2;").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
        else
            stamp += QStringLiteral("-;");
    }
    return stamp;
}

void SearchProviderIndex::refreshIfChanged()
{
    if (stamp() != stamp_)
        reload();
}

bool SearchProviderIndex::reload(Error* error)
{
    // Taken before the read: a change that lands during it differs from this stamp, and the next
    // refresh reads again. The stamp also stays after a failed read, so a refresh tries again only
    // once the files change.
    stamp_ = stamp();
    entries_.clear();
    byUUID_.clear();
    LibraryStoreAccess store(path_);
    const QList<QUMedia*> media = store.allMedia(error);
    entries_.reserve(size_t(media.size()));
    for (const QUMedia* medium : media) {
        Entry entry;
        entry.uuidString = medium->uuidString();
        // Of two items with the same UUID the first is kept, which leaves one position for each
        // key.
        if (entry.uuidString.isEmpty() || byUUID_.contains(entry.uuidString))
            continue;
        const QString title = medium->valueForKey(QStringLiteral("title")).toString();
        const QString creators = medium->valueForKey(QStringLiteral("creatorsCompositeString")).toString();
        const QString type = medium->valueForKey(QStringLiteral("type")).toString();
        entry.name = SearchAttributes::displayName(*medium);
        QStringList description{creators.split(u'\n', Qt::SkipEmptyParts).join(QStringLiteral(", "))};
        description.append(QUMedia::humanReadableNameForMediumType(type));
        // Without creators or a type name, an empty part would leave a dangling separator.
        description.removeAll(QString());
        entry.description = description.join(QStringLiteral(" · "));
        QStringList haystack{title, creators};
        haystack += SearchAttributes::keywords(*medium);
        QStringList numbers;
        for (const char* key : {"isbn", "ean", "asin"}) {
            const QString number = medium->valueForKey(QString::fromLatin1(key)).toString();
            haystack.append(number);
            numbers.append(onlyNumberCharacters(number));
        }
        // The line feeds keep a term that has none from matching across the end of one field and
        // the start of the next.
        entry.haystack = folded(haystack.join(u'\n'));
        entry.numbers = numbers.join(u'\n');
        // Before the push, the size is the very position the entry is about to take.
        byUUID_.insert(entry.uuidString, qsizetype(entries_.size()));
        entries_.push_back(std::move(entry));
    }
    return !media.isEmpty() || !error || error->isNull();
}

QStringList SearchProviderIndex::search(const QStringList& terms, const QStringList* within) const
{
    struct Term {
        QString text;
        QString number;
    };
    QList<Term> wanted;
    for (const QString& term : terms) {
        const QString text = folded(term.trimmed());
        if (text.isEmpty())
            continue;
        wanted.append({text, looksLikeNumber(text) ? onlyNumberCharacters(text) : QString()});
    }
    QStringList found;
    // Blank terms alone find nothing, rather than everything.
    if (wanted.isEmpty())
        return found;
    auto matches = [&](const Entry& entry) {
        for (const Term& term : wanted) {
            if (entry.haystack.contains(term.text))
                continue;
            if (!term.number.isEmpty() && entry.numbers.contains(term.number))
                continue;
            return false;
        }
        return true;
    };
    if (within) {
        // The results follow the order of the given list, which is library order if it came from
        // an earlier search. UUIDs that have left the index are passed over.
        for (const QString& uuid : *within) {
            const Entry* candidate = entry(uuid);
            if (candidate && matches(*candidate)) {
                found.append(candidate->uuidString);
                if (found.size() >= MaximumResults)
                    break;
            }
        }
        return found;
    }
    for (const Entry& candidate : entries_) {
        if (matches(candidate)) {
            found.append(candidate.uuidString);
            if (found.size() >= MaximumResults)
                break;
        }
    }
    return found;
}

const SearchProviderIndex::Entry* SearchProviderIndex::entry(const QString& uuidString) const
{
    const auto found = byUUID_.constFind(uuidString);
    return found == byUUID_.constEnd() ? nullptr : &entries_[size_t(*found)];
}
