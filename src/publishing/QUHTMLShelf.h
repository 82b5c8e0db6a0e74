#pragma once

#include "ManagedObjectID.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// One shelf of a published site: its name, the items its pages show (in the
// shelf's order), the file names of its pages and the navigation markup
// that links the site's shelves and a shelf's pages together.
class QUHTMLShelf {
public:
    // The first page of the site.
    static inline const QString QUPublisherIndexPageFilename = QStringLiteral("index");
    static inline const QString QUPublisherHTMLFileExtension = QStringLiteral("html");

    explicit QUHTMLShelf(const QString& name = {}) : name_(name) { }

    QString name() const { return name_; }
    const QList<ManagedObjectID>& mediaQueue() const { return mediaQueue_; }
    void setMediaQueue(const QList<ManagedObjectID>& media) { mediaQueue_ = media; }
    const QStringList& pageNames() const { return pageNames_; }

    // How many pages the shelf's items fill at `mediaPerPage` a page (0: all
    // on one page); a shelf without items has none.
    int pageCountForMediaPerPage(qint64 mediaPerPage) const;

    // Names the pages of every shelf of `shelves`, in order, against one set
    // of names already taken (`taken`, which gains the new ones). The first
    // page of the first shelf is "index.html"; the others are the shelf's
    // name reduced to ASCII letters and digits ("shelf" when nothing is
    // left), numbered when that name is taken, with "-2", "-3"… for later
    // pages.
    static void namePages(QList<QUHTMLShelf>& shelves, qint64 mediaPerPage, QSet<QString>& taken);

    // A site with no items at all still has its first page: the first
    // shelf of `shelves` gets one page, named as namePages() would.
    static void namePagesOfEmptySite(QList<QUHTMLShelf>& shelves, QSet<QString>& taken);

    // Links to every shelf of `shelves` (this one marked " selected"), and
    // the same as a pop-up menu. Names are escaped for markup.
    QString shelfNavigationStringWithShelves(const QList<QUHTMLShelf>& shelves) const;
    QString shelfNavigationPopupStringWithShelves(const QList<QUHTMLShelf>& shelves) const;

    // One string per page: the arrows and a window of at most five page
    // numbers around the page.
    QStringList pageNavigation() const;

private:
    QString name_;
    QList<ManagedObjectID> mediaQueue_;
    QStringList pageNames_;
};
