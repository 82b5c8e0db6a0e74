/*
 * Turns the bytes of a library file into plain records. The data is parsed into a libxml2 tree,
 * with one more attempt on a repaired copy if that fails, and the tree is then walked for items,
 * shelves and borrowers. Small helpers do the walking and accept a null node where a section may
 * be absent, so a missing section simply yields an empty list. All text is copied into Qt strings,
 * so the result stays valid after the tree is freed at the end of the read.
 */
#include "Library15Reader.h"

#include "Library15Format.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <climits>
#include <memory>

namespace Library15Reader {

namespace {

QString name(const xmlNode* node)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(node->name));
}

// The characters of a node's text and CDATA descendants. Entity references
// are never followed: a file's own entities cannot grow what we read.
void appendText(const xmlNode* node, QByteArray& text)
{
    // The loop covers siblings and the recursion covers depth, so text comes out in document
    // order: "a<b>c</b>d" gives "acd". The parser's own nesting limit bounds the recursion.
    for (const xmlNode* child = node; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content)
                text.append(reinterpret_cast<const char*>(child->content));
        } else if (child->type == XML_ELEMENT_NODE) {
            appendText(child->children, text);
        }
    }
}

QString textOf(const xmlNode* node)
{
    QByteArray text;
    // A null node gives an empty string, so callers can pass the result of lastChildNamed
    // directly.
    if (node)
        appendText(node->children, text);
    return QString::fromUtf8(text);
}

QList<QPair<QString, QString>> attributesOf(const xmlNode* node)
{
    QList<QPair<QString, QString>> attributes;
    // libxml2 stores an attribute's value as a list of child nodes, hence the same text gathering
    // as for elements.
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        QByteArray value;
        appendText(attribute->children, value);
        attributes.append(
            {QString::fromUtf8(reinterpret_cast<const char*>(attribute->name)), QString::fromUtf8(value)});
    }
    return attributes;
}

QList<const xmlNode*> elementChildren(const xmlNode* node)
{
    QList<const xmlNode*> children;
    // Null is allowed and gives an empty list; read() relies on this for absent sections.
    for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            children.append(child);
    }
    return children;
}

const xmlNode* lastChildNamed(const xmlNode* node, const QString& wanted)
{
    // Scans to the end on purpose: when an element is repeated, the last one wins. Null means
    // there was none.
    const xmlNode* found = nullptr;
    for (const xmlNode* child : elementChildren(node)) {
        if (name(child) == wanted)
            found = child;
    }
    return found;
}

QString attributeOf(const xmlNode* node, const QString& wanted)
{
    for (const auto& [attribute, value] : attributesOf(node)) {
        if (attribute == wanted)
            return value;
    }
    return {};
}

Record recordOf(const xmlNode* node, bool withChildren)
{
    Record record;
    record.element = name(node);
    record.attributes = attributesOf(node);
    // Recommendations are read with `withChildren` false, which ends the recursion after one
    // level: they carry attributes but no notes, description or recommendations of their own.
    if (!withChildren)
        return record;
    if (const xmlNode* recommendations = lastChildNamed(node, Library15Format::RecommendationsElement)) {
        for (const xmlNode* child : elementChildren(recommendations))
            record.recommendations.append(recordOf(child, false));
    }
    record.notes = textOf(lastChildNamed(node, Library15Format::NotesElement));
    record.description = textOf(lastChildNamed(node, Library15Format::DescriptionElement));
    return record;
}

struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
// Frees the context only. xmlCtxtReadMemory hands the document to its caller, so the two owners
// never free the same memory.
struct ContextDeleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

