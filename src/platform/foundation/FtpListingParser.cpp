/*
 * Turns one line of an FTP directory listing into a map of name, type, size, date and, where
 * shown, mode, owner, group and link target. parseLine cuts the line off the buffer, decodes it
 * and offers it to the EPLF, DOS and Unix readers in that order; the first to accept it wins. Each
 * reader writes to the map only after its last check has passed, so a refusal leaves it empty for
 * the next one. No state is kept between calls: the caller moves on by the returned byte count.
 */
#include "FtpListingParser.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace {

// One invalid UTF-8 sequence sends the whole line to Latin-1, which has a character for every
// byte, so a name is never half in one encoding and half in the other.
QString decodeLine(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to the QString, so hasError() has to be
    // asked after this line.
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes.data(), bytes.size());  // an old server's 8-bit names
    return text;
}

// A half-open range of positions in the line. Keeping offsets instead of copies lets parseUnixLine
// cut the name out of the original line with its inner spaces intact.
struct Token {
    qsizetype start;
    qsizetype end;
};

// Splits at runs of whitespace: "ab  c" gives {0,2} and {4,5}, a blank line gives an empty list.
QList<Token> tokenize(const QString& line)
{
    QList<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && line.at(i).isSpace())
            ++i;
        // Trailing spaces end here; without this check they would add an empty token.
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && !line.at(i).isSpace())
            ++i;
        tokens.append({start, i});
    }
    return tokens;
}

// Accepts ASCII digits only, so no sign, space or other script's digit reaches the number
// conversions that follow it. The length is not limited here.
bool allDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

int monthNumber(QStringView s)
{
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3)
        return 0;
    for (int m = 0; m < 12; ++m)
        if (s.compare(QLatin1String(names[m]), Qt::CaseInsensitive) == 0)
            return m + 1;
    return 0;
}

// Checks the range without knowing the month; "31" passes for June too, and unixDate deals with
// such dates.
bool isDay(QStringView s)
{
    if (!allDigits(s) || s.size() > 2)
        return false;
    const int d = s.toInt();
    return d >= 1 && d <= 31;
}

// "12:34" (hour, minute) or "2019" (year).
bool parseTimeOrYear(QStringView s, int* hour, int* minute, int* year)
{
    *hour = *minute = *year = -1;
    // The outputs were all set to -1 above, so a year leaves hour and minute at -1 and a time
    // leaves year at -1. unixDate tells the two forms apart by year > 0.
    const qsizetype colon = s.indexOf(u':');
    if (colon < 0) {
        if (!allDigits(s) || s.size() != 4)
            return false;
        *year = s.toInt();
        return true;
    }
    const QStringView h = s.left(colon);
    const QStringView m = s.mid(colon + 1);
    // The hour may have one digit but the minute needs two: "9:05" passes, "9:5" does not.
    if (!allDigits(h) || h.size() > 2 || !allDigits(m) || m.size() != 2)
        return false;
    *hour = h.toInt();
    *minute = m.toInt();
    return *hour < 24 && *minute < 60;
}

// Returns -1 for a character that starts no Unix entry. UnknownType is 0 and a valid answer, so
// callers must test for a negative value, not for zero.
int entryTypeForUnixCharacter(QChar c)
{
    switch (c.unicode()) {
    case '-':
        return FtpListingParser::FileType;
    case 'd':
        return FtpListingParser::DirectoryType;
    case 'l':
        return FtpListingParser::LinkType;
    case 'c':
        return FtpListingParser::CharacterDeviceType;
    case 'b':
        return FtpListingParser::BlockDeviceType;
    case 'p':
        return FtpListingParser::FifoType;
    case 's':
        return FtpListingParser::SocketType;
    case 'D':
        return FtpListingParser::UnknownType;  // a Solaris door
    default:
        return -1;
    }
}

