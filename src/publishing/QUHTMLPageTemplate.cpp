/*
 * Cuts an HTML template into text pieces once, so that pages can then be made by joining strings.
 * fromData() parses with libxml2, reads the meta values, finds the medium block and its table row,
 * and keeps the block, the cell's tags, and the page before and after the row's cells. The order
 * matters there: the block and the cell are copied out before the row is emptied, which frees
 * them. pageWithMediumBlocks() spreads blocks over columns and pageWithColumns() writes the page;
 * neither touches the parsed tree.
 */
#include "QUHTMLPageTemplate.h"

#include <QFile>
#include <QUuid>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <limits>
#include <memory>

namespace {

// Frees the whole tree on every way out of fromData(). Node pointers are therefore good only
// inside that call.
struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

const xmlChar* xml(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

bool isElementNamed(const xmlNode* node, const char* name)
{
    // Accepts null, so callers can pass a parent that may not exist. Case is ignored, as HTML does
    // for tag names.
    return node && node->type == XML_ELEMENT_NODE && node->name && xmlStrcasecmp(node->name, xml(name)) == 0;
}

QString attribute(const xmlNode* node, const char* name)
{
    // xmlGetProp() returns a copy the caller has to free. A missing attribute and an empty one
    // both come back as an empty string.
    xmlChar* value = xmlGetProp(node, xml(name));
    if (!value)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

Error invalidTemplate(const QString& reason)
{
    return Error::make(QUHTMLPageTemplate::ErrorDomain, QUHTMLPageTemplate::InvalidTemplateError,
                       QUHTMLPageTemplate::InvalidTemplateDescription, reason);
}

// The element after `node` in document order below `root` (walked without
// recursion: a template may nest as deep as its author likes).
xmlNode* nextElement(xmlNode* node, const xmlNode* root)
{
    // Text and comment nodes are returned as well, so callers test the node type themselves.
    if (node->type == XML_ELEMENT_NODE && node->children)
        return node->children;
    // Climbs until some ancestor has a next sibling. With root holding a and c, and a holding b,
    // the walk goes a, b, up to a, c, then ends; stopping at root keeps it inside the subtree.
    while (node && node != root) {
        if (node->next)
            return node->next;
        node = node->parent;
    }
    return nullptr;
}

// The last element, in document order, whose class is exactly `className`.
xmlNode* lastElementOfClass(xmlNode* root, const QString& className)
{
    xmlNode* found = nullptr;
    for (xmlNode* node = root; node; node = nextElement(node, root)) {
        // The whole attribute is compared, case included, so an element that lists a second class
        // does not match. Later matches replace earlier ones, and a nested match wins over the one
        // around it.
        if (node->type == XML_ELEMENT_NODE && attribute(node, "class") == className)
            found = node;
    }
    return found;
}

// libxml2's HTML serializer writes the URIs of links and pictures escaped,
// which would turn "$coverImage120" into "%24coverImage120"; their "$" are
// written as a token of plain letters meanwhile and put back afterwards.
bool isURIAttribute(const xmlAttr* attribute)
{
    // These are the attributes the serializer escapes as URIs, with "name" counting only on an "a"
    // element. One left out here would have its "$" written as "%24".
    const xmlNode* element = attribute->parent;
    return xmlStrcasecmp(attribute->name, xml("href")) == 0 || xmlStrcasecmp(attribute->name, xml("src")) == 0
        || xmlStrcasecmp(attribute->name, xml("action")) == 0
        || (xmlStrcasecmp(attribute->name, xml("name")) == 0 && isElementNamed(element, "a"));
}

void protectDollars(xmlNode* root, const QByteArray& token)
{
    for (xmlNode* node = root; node; node = nextElement(node, root)) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        for (xmlAttr* property = node->properties; property; property = property->next) {
            if (!isURIAttribute(property))
                continue;
            // Another copy to free. It is null for an attribute without a value, which has nothing
            // to protect.
            xmlChar* value = xmlNodeListGetString(node->doc, property->children, 1);
            if (!value)
                continue;
            QByteArray text(reinterpret_cast<const char*>(value));
            xmlFree(value);
            if (!text.contains('$'))
                continue;
            text.replace('$', token);
            // An existing attribute is changed in place, so the loop's pointer stays valid.
            xmlSetProp(node, property->name, xml(text.constData()));
        }
    }
}

QString serialized(xmlDoc* document, xmlNode* node)
{
    // Without a node the whole document is written. Failure gives an empty text, in which
    // fromData() then finds no marker and reports an error.
    xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
    if (!buffer)
        return {};
    // The final 0 turns off reformatting, which would add white space to the template's own
    // layout.
    if (node)
        htmlNodeDumpFormatOutput(buffer, document, node, "UTF-8", 0);
    else
        htmlDocContentDumpFormatOutput(buffer, document, "UTF-8", 0);
    // Flushed first so that the content is complete, and copied into the QString before closing,
    // which frees it.
    xmlOutputBufferFlush(buffer);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)),
                                           qsizetype(xmlOutputBufferGetSize(buffer)));
    xmlOutputBufferClose(buffer);
    return text;
}

