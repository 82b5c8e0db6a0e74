#pragma once

#include <QDate>
#include <QString>

// What one generated web page says about itself, before it becomes the page
// dictionary of the placeholder language (see
// QUTemplateExtensions::pageReplacementDictionary).
struct QUTemplatePageValues {
    // Text, shown as written.
    QString shelfName;
    QString fullName;
    // The items of the whole site.
    qint64 totalItems = 0;
    QDate publishDate;
    // The shelf's pages, and this page's number counted from 1.
    int totalPages = 0;
    int currentPage = 0;
    // Markup the site builder made.
    QString pageNavigation;
    QString shelfNavigation;
    QString shelfNavigationPopup;
};
