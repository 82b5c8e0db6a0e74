/*
 * Prepares and takes apart service names. One pair of functions shortens a name to fit a DNS
 * label; the rest split a name at its first "|" and order names by the part after it, then by the
 * part before it.
 */
#include "NetServiceExtras.h"

namespace NetServiceExtras {

// Cuts at the earliest possessive, with a straight or curly apostrophe: "Anna's Music" becomes
// "Anna". The space is part of the match, so a name ending in "'s" stays whole.
QString stringWithEverythingAfterPossesiveTruncated(const QString& string)
{
    qsizetype cut = -1;
    for (const QString& possessive : {QStringLiteral("'s "), QStringLiteral("\u2019s ")}) {
        const qsizetype at = string.indexOf(possessive);
        if (at >= 0 && (cut < 0 || at < cut))
            cut = at;
    }
    return cut < 0 ? string : string.left(cut);
}

QString stringPossiblyTruncatedTo63OctetsForNetServiceName(const QString& string)
{
    QString name = stringWithEverythingAfterPossesiveTruncated(string);
    bool dropped = false;
    // Leaves at most 55 bytes of UTF-8. The ellipsis appended below takes 3, giving 58 at most,
    // within the 63 a label may have.
    while (name.toUtf8().size() >= 56) {
        // A surrogate pair goes as a whole, since half of one is not valid text.
        qsizetype drop = 1;
        if (name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate()
            && name.at(name.size() - 2).isHighSurrogate())
            drop = 2;
        name.chop(drop);
        dropped = true;
    }
    // Reached for an empty string or one that starts with the possessive.
    if (name.isEmpty())
        return QStringLiteral("-");
    if (dropped)
        name.append(QChar(0x2026));
    return name;
}

QString netServiceNameLibraryUUIDPortion(const QString& name)
{
    const qsizetype bar = name.indexOf(QLatin1Char('|'));
    return bar < 0 ? QString() : name.left(bar);
}

// Later bars stay in this part: "A|b|c" gives "b|c". Without a bar both portions are empty.
QString netServiceNameHumanReadablePortion(const QString& name)
{
    const qsizetype bar = name.indexOf(QLatin1Char('|'));
    return bar < 0 ? QString() : name.mid(bar + 1);
}

// Two names without a bar compare as equal, as both their portions are empty.
int netServiceNameCompareHumanReadablePortionFirst(const QString& name, const QString& other)
{
    const int byHuman = QString::compare(netServiceNameHumanReadablePortion(name),
                                         netServiceNameHumanReadablePortion(other), Qt::CaseInsensitive);
    if (byHuman != 0)
        return byHuman;
    return QString::compare(netServiceNameLibraryUUIDPortion(name), netServiceNameLibraryUUIDPortion(other),
                            Qt::CaseInsensitive);
}

}  // namespace NetServiceExtras