QString escapedAttributeValue(QString value)
{
    // The ampersand has to come first. After the quotes, it would turn the new "&quot;" into
    // "&amp;quot;".
    value.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    value.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    value.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    return value;
}

// A meta value that must be a whole number of at least 1 (and at most
// `maximum`) when present.
bool readCount(const QHash<QString, QString>& meta, const QString& name, int maximum, int* count, Error* error)
{
    // An absent value is fine and leaves *count at whatever the caller had in it.
    const auto found = meta.constFind(name);
    if (found == meta.constEnd())
        return true;
    bool ok = false;
    const int value = found->trimmed().toInt(&ok);
    // " 3 " is accepted as 3, while "0", "2.5" and "3x" are errors. *count is not changed in that
    // case.
    if (!ok || value < 1 || value > maximum) {
        if (error)
            *error = invalidTemplate(QStringLiteral("The meta value \"%1\" is \"%2\"; it must be a whole number from 1 to %3.")
                                         .arg(name, found.value())
                                         .arg(maximum));
        return false;
    }
    *count = value;
    return true;
}

}  // namespace

std::optional<QUHTMLPageTemplate> QUHTMLPageTemplate::fromFile(const QString& path, Error* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                                 QStringLiteral("The page template \"%1\" cannot be read.").arg(path),
                                 file.errorString());
        return std::nullopt;
    }
    // Checked before reading, so that an oversized file is never loaded. fromData() checks again
    // for callers that bring their own bytes.
    if (file.size() > MaximumTemplateSize) {
        if (error)
            *error = invalidTemplate(QStringLiteral("The page template \"%1\" is too large.").arg(path));
        return std::nullopt;
    }
    return fromData(file.readAll(), error);
}