// `failure` must not be null; it is written only when null is returned.
Document parse(const QByteArray& data, QString* failure)
{
    std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
    if (!context) {
        *failure = QStringLiteral("The XML parser could not be made.");
        return nullptr;
    }
    // libxml2 takes the length as an int, so a larger size is cut to INT_MAX here and the result
    // is rejected below.
    Document document(xmlCtxtReadMemory(context.get(), data.constData(), int(qMin<qsizetype>(data.size(), INT_MAX)),
                                        nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // Recovered or not, a file with an error is not taken as it stands.
    if (document && context->wellFormed && data.size() <= INT_MAX)
        return document;
    // The error belongs to the context, so its message is copied before the context goes out of
    // scope.
    const xmlError* error = xmlCtxtGetLastError(context.get());
    *failure = error && error->message ? QString::fromUtf8(error->message).trimmed()
                                       : QStringLiteral("The library file is not well-formed XML.");
    if (error)
        *failure = QStringLiteral("%1 (line %2)").arg(*failure).arg(error->line);
    return nullptr;
}

}  // namespace

// Returns the first match. An absent attribute and an empty one both give an empty string.
QString Record::attribute(const QString& wanted) const
{
    for (const auto& [attributeName, value] : attributes) {
        if (attributeName == wanted)
            return value;
    }
    return {};
}

QByteArray repairAmpersands(const QByteArray& data)
{
    static const char* const kept[] = {"amp;", "lt;", "gt;", "apos;", "quot;"};
    // Characters XML 1.0 documents may hold.
    const auto isXmlCharacter = [](quint32 c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
            || (c >= 0x10000 && c <= 0x10FFFF);
    };
    QByteArray repaired;
    // Each escaped ampersand adds four bytes. For 1600 bytes of input this reserves 1700, enough
    // for 25 of them before the array has to grow.
    repaired.reserve(data.size() + data.size() / 16);
    qsizetype i = 0;
    while (i < data.size()) {
        const char c = data.at(i);
        if (c != '&') {
            repaired.append(c);
            ++i;
            continue;
        }
        // When '&' is the last byte this is an empty view, which matches no prefix, so the
        // ampersand is escaped.
        const QByteArrayView after = QByteArrayView(data).sliced(i + 1);
        bool isKept = false;
        for (const char* name : kept)
            isKept = isKept || after.startsWith(QByteArrayView(name));
        // Only the '&' is copied here; the rest of the reference follows as ordinary characters.
        if (isKept) {
            repaired.append(c);
            ++i;
            continue;
        }
        if (after.startsWith("#x")) {
            // A reference to a character no XML document may hold (the
            // control characters but tab, line feed and carriage return)
            // becomes "-", the whole reference and nothing after it.
            qsizetype end = i + 3;
            quint64 value = 0;
            // Stops after 13 digits, which is 52 bits, so `value` cannot overflow. A longer
            // reference then has no ';' at `end` and is left as it is.
            while (end < data.size() && std::isxdigit(static_cast<unsigned char>(data.at(end))) && end - i < 16) {
                value = value * 16 + QByteArray(1, data.at(end)).toUInt(nullptr, 16);
                ++end;
            }
            // For "&#x1f;" at 0, `end` goes from 3 to 5 and `value` is 31, so "-" is written and
            // reading resumes at 6. The cap before narrowing keeps 0x100000009 from turning into
            // 9, a permitted tab.
            if (end > i + 3 && end < data.size() && data.at(end) == ';'
                && !isXmlCharacter(quint32(qMin<quint64>(value, 0xFFFFFFFF)))) {
                repaired.append('-');
                i = end + 1;
                continue;
            }
            repaired.append(c);
            ++i;
            continue;
        }
        repaired.append("&amp;");
        ++i;
    }
    return repaired;
}

Library read(const QByteArray& data)
{
    Library library;
    QString failure;
    Document document = parse(data, &failure);
    if (!document) {
        // Says that a repair was tried, not that it worked: it stays true when the second parse
        // fails as well.
        library.repaired = true;
        // Replaces the first failure message. The repair neither adds nor removes line breaks, so
        // the line number still fits the original file.
        document = parse(repairAmpersands(data), &failure);
    }
    if (!document) {
        library.failure = failure;
        return library;
    }
    // Set before the content is looked at: a well-formed file with another root counts as parsed,
    // with `hasItems` false.
    library.parsed = true;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root)
        return library;
    const xmlNode* items = lastChildNamed(root, Library15Format::ItemsElement);
    for (const xmlNode* child : elementChildren(items)) {
        if (name(child) != Library15Format::UnknownElement)
            ++library.expectedCount;
    }
    // Only a library's items are read; anything else is counted as missing.
    if (name(root) != Library15Format::LibraryElement)
        return library;
    // Text that is not a whole number gives 0, the same as no version at all, which changes how
    // keyForReadAttribute reads "edition" and "format".
    library.fileVersion = attributeOf(root, QStringLiteral("version")).trimmed().toInt();
    library.uuid = attributeOf(root, QStringLiteral("uuid"));
    // Without "items" the shelves and borrowers are not read either.
    if (!items)
        return library;
    library.hasItems = true;
    // Unlike the count above, this keeps "unknown" elements: two books and one unknown give an
    // expected count of 2 but three records.
    for (const xmlNode* child : elementChildren(items))
        library.items.append(recordOf(child, true));
    for (const xmlNode* shelfNode : elementChildren(lastChildNamed(root, Library15Format::ShelvesElement))) {
        Shelf shelf{.name = attributeOf(shelfNode, QStringLiteral("name")), .memberUUIDs = {}};
        // The element name of a link is not checked: any child with a "uuid" counts as a member,
        // in file order and with repeats kept.
        for (const xmlNode* link : elementChildren(shelfNode)) {
            const QString uuid = attributeOf(link, QStringLiteral("uuid"));
            if (!uuid.isEmpty())
                shelf.memberUUIDs.append(uuid);
        }
        library.shelves.append(shelf);
    }
    for (const xmlNode* borrowerNode : elementChildren(lastChildNamed(root, Library15Format::BorrowersElement))) {
        Borrower borrower{.id = attributeOf(borrowerNode, QStringLiteral("id")), .loans = {}};
        for (const xmlNode* loan : elementChildren(borrowerNode)) {
            const QString mediaID = attributeOf(loan, QStringLiteral("mediaID"));
            // A loan without a medium is dropped, but its borrower is kept, even with no loans
            // left.
            if (mediaID.isEmpty())
                continue;
            // Dates and reminders stay as the file spells them; nothing is parsed or checked here.
            borrower.loans.append({.mediaID = mediaID,
                                   .dueDate = attributeOf(loan, QStringLiteral("dueDate")),
                                   .reminder = attributeOf(loan, QStringLiteral("reminder")),
                                   .notes = textOf(loan)});
        }
        library.borrowers.append(borrower);
    }
    return library;
}

}  // namespace Library15Reader
