#pragma once

#include "Error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A page template of an HTML template bundle (a file whose name ends in
// "library.html"), read once for a whole site: libxml2's HTML parser reads
// it, its meta values say how many items a page holds, and its last
// element of class "medium" is the block repeated for each item. That
// block's cell must stand in a table row; the row's cells are the page's
// columns. libxml2's serializer then writes the page around the row once,
// so that each page is that text with its row filled in: no page and no
// item parses the template again.
//
// Placeholders stay in the texts as written, for the item pass (the block)
// and the page pass (the page).
class QUHTMLPageTemplate {
public:
    static inline const QString ErrorDomain = QStringLiteral("Quindle Library");
    static constexpr qint64 InvalidTemplateError = -1;
    static inline const QString InvalidTemplateDescription = QStringLiteral("Invalid publishing template");

    static inline const QString QUPublisherHTMLTemplateFileExtension = QStringLiteral("library.html");
    static inline const QString QUHTMLMediaPerColumnMetaAttributeName = QStringLiteral("media-per-column");
    static inline const QString QUHTMLColumnsPerPageMetaAttributeName = QStringLiteral("columns-per-page");
    static inline const QString QUHTMLMediumClassName = QStringLiteral("medium");
    static inline const QString QUXMLTableRowNodeName = QStringLiteral("tr");
    // More columns than this on one page is no layout anybody reads.
    static constexpr int MaximumColumnsPerPage = 100;
    // Page templates are pages a person wrote, not archives.
    static constexpr qint64 MaximumTemplateSize = 8 << 20;

    // The template of `html` (UTF-8), or nothing with `error` saying why
    // ("Invalid publishing template", with the reason).
    static std::optional<QUHTMLPageTemplate> fromData(const QByteArray& html, Error* error = nullptr);
    static std::optional<QUHTMLPageTemplate> fromFile(const QString& path, Error* error = nullptr);

    // The meta elements of the head with both a name and a content (the
    // last of a name wins).
    const QHash<QString, QString>& metaValues() const { return metaValues_; }
    // Items stacked in one column; 0 for no limit.
    int mediaPerColumn() const { return mediaPerColumn_; }
    int columnsPerPage() const { return columnsPerPage_; }
    // Items on one page; 0 for no limit.
    qint64 mediaPerPage() const { return qint64(mediaPerColumn_) * columnsPerPage_; }

    // The markup of the block repeated for each item.
    const QString& mediumTemplate() const { return mediumTemplate_; }

    // The page with these filled blocks in its row: the first column top to
    // bottom, then the next; columns left without blocks stay empty cells.
    QString pageWithMediumBlocks(const QStringList& blocks) const;
    // The page with column c holding columns[c], top to bottom.
    QString pageWithColumns(const QList<QStringList>& columns) const;

private:
    QHash<QString, QString> metaValues_;
    int mediaPerColumn_ = 0;
    int columnsPerPage_ = 1;
    QString mediumTemplate_;
    // The page before and after the row's cells, and one cell's tags.
    QString beforeRow_;
    QString afterRow_;
    QString cellStart_;
    QString cellEnd_;
};