// The nine permission characters "rwxr-xr-x", with set-id and sticky bits.
bool parseUnixMode(QStringView p, int* mode)
{
    if (p.size() < 9)
        return false;
    // Collected in a local, so *mode stays untouched when a later character is refused.
    int bits = 0;
    for (int triad = 0; triad < 3; ++triad) {
        // The shift is 6, 3 and 0 for user, group and others: "rwxr-xr-x" gives 0755.
        const int shift = 6 - 3 * triad;
        const qsizetype at = qsizetype(triad) * 3;
        const QChar r = p[at], w = p[at + 1], x = p[at + 2];
        if (r == u'r')
            bits |= 4 << shift;
        else if (r != u'-')
            return false;
        if (w == u'w')
            bits |= 2 << shift;
        else if (w != u'-')
            return false;
        // The execute position also carries set-user-id, set-group-id or sticky, depending on the
        // triad. Lower case means execute is set as well: "rwsr-xr-x" gives 04755, while
        // "rwSr--r--" gives 04644.
        const int special = triad == 0 ? 04000 : triad == 1 ? 02000 : 01000;
        const QChar lowerSpecial = triad == 2 ? u't' : u's';
        const QChar upperSpecial = triad == 2 ? u'T' : u'S';
        if (x == u'x') {
            bits |= 1 << shift;
        } else if (x == lowerSpecial) {
            bits |= (1 << shift) | special;
        } else if (x == upperSpecial || (triad == 1 && (x == u'l' || x == u'L'))) {
            bits |= special;  // set-id without execute; "l" is a mandatory lock
        } else if (x != u'-') {
            return false;
        }
    }
    *mode = bits;
    return true;
}

QDateTime unixDate(int month, int day, int hour, int minute, int year, const QDateTime& now)
{
    // A listing with a year shows no time, so midnight UTC stands in for it.
    if (year > 0)
        return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::UTC);
    // Without a year the date lies within six months of now, in the past
    // or a little in the future.
    const QDateTime nowUtc = now.toUTC();
    // Tries the current UTC year, then the one before. With now in February 2024, "Mar 1" stays in
    // 2024, but "Dec 20" would lie more than 183 days ahead and becomes 2023.
    for (int y = nowUtc.date().year(); y >= nowUtc.date().year() - 1; --y) {
        const QDate date(y, month, day);
        if (!date.isValid())
            continue;  // 29 February outside a leap year
        const QDateTime candidate(date, QTime(hour, minute), Qt::UTC);
        if (candidate <= nowUtc.addDays(183))
            return candidate;
    }
    // Neither year has such a day, as with 31 June; the caller then leaves the date out but keeps
    // the entry.
    return {};
}