std::optional<QUHTMLPageTemplate> QUHTMLPageTemplate::fromData(const QByteArray& html, Error* error)
{
    if (html.size() > MaximumTemplateSize) {
        if (error)
            *error = invalidTemplate(QStringLiteral("The page template is too large."));
        return std::nullopt;
    }
    // The length is passed as an int, so MaximumTemplateSize must stay within that range. The
    // parser is forgiving and makes a tree even of broken markup; NONET keeps it off the network.
    const Document document(htmlReadMemory(html.constData(), int(html.size()), nullptr, "UTF-8",
                                           HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!root) {
        if (error)
            *error = invalidTemplate(QStringLiteral("The page template holds no HTML."));
        return std::nullopt;
    }

    QUHTMLPageTemplate made;
    // Looks only at meta elements directly inside a head directly below the root. When a name
    // occurs twice the later one counts, and one with empty content is treated as absent.
    for (xmlNode* head = root->children; head; head = head->next) {
        if (!isElementNamed(head, "head"))
            continue;
        for (xmlNode* meta = head->children; meta; meta = meta->next) {
            if (!isElementNamed(meta, "meta"))
                continue;
            const QString name = attribute(meta, "name");
            const QString content = attribute(meta, "content");
            if (!name.isEmpty() && !content.isEmpty())
                made.metaValues_.insert(name, content);
        }
    }
    // The column count has its own limit because pageWithColumns() writes every column, filled or
    // not.
    if (!readCount(made.metaValues_, QUHTMLMediaPerColumnMetaAttributeName, std::numeric_limits<int>::max(),
                   &made.mediaPerColumn_, error)
        || !readCount(made.metaValues_, QUHTMLColumnsPerPageMetaAttributeName, MaximumColumnsPerPage,
                      &made.columnsPerPage_, error))
        return std::nullopt;

    xmlNode* medium = lastElementOfClass(root, QUHTMLMediumClassName);
    if (!medium) {
        if (error)
            *error = invalidTemplate(QStringLiteral("The page template has no element of class \"medium\"."));
        return std::nullopt;
    }
    // The block has to be a direct child of the cell, and the cell of the row. A wrapper between
    // the block and the cell makes this fail, as does a block that is the root and has no cell.
    xmlNode* cell = medium->parent;
    xmlNode* row = cell ? cell->parent : nullptr;
    if (!row || !isElementNamed(row, "tr")) {
        if (error)
            *error = invalidTemplate(
                QStringLiteral("The element of class \"medium\" must stand in a cell of a table row."));
        return std::nullopt;
    }

    // Random, so it cannot be mistaken for template text, and made of letters and digits, which no
    // escaping alters. Text serialized from here on has to go through restore().
    const QByteArray token = "qlDollar" + QUuid::createUuid().toByteArray(QUuid::Id128);
    protectDollars(root, token);
    const auto restore = [&token](QString text) {
        return text.replace(QString::fromLatin1(token), QStringLiteral("$"));
    };

    // Copied now because emptying the row below frees this element.
    made.mediumTemplate_ = restore(serialized(document.get(), medium));

    // Each column is a cell like the one the block stood in (its class
    // styles the layout), or a plain one.
    const bool likeCell = isElementNamed(cell, "td") || isElementNamed(cell, "th");
    // A cell <td class="c"> gives the start <td class="c"> and the end </td>.
    const QString cellName = likeCell ? QString::fromUtf8(reinterpret_cast<const char*>(cell->name)).toLower()
                                      : QStringLiteral("td");
    made.cellStart_ = QStringLiteral("<") + cellName;
    if (likeCell) {
        for (xmlAttr* property = cell->properties; property; property = property->next) {
            // Null for an attribute without a value, which is then written with an empty one, as
            // in nowrap="".
            xmlChar* value = xmlNodeListGetString(document.get(), property->children, 1);
            const QString name = QString::fromUtf8(reinterpret_cast<const char*>(property->name));
            // Restored before escaping, since protectDollars() may have changed this attribute
            // too.
            const QString text = restore(QString::fromUtf8(reinterpret_cast<const char*>(value)));
            made.cellStart_ += QStringLiteral(" %1=\"%2\"").arg(name, escapedAttributeValue(text));
            if (value)
                xmlFree(value);
        }
    }
    made.cellStart_ += QStringLiteral(">");
    made.cellEnd_ = QStringLiteral("</") + cellName + QLatin1Char('>');

    // The row's cells give way to a marker; the page is written once
    // around it.
    while (xmlNode* child = row->children) {
        // xmlFreeNode() does not detach the node, so without the unlink the row would keep
        // pointing at freed memory. All cells of the row go, and medium and cell must not be used
        // after this loop.
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    // A comment is written out unchanged, and its random name makes the search below find this
    // spot and no other.
    const QByteArray marker = "ql-row-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    xmlAddChild(row, xmlNewDocComment(document.get(), xml(marker.constData())));
    const QString page = restore(serialized(document.get(), nullptr));
    const QString markerText = QStringLiteral("<!--") + QString::fromLatin1(marker) + QStringLiteral("-->");
    const qsizetype at = page.indexOf(markerText);
    if (at < 0) {
        if (error)
            *error = invalidTemplate(QStringLiteral("The page template cannot be written out again."));
        return std::nullopt;
    }
    // For a page reading <tr>marker</tr>, the first part ends with <tr> and the second begins with
    // </tr>.
    made.beforeRow_ = page.left(at);
    made.afterRow_ = page.mid(at + markerText.size());
    return made;
}

QString QUHTMLPageTemplate::pageWithColumns(const QList<QStringList>& columns) const
{
    // Reserving the full length up front avoids regrowing the string. Blocks of surplus columns
    // are counted too, so it may be somewhat high.
    qsizetype size = beforeRow_.size() + afterRow_.size() + columnsPerPage_ * (cellStart_.size() + cellEnd_.size());
    for (const QStringList& column : columns) {
        for (const QString& block : column)
            size += block.size();
    }
    QString page;
    page.reserve(size);
    page += beforeRow_;
    // Writes exactly columnsPerPage_ cells to keep the table's shape. With 3 columns and 2 lists
    // the third cell is empty; lists beyond the count are not written.
    for (int c = 0; c < columnsPerPage_; ++c) {
        page += cellStart_;
        if (c < columns.size()) {
            for (const QString& block : columns.at(c))
                page += block;
        }
        page += cellEnd_;
    }
    page += afterRow_;
    return page;
}

QString QUHTMLPageTemplate::pageWithMediumBlocks(const QStringList& blocks) const
{
    QList<QStringList> columns;
    // readCount() accepts nothing below 1, so this is a count the template did not set. All blocks
    // then share the first column.
    if (mediaPerColumn_ <= 0) {
        columns.append(blocks);
    } else {
        // With 3 per column and 2 columns, 4 blocks are split 3 and 1. Of 7 blocks the last is not
        // placed, so callers must pass no more than a page holds.
        for (qsizetype start = 0; start < blocks.size() && columns.size() < columnsPerPage_; start += mediaPerColumn_)
            columns.append(blocks.mid(start, mediaPerColumn_));
    }
    return pageWithColumns(columns);
}
