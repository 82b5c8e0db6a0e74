/*
 * Writes a made-up library folder in the older XML format, with items, shelves, borrowers, loans
 * and cover files, for an import to read. Everything about an item follows from its index and the
 * Options through small functions such as title, shelf and borrower. write uses these same
 * functions, so a caller can work out what an import should yield without reading the file back.
 * Element and attribute names come from Library15Format or are checked against it before anything
 * is written. No state is kept between calls.
 */
#include "OlderLibraryFolder.h"

#include "Library15Format.h"

#include <QDate>
#include <QDir>
#include <QFile>

namespace olderlibrary {

namespace {

// Sixteen words; title divides the index by 16 to choose its second word, so the two belong
// together.
const QStringList words = {"Garden", "Night", "river", "Stone",  "Letters", "Winter", "House", "Sea",
                           "Mirror", "City",  "Clock", "Island", "Road",    "Fire",   "Glass", "Voyage"};

// The ampersand has to be replaced first, or the ones brought in by the other replacements would
// be escaped again, turning "<" into "&amp;lt;". Quotes are included because the values stand
// inside double-quoted attributes.
QString escaped(QString text)
{
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"))
        .replace(u'"', QStringLiteral("&quot;"));
}

// Returns false so that a caller can report and leave in one statement. The error pointer may be
// null.
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// The item attributes written, each one the import reads into an item
// value; the creator's name depends on the item's type.
const QStringList itemAttributes = {QStringLiteral("title"),   QStringLiteral("publisher"), QStringLiteral("published"),
                                    QStringLiteral("pages"),   QStringLiteral("genre"),     QStringLiteral("language"),
                                    QStringLiteral("players"), QStringLiteral("rating"),    QStringLiteral("created")};

// Both answers are needed: a name that is known but has no item key would not end up in an item
// value.
bool readByTheImport(const QString& name)
{
    bool known = false;
    return !Library15Format::keyForReadAttribute(name, 2, &known).isEmpty() && known;
}

}  // namespace

// Also names the item's cover file and is what shelves and loans refer to, so it has to be the
// same wherever an item is mentioned.
QString uuid(const Options& options, int item)
{
    return options.uuidPrefix + QString::number(item);
}

// Item 35 is "Stone river & 35": 35 % 16 = 3 gives the first word and 35 / 16 = 2 the second. The
// number keeps titles distinct once the word pairs repeat after 256 items, and the ampersand makes
// each title need escaping.
QString title(int item)
{
    return words.at(item % words.size()) + u' ' + words.at((item / 16) % words.size()).toLower() + QStringLiteral(" & ")
        + QString::number(item);
}

QString type(const Options& options, int item)
{
    return options.types.isEmpty() ? QString() : options.types.at(item % options.types.size());
}

// coverEvery is tested before the remainder is taken, so 0 means no covers instead of a division
// by zero. With 4, items 0, 4, 8 and so on have one.
bool hasCover(const Options& options, int item)
{
    return options.coverEvery > 0 && !options.cover.isEmpty() && item % options.coverEvery == 0;
}

// The divisor is one more than the number of shelves, which leaves a share of the items on none:
// with three shelves, items 0, 1 and 2 go to shelves 0, 1 and 2, and item 3 gets -1.
int shelf(const Options& options, int item)
{
    if (options.shelves.isEmpty())
        return -1;
    const int k = item % int(options.shelves.size() + 1);
    return k < options.shelves.size() ? k : -1;
}

// Lent items are those with remainder 1, handed to the borrowers in turn. With loanEvery 10 and
// two borrowers, items 1, 11 and 21 go to borrowers 0, 1 and 0; all other items give -1.
int borrower(const Options& options, int item)
{
    if (options.borrowers <= 0 || options.loanEvery <= 0 || item % options.loanEvery != 1)
        return -1;
    return (item / options.loanEvery) % options.borrowers;
}

QString borrowerID(int borrower)
{
    return QStringLiteral("OLD-BORROWER-%1:ABPerson").arg(borrower);
}

bool write(const QString& folder, const Options& options, QString* error)
{
    // Checked before any file is made: if the import stopped reading one of these names, the
    // folder would hold data that the import passes over, so writing is refused.
    for (const QString& name : itemAttributes) {
        if (!readByTheImport(name))
            return fail(error, QStringLiteral("the import does not read the attribute \"%1\"").arg(name));
    }
    QStringList elements;
    QStringList creators;
    // elements and creators run parallel to options.types, so one index serves all three.
    for (const QString& type : options.types) {
        elements.append(Library15Format::elementForMediumType(type));
        creators.append(Library15Format::creatorAttributeForMediumType(type));
        if (elements.last().isEmpty() || !readByTheImport(creators.last()))
            return fail(error, QStringLiteral("the older version had no items of type \"%1\"").arg(type));
    }
    const QString covers =
        folder + u'/' + Library15Format::ImageFolderName + u'/' + Library15Format::PlainCoversFolderName;
    // mkpath also succeeds for a folder that already exists. The covers folder is made only when
    // covers are asked for.
    if (!QDir().mkpath(folder) || (options.coverEvery > 0 && !QDir().mkpath(covers)))
        return fail(error, QStringLiteral("%1 could not be made").arg(folder));
    QFile xml(folder + u'/' + Library15Format::XmlFileName);
    // WriteOnly empties an existing file, so nothing of an earlier library's XML remains.
    if (!xml.open(QIODevice::WriteOnly))
        return fail(error, xml.fileName() + QStringLiteral(": ") + xml.errorString());
    xml.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<%1 version=\"2\">\n  <%2>\n")
                  .arg(Library15Format::LibraryElement, Library15Format::ItemsElement)
                  .toUtf8());
    for (int i = 0; i < options.items; ++i) {
        // The same remainder as in type(), so the element written agrees with what that function
        // reports for the item.
        const qsizetype kind = i % options.types.size();
        // Publication dates run on by one day per item from 1950 and start over after 25,000
        // items, staying within 2018.
        const QString date = QDate(1950, 1, 1).addDays(i % 25000).toString(Library15Format::DueDateFormat);
        const QString& element = elements.at(kind);
        // The first arg call takes nine texts, which fill %1 to %9; the date then fills the
        // remaining %10. The word used for the publisher needs no escaping, unlike the title and
        // the uuid.
        xml.write(QStringLiteral("    <%1 uuid=\"%2\" %3=\"%4\" %5=\"Author %6\" %7=\"%8 Press\" %9=\"%10\" ")
                      .arg(element, escaped(uuid(options, i)), itemAttributes.at(0), escaped(title(i)),
                           creators.at(kind), QString::number(i % 997), itemAttributes.at(1),
                           words.at((i / 16) % words.size()), itemAttributes.at(2))
                      .arg(date)
                      .toUtf8());
        // Again nine texts and then the index for %10, here followed by ".5", so item 42 is
        // written with created="42.5". Pages run from 50 to 949 and ratings from 0 to 5.
        xml.write(QStringLiteral("%1=\"%2\" %3=\"%4\" %5=\"English\" %6=\"1-4\" %7=\"%8\" %9=\"%10.5\">")
                      .arg(itemAttributes.at(3), QString::number(50 + i % 900), itemAttributes.at(4),
                           words.at(i % words.size()), itemAttributes.at(5), itemAttributes.at(6), itemAttributes.at(7),
                           QString::number(i % 6), itemAttributes.at(8))
                      .arg(i)
                      .toUtf8());
        // The notes contain a line break, so the import has to handle text of more than one line.
        xml.write(QStringLiteral("<%1>first line\nsecond line</%1></%2>\n")
                      .arg(Library15Format::NotesElement, element)
                      .toUtf8());
        if (hasCover(options, i)) {
            // The file name uses the uuid unescaped, since escaping concerns the XML alone. Every
            // cover holds the same image bytes, and a short write counts as a failure.
            QFile cover(covers + u'/' + uuid(options, i) + Library15Format::CoverFileSuffix);
            if (!cover.open(QIODevice::WriteOnly) || cover.write(options.cover) != options.cover.size())
                return fail(error, cover.fileName() + QStringLiteral(": ") + cover.errorString());
        }
    }
    xml.write(QStringLiteral("  </%1>\n").arg(Library15Format::ItemsElement).toUtf8());
    // Without shelves an empty element is written, so the section is present in either case; the
    // borrowers are treated alike.
    if (options.shelves.isEmpty()) {
        xml.write(QStringLiteral("  <%1/>\n").arg(Library15Format::ShelvesElement).toUtf8());
    } else {
        xml.write(QStringLiteral("  <%1>\n").arg(Library15Format::ShelvesElement).toUtf8());
        for (qsizetype k = 0; k < options.shelves.size(); ++k) {
            xml.write(QStringLiteral("    <%1 name=\"%2\">\n")
                          .arg(Library15Format::ShelfElement, escaped(options.shelves.at(k)))
                          .toUtf8());
            // Links are grouped by shelf, so all items are gone through once per shelf: 5 shelves
            // and 100,000 items make 500,000 checks.
            for (int i = 0; i < options.items; ++i) {
                if (shelf(options, i) == k)
                    xml.write(QStringLiteral("      <%1 uuid=\"%2\"/>\n")
                                  .arg(Library15Format::LinkElement, escaped(uuid(options, i)))
                                  .toUtf8());
            }
            xml.write(QStringLiteral("    </%1>\n").arg(Library15Format::ShelfElement).toUtf8());
        }
        xml.write(QStringLiteral("  </%1>\n").arg(Library15Format::ShelvesElement).toUtf8());
    }
    // The same condition under which borrower() gives -1 for every item, so no borrowers are
    // listed when nothing can be lent.
    if (options.borrowers <= 0 || options.loanEvery <= 0) {
        xml.write(QStringLiteral("  <%1/>\n").arg(Library15Format::BorrowersElement).toUtf8());
    } else {
        xml.write(QStringLiteral("  <%1>\n").arg(Library15Format::BorrowersElement).toUtf8());
        for (int b = 0; b < options.borrowers; ++b) {
            xml.write(QStringLiteral("    <%1 id=\"%2\">\n")
                          .arg(Library15Format::BorrowerElement, escaped(borrowerID(b)))
                          .toUtf8());
            for (int i = 0; i < options.items; ++i) {
                if (borrower(options, i) != b)
                    continue;
                // Due dates cover the 365 days of 2031 and then repeat, so none falls outside that
                // year.
                const QString due = QDate(2031, 1, 1).addDays(i % 365).toString(Library15Format::DueDateFormat);
                // The loan's text is part of the format string and does not pass through
                // escaped(), so its ampersand is already written as an entity.
                xml.write(QStringLiteral("      <%1 dueDate=\"%2\" mediaID=\"%3\" reminder=\"3\">Lent &amp; "
                                         "due back</%1>\n")
                              .arg(Library15Format::LoanElement, due, escaped(uuid(options, i)))
                              .toUtf8());
            }
            xml.write(QStringLiteral("    </%1>\n").arg(Library15Format::BorrowerElement).toUtf8());
        }
        xml.write(QStringLiteral("  </%1>\n").arg(Library15Format::BorrowersElement).toUtf8());
    }
    xml.write(QStringLiteral("</%1>\n").arg(Library15Format::LibraryElement).toUtf8());
    // Writes to the file are buffered, so an error such as a full disk may show up only when the
    // rest is flushed; success is reported after that.
    if (!xml.flush())
        return fail(error, xml.fileName() + QStringLiteral(": ") + xml.errorString());
    return true;
}

}  // namespace olderlibrary