bool parseUnixLine(const QString& line, const QDateTime& now, QVariantMap* entry)
{
    const QList<Token> tokens = tokenize(line);
    // The shortest accepted line has permissions, size, month, day, time or year, and a name.
    if (tokens.size() < 6)
        return false;
    const auto text = [&](qsizetype i) {
        return QStringView(line).mid(tokens[i].start, tokens[i].end - tokens[i].start);
    };
    const QStringView permissions = text(0);
    // An eleventh character is let through unread; ls puts a marker there, such as "+" for an
    // access control list.
    if (permissions.size() < 10 || permissions.size() > 11)
        return false;
    const int type = entryTypeForUnixCharacter(permissions[0]);
    int mode = 0;
    if (type < 0 || !parseUnixMode(permissions.mid(1, 9), &mode))
        return false;

    // Find the date: month, day, then a time or a year, with the size
    // (or a device's "major, minor") right before it.
    for (qsizetype i = 2; i + 3 < tokens.size(); ++i) {  // a name follows the date
        // The first place where month, day, time or year and the number before them all fit is
        // taken as the date. An owner called "may" does no harm, because the token after it is not
        // a day.
        const int month = monthNumber(text(i));
        int hour, minute, year;
        if (month == 0 || !isDay(text(i + 1)) || !parseTimeOrYear(text(i + 2), &hour, &minute, &year))
            continue;
        qsizetype sizeIndex = i - 1;
        qint64 size = 0;
        const bool device = type == FtpListingParser::CharacterDeviceType || type == FtpListingParser::BlockDeviceType;
        if (allDigits(text(sizeIndex))) {
            // In "crw-rw---- 1 root tty 4, 64 Jan 1 12:00 tty0" the index moves from "64" back to
            // "4,", so that "4," is not taken for part of the owner and group. The size stays 0.
            if (device && sizeIndex >= 2 && text(sizeIndex - 1).endsWith(u','))
                --sizeIndex;  // "4,  64": major and minor instead of a size
            else
                size = text(sizeIndex).toLongLong();
        } else if (device && text(sizeIndex).contains(u',')) {
            // "4,64" written as one token
        } else {
            // No number precedes this month, so it is not the date; the search goes on to the
            // right.
            continue;
        }
        if (sizeIndex < 1)
            continue;
        // Between the permissions and the size: link count, owner, group.
        qsizetype first = 1;
        // A number here is the link count only if another field stands between it and the size. A
        // single field before the size is the owner, even when it is a numeric id.
        if (allDigits(text(1)) && sizeIndex > 2)
            first = 2;
        QString owner, group;
        if (first < sizeIndex)
            owner = text(first).toString();
        if (first + 1 < sizeIndex)
            group = text(first + 1).toString();

        // The name is the rest of the raw line, so "a  b" keeps both spaces; only the spaces in
        // front of it are lost.
        qsizetype nameStart = tokens[i + 2].end;
        while (nameStart < line.size() && line.at(nameStart).isSpace())
            ++nameStart;
        QString name = line.mid(nameStart);
        QString link;
        if (type == FtpListingParser::LinkType) {
            const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
            // The first arrow splits, so "a -> b -> c" is the link "a" to "b -> c". Requiring a
            // position above 0 keeps the name from becoming empty.
            if (arrow > 0) {
                link = name.mid(arrow + 4);
                name.truncate(arrow);
            }
        }
        if (name.isEmpty())
            return false;

        entry->insert(FtpListingParser::NameKey, name);
        entry->insert(FtpListingParser::TypeKey, type);
        entry->insert(FtpListingParser::SizeKey, size);
        entry->insert(FtpListingParser::ModeKey, mode);
        if (!owner.isEmpty())
            entry->insert(FtpListingParser::OwnerKey, owner);
        if (!group.isEmpty())
            entry->insert(FtpListingParser::GroupKey, group);
        if (!link.isEmpty())
            entry->insert(FtpListingParser::LinkKey, link);
        const QDateTime date = unixDate(month, text(i + 1).toInt(), hour, minute, year, now);
        if (date.isValid())
            entry->insert(FtpListingParser::ModificationDateKey, date);
        return true;
    }
    return false;
}

// "01-16-02  11:14AM       <DIR>          name" and "01-16-2002  23:05  1234 name".
bool parseDosLine(const QString& line, QVariantMap* entry)
{
    // The captures are month, day, year, hour, minute, AM/PM, "<DIR>" or size, and name. The
    // pattern is static so that it is built once, not for each line.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(\d{1,2})-(\d{1,2})-(\d{2}|\d{4})\s+(\d{1,2}):(\d{2})\s*([AaPp][Mm])?\s+(<DIR>|\d+)\s+(.+)$)"));
    const QRegularExpressionMatch m = pattern.match(line);
    if (!m.hasMatch())
        return false;
    int year = m.captured(3).toInt();
    // Two digits from 70 up belong to the 1900s, the rest to the 2000s: "99" is 1999, "02" is
    // 2002.
    if (m.captured(3).size() == 2)
        year += year < 70 ? 2000 : 1900;
    int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const QString meridiem = m.captured(6).toUpper();
    if (!meridiem.isEmpty()) {
        if (hour < 1 || hour > 12)
            return false;
        // Taking the hour modulo 12 puts 12 at the start of its half day: 12:05AM is 0:05, 12:05PM
        // is 12:05 and 11:14PM is 23:14.
        hour = hour % 12 + (meridiem == QLatin1String("PM") ? 12 : 0);
    }
    const QDate date(year, m.captured(1).toInt(), m.captured(2).toInt());
    const QTime time(hour, minute);
    // Unlike in the Unix reader, an impossible date refuses the whole line.
    if (!date.isValid() || !time.isValid())
        return false;
    const bool directory = m.captured(7) == QLatin1String("<DIR>");
    entry->insert(FtpListingParser::NameKey, m.captured(8));
    entry->insert(FtpListingParser::TypeKey, directory ? FtpListingParser::DirectoryType : FtpListingParser::FileType);
    entry->insert(FtpListingParser::SizeKey, directory ? qint64(0) : m.captured(7).toLongLong());
    entry->insert(FtpListingParser::ModificationDateKey, QDateTime(date, time, Qt::UTC));
    return true;
}

