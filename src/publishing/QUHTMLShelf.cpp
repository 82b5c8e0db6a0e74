/*
 * Plans the page files of a site and writes the links between them. Naming comes first:
 * namePages(), or namePagesOfEmptySite() for a site without items, fills the shelves' pageNames_,
 * and the navigation methods then build their links from those names. A `taken` set shared by the
 * shelves keeps two pages from getting one file name. Shelves without pages get no link, so
 * navigation built before the naming would link nothing.
 */
#include "QUHTMLShelf.h"

#include "QUTemplateExtensions.h"

#include <algorithm>

namespace {

// Only ASCII letters and digits survive, so the result can stand in an href without escaping:
// "Sci-Fi & Co" gives "scifico".
QString pageBaseName(const QString& shelfName)
{
    QString base;
    for (const QChar c : shelfName.toLower()) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
            base.append(c);
    }
    // A file name, not a paragraph: the first few dozen characters tell
    // shelves apart as well as all of them.
    base.truncate(64);
    return base.isEmpty() ? QStringLiteral("shelf") : base;
}

}  // namespace

int QUHTMLShelf::pageCountForMediaPerPage(qint64 mediaPerPage) const
{
    if (mediaQueue_.isEmpty())
        return 0;
    if (mediaPerPage <= 0)
        return 1;
    // Rounds up, so that a partly filled last page counts: 11 items at 5 a page give (11 + 4) / 5
    // = 3, and 10 items give 14 / 5 = 2.
    return int((mediaQueue_.size() + mediaPerPage - 1) / mediaPerPage);
}

void QUHTMLShelf::namePagesOfEmptySite(QList<QUHTMLShelf>& shelves, QSet<QString>& taken)
{
    if (shelves.isEmpty())
        return;
    // With a page size of 0 a shelf with items gets exactly one page, so the first shelf stays
    // nameless just when it has no items.
    namePages(shelves, 0, taken);
    QUHTMLShelf& first = shelves.first();
    if (!first.pageNames_.isEmpty())
        return;
    const QString index = QUPublisherIndexPageFilename + QLatin1Char('.') + QUPublisherHTMLFileExtension;
    QString name = index;
    const QString base = pageBaseName(first.name_);
    // The index name can be gone already, for instance to a later shelf called "Index". Then the
    // base name is tried, then the base with 2, 3 and so on.
    for (int k = 1; taken.contains(name); ++k)
        name = base + (k > 1 ? QString::number(k) : QString()) + QLatin1Char('.') + QUPublisherHTMLFileExtension;
    taken.insert(name);
    first.pageNames_.append(name);
}

void QUHTMLShelf::namePages(QList<QUHTMLShelf>& shelves, qint64 mediaPerPage, QSet<QString>& taken)
{
    const QString extension = QLatin1Char('.') + QUPublisherHTMLFileExtension;
    for (qsizetype s = 0; s < shelves.size(); ++s) {
        QUHTMLShelf& shelf = shelves[s];
        shelf.pageNames_.clear();
        const int pages = shelf.pageCountForMediaPerPage(mediaPerPage);
        const QString base = pageBaseName(shelf.name_);
        for (int p = 0; p < pages; ++p) {
            QString name;
            if (s == 0 && p == 0 && !taken.contains(QUPublisherIndexPageFilename + extension)) {
                name = QUPublisherIndexPageFilename + extension;
            } else {
                const QString pageSuffix = p > 0 ? QStringLiteral("-%1").arg(p + 1) : QString();
                // The number is sought for each page, not once for the shelf. With two shelves
                // "Books" of two pages each, the first takes index.html and books-2.html; the
                // second gets books.html and then books2-2.html.
                for (int k = 1;; ++k) {
                    name = base + (k > 1 ? QString::number(k) : QString()) + pageSuffix + extension;
                    if (!taken.contains(name))
                        break;
                }
            }
            taken.insert(name);
            shelf.pageNames_.append(name);
        }
    }
}

QString QUHTMLShelf::shelfNavigationStringWithShelves(const QList<QUHTMLShelf>& shelves) const
{
    QString markup = QStringLiteral("<div class=\"shelf_selection\">");
    for (const QUHTMLShelf& shelf : shelves) {
        if (shelf.pageNames_.isEmpty())
            continue;
        // Two shelves may share a name; their page names, distinct within one `taken` set, tell
        // them apart.
        const bool current = shelf.name_ == name_ && shelf.pageNames_ == pageNames_;
        // One arg() call with all the values fills the markers in a single pass, so a "%1" inside
        // a shelf's name stays text.
        markup += QStringLiteral("<a class=\"shelf%1\" href=\"%2\">%3</a>")
                      .arg(current ? QStringLiteral(" selected") : QString(), shelf.pageNames_.first(),
                           QUTemplateExtensions::escapedMarkupText(shelf.name_));
    }
    markup += QStringLiteral("</div>");
    return markup;
}

QString QUHTMLShelf::shelfNavigationPopupStringWithShelves(const QList<QUHTMLShelf>& shelves) const
{
    QString markup = QStringLiteral(
        "<select class=\"shelf_selection\" onchange=\"location.href = this.options[this.selectedIndex].value;\">");
    for (const QUHTMLShelf& shelf : shelves) {
        if (shelf.pageNames_.isEmpty())
            continue;
        const bool current = shelf.name_ == name_ && shelf.pageNames_ == pageNames_;
        markup += QStringLiteral("<option value=\"%1\" %2>%3</option>")
                      .arg(shelf.pageNames_.first(), current ? QStringLiteral("selected=\"selected\"") : QString(),
                           QUTemplateExtensions::escapedMarkupText(shelf.name_));
    }
    markup += QStringLiteral("</select>");
    return markup;
}

QStringList QUHTMLShelf::pageNavigation() const
{
    QStringList result;
    const int count = int(pageNames_.size());
    for (int i = 0; i < count; ++i) {
        QString markup;
        if (i > 0)
            markup += QStringLiteral("<a class=\"arrow left\" href=\"%1\">&nbsp;&nbsp;&nbsp;</a> ").arg(pageNames_.at(i - 1));
        else
            markup += QStringLiteral("<span class=\"arrow left\">&nbsp;&nbsp;&nbsp;</span> ");
        markup += QStringLiteral("<span class=\"pages\">");
        const int width = std::min(5, count);
        // Centres the window on the page and pushes it back inside at both ends. Of 10 pages, i =
        // 4 gives 2 (pages 3 to 7) and i = 9 gives min(7, 5) = 5 (pages 6 to 10). With fewer than
        // 5 pages, count - 5 is negative and the window starts at 0.
        const int first = std::max(0, std::min(i - 2, count - 5));
        for (int j = first; j < first + width; ++j) {
            if (j == i)
                markup += QStringLiteral("<span class=\"page\">%1</span> ").arg(i + 1);
            else
                markup += QStringLiteral("<a class=\"page\" href=\"%1\">%2</a> ").arg(pageNames_.at(j)).arg(j + 1);
        }
        markup += QStringLiteral("</span>");
        if (i < count - 1)
            markup += QStringLiteral("<a class=\"arrow right\" href=\"%1\">&nbsp;&nbsp;&nbsp;</a> ").arg(pageNames_.at(i + 1));
        else
            markup += QStringLiteral("<span class=\"arrow right\">&nbsp;&nbsp;&nbsp;</span> ");
        result.append(markup);
    }
    return result;
}