// "+i8388621.29609,m824255902,/,\tdev" and "+s1234,m824255902,r,up644,\tfile".
bool parseEplfLine(const QString& line, QVariantMap* entry)
{
    // The other readers refuse a line starting with "+", so trying this one first takes nothing
    // away from them.
    if (!line.startsWith(u'+'))
        return false;
    const qsizetype tab = line.indexOf(u'\t');
    if (tab < 0 || tab + 1 >= line.size())
        return false;
    int type = FtpListingParser::UnknownType;
    bool haveSize = false;
    qint64 size = 0;
    QDateTime date;
    int mode = -1;
    // The facts lie between the "+" and the tab. The usual comma before the tab yields an empty
    // last fact, which is skipped.
    for (QStringView fact : QStringView(line).mid(1, tab - 1).split(u',')) {
        if (fact.isEmpty())
            continue;
        const QStringView value = fact.mid(1);
        switch (fact[0].unicode()) {
        case '/':
            type = FtpListingParser::DirectoryType;
            break;
        case 'r':
            // "/" overwrites the type while "r" only fills an unknown one, so a directory stays a
            // directory in whichever order the facts come.
            if (type == FtpListingParser::UnknownType)
                type = FtpListingParser::FileType;
            break;
        case 's':
            if (allDigits(value)) {
                size = value.toLongLong();
                haveSize = true;
            }
            break;
        case 'm':
            if (allDigits(value))
                date = QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC);
            break;
        case 'u':
            if (value.startsWith(u'p')) {
                bool ok = false;
                // The digits are octal: "up644" gives 0644.
                const int bits = value.mid(1).toInt(&ok, 8);
                if (ok)
                    mode = bits;
            }
            break;
        default:
            break;  // identifiers and facts we have no use for
        }
    }
    entry->insert(FtpListingParser::NameKey, line.mid(tab + 1));
    entry->insert(FtpListingParser::TypeKey, type);
    entry->insert(FtpListingParser::SizeKey, haveSize ? size : qint64(0));
    if (date.isValid())
        entry->insert(FtpListingParser::ModificationDateKey, date);
    // -1 marks a missing mode, so that a mode of 0 is still reported.
    if (mode >= 0)
        entry->insert(FtpListingParser::ModeKey, mode);
    return true;
}

}  // namespace

qsizetype FtpListingParser::parseLine(QByteArrayView data, QVariantMap* entry, const QDateTime& now)
{
    entry->clear();
    if (data.isEmpty())
        return 0;
    qsizetype consumed = data.indexOf('\n');
    // Without a line feed everything left counts as the line. A caller reading in chunks has to
    // hold back an unfinished last line until the rest has arrived.
    consumed = consumed < 0 ? data.size() : consumed + 1;
    QByteArrayView bytes = data.first(consumed);
    while (!bytes.isEmpty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.chop(1);
    const QString line = decodeLine(bytes);
    // A blank line still returns its length, so a caller's loop moves past it.
    if (line.trimmed().isEmpty())
        return consumed;
    if (parseEplfLine(line, entry) || parseDosLine(line, entry) || parseUnixLine(line, now, entry))
        return consumed;
    entry->clear();
    return consumed;
}
