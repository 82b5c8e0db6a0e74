/*
 * Holds XML documents as libxml2 trees and gives Qt code the means to read, search, edit and write
 * them. parse() returns an owning DocPtr, and the other functions work on raw Node pointers into
 * its tree, which must not outlive the document. A written name such as "bl:site-page" is split at
 * its colon, then looked up by prefix or bound to a namespace in scope. To carry nodes between
 * documents, unifyNamespaces() lines up the root prefixes before moveInto() adopts and links each
 * node. XPath queries the same tree, and serialize() with writeFileAtomically() turns it back into
 * a file.
 */
#include "WebEditorXml.h"

#include "LocalizedStrings.h"

#include <QDebug>
#include <QFileInfo>
#include <QSaveFile>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace WebEditorXml {

namespace {

// The pointer is valid only as long as `bytes`. A temporary passed straight into a libxml2 call
// lasts until that call returns, which is enough where libxml2 copies the string.
const xmlChar* utf8(const QByteArray& bytes)
{
    return reinterpret_cast<const xmlChar*>(bytes.constData());
}

QString fromXml(const xmlChar* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// Takes ownership of a string libxml2 allocated for the caller. It must not be given a pointer
// into the tree, such as a node's name. Null gives a null QString.
QString takeXmlString(xmlChar* text)
{
    QString result = fromXml(text);
    xmlFree(text);
    return result;
}

// Splits at the first colon: "bl:site-page" gives "bl" and "site-page", and "title" gives an empty
// prefix and "title".
void splitName(const QString& name, QByteArray* prefix, QByteArray* local)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        prefix->clear();
        *local = name.toUtf8();
    } else {
        *prefix = name.left(colon).toUtf8();
        *local = name.mid(colon + 1).toUtf8();
    }
}

// Compares the prefix as written, not the URI behind it, so an element using another prefix for
// the same namespace does not match. A node without a namespace, or in a default one, counts as
// having the empty prefix.
bool nameMatches(const Node* node, const QByteArray& prefix, const QByteArray& local)
{
    if (!node->name || local != reinterpret_cast<const char*>(node->name))
        return false;
    const char* nodePrefix = node->ns && node->ns->prefix ? reinterpret_cast<const char*>(node->ns->prefix) : "";
    return prefix == nodePrefix;
}

// Overwrites the parent's child pointers, so the parent must have no children left;
// setStringValue() frees them first.
void linkText(Node* parent, Node* text)
{
    text->parent = parent;
    parent->children = parent->last = text;
}

}  // namespace

// Frees the whole tree, after which each Node pointer into it dangles.
void DocDeleter::operator()(Doc* doc) const
{
    xmlFreeDoc(doc);
}

DocPtr parse(const QByteArray& data, Error* error, Whitespace whitespace)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, Error::FileReadCorruptFileError,
                                 QULocalizedString("The document could not be read."), reason);
        return DocPtr();
    };
    if (data.isEmpty())
        return fail(QULocalizedString("The document is empty."));
    // The limit also keeps the later cast to int exact: 268,435,456 bytes is well below the int
    // maximum of 2,147,483,647.
    if (data.size() > MaximumDocumentSize)
        return fail(QULocalizedString("The document is too large."));
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        return fail(QULocalizedString("Out of memory."));
    // NOERROR and NOWARNING only stop libxml2 from printing; the context still records the last
    // error, which becomes the reason below. NOCDATA turns CDATA sections into plain text nodes,
    // so later code meets one kind of text.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    if (whitespace == Whitespace::Drop)
        options |= XML_PARSE_NOBLANKS;
    DocPtr doc(xmlCtxtReadMemory(context, data.constData(), int(data.size()), nullptr, nullptr, options));
    QString reason;
    // The message belongs to the context, so the reason is copied into a QString before the
    // context is freed.
    if (!context->wellFormed || !doc) {
        const xmlError* last = xmlCtxtGetLastError(context);
        reason = last && last->message ? LocalizedStrings::stringWithFormat(
                     QULocalizedString("Line %@: %@"),
                     {QString::number(last->line), QString::fromUtf8(last->message).trimmed()})
                                       : QULocalizedString("The document is not well-formed XML.");
        doc.reset();
    }
    xmlFreeParserCtxt(context);
    if (!doc)
        return fail(reason);
    if (!xmlDocGetRootElement(doc.get()))
        return fail(QULocalizedString("The document has no root element."));
    // Entities would be expanded wherever a value is read, however deep
    // they nest; the editor's documents declare none.
    if (doc->intSubset && doc->intSubset->entities)
        return fail(QULocalizedString("The document declares entities."));
    return doc;
}

DocPtr copy(const Doc* doc)
{
    // The 1 asks for a recursive copy; without it the children would be left out.
    return DocPtr(doc ? xmlCopyDoc(const_cast<Doc*>(doc), 1) : nullptr);
}

Node* rootElement(const Doc* doc)
{
    return doc ? xmlDocGetRootElement(const_cast<Doc*>(doc)) : nullptr;
}

QString qualifiedName(const Node* node)
{
    if (!node || !node->name)
        return {};
    const QString local = fromXml(node->name);
    if (node->ns && node->ns->prefix)
        return fromXml(node->ns->prefix) + QLatin1Char(':') + local;
    return local;
}

bool isElement(const Node* node)
{
    return node && node->type == XML_ELEMENT_NODE;
}

QList<Node*> childElements(const Node* node)
{
    QList<Node*> result;
    if (!isElement(node))
        return result;
    for (Node* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            result.append(child);
    }
    return result;
}

Node* elementForName(const Node* node, const QString& name)
{
    if (!isElement(node))
        return nullptr;
    QByteArray prefix, local;
    splitName(name, &prefix, &local);
    Node* found = nullptr;
    // The loop has no early exit, so a later match replaces an earlier one.
    for (Node* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && nameMatches(child, prefix, local))
            found = child;
    }
    return found;
}

Node* elementAtPath(const Node* node, const QString& path)
{
    // An empty path takes no steps and returns `node` itself. Empty steps are skipped, so "a//b"
    // walks like "a/b".
    Node* walk = const_cast<Node*>(node);
    for (const QString& step : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walk = elementForName(walk, step);
        if (!walk)
            return nullptr;
    }
    return walk;
}

_xmlAttr* attributeForQName(const Node* node, const QString& name)
{
    if (!isElement(node))
        return nullptr;
    QByteArray prefix, local;
    splitName(name, &prefix, &local);
    for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        // The cast works because libxml2 lays out xmlAttr and xmlNode alike up to and including
        // the `ns` field, and nameMatches() reads only `name` and `ns`.
        if (nameMatches(reinterpret_cast<const Node*>(attribute), prefix, local))
            return attribute;
    }
    // Second pass, reached only when the exact name is absent: "bl:name" then also finds a plain
    // "name". An attribute under some other prefix is not taken.
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon >= 0 && colon < name.size() - 1) {
        const QByteArray after = name.mid(colon + 1).toUtf8();
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            if (!attribute->ns && after == reinterpret_cast<const char*>(attribute->name))
                return attribute;
        }
    }
    return nullptr;
}

// A missing attribute and an empty one both give an empty string; hasAttribute() tells them apart.
QString attributeValue(const Node* node, const QString& name)
{
    xmlAttr* attribute = attributeForQName(node, name);
    return attribute ? takeXmlString(xmlNodeListGetString(node->doc, attribute->children, 1)) : QString();
}

bool hasAttribute(const Node* node, const QString& name)
{
    return attributeForQName(node, name) != nullptr;
}

bool setAttribute(Node* node, const QString& name, const QString& value)
{
    if (!isElement(node))
        return false;
    const QByteArray text = value.toUtf8();
    // The lookup includes the fallback to the unprefixed name, so setting "bl:name" on an element
    // that has only "name" updates that one and adds no second attribute.
    if (xmlAttr* existing = attributeForQName(node, name))
        return xmlSetNsProp(node, existing->ns, existing->name, utf8(text)) != nullptr;
    QByteArray prefix, local;
    splitName(name, &prefix, &local);
    xmlNs* ns = nullptr;
    if (!prefix.isEmpty()) {
        // The search climbs from the element through its ancestors. An element not yet linked into
        // the tree sees only its own declarations, so link it before setting a prefixed attribute.
        ns = xmlSearchNs(node->doc, node, utf8(prefix));
        if (!ns)
            return false;
    }
    return xmlNewNsProp(node, ns, utf8(local), utf8(text)) != nullptr;
}

QString stringValue(const Node* node)
{
    return node ? takeXmlString(xmlNodeGetContent(node)) : QString();
}

void setStringValue(Node* node, const QString& text)
{
    if (!node)
        return;
    const QByteArray value = text.toUtf8();
    // The value is text, never parsed as markup or entity references.
    if (node->type == XML_ATTRIBUTE_NODE) {
        xmlSetNsProp(node->parent, node->ns, node->name, utf8(value));
        return;
    }
    // Text, comments and the like are emptied first because xmlNodeAddContent appends to what is
    // there.
    if (node->type != XML_ELEMENT_NODE) {
        xmlNodeSetContent(node, nullptr);
        xmlNodeAddContent(node, utf8(value));
        return;
    }
    // Frees the old children, so pointers to them dangle afterwards. An empty value leaves the
    // element with no children at all rather than an empty text node.
    xmlFreeNodeList(node->children);
    node->children = node->last = nullptr;
    if (!value.isEmpty())
        linkText(node, xmlNewDocText(node->doc, utf8(value)));
}

Node* appendElement(Node* parent, const QString& name)
{
    QByteArray prefix, local;
    splitName(name, &prefix, &local);
    xmlNs* ns = prefix.isEmpty() ? nullptr : xmlSearchNs(parent->doc, parent, utf8(prefix));
    // An unbound prefix is refused before anything is created, so the parent is unchanged when
    // null is returned.
    if (!prefix.isEmpty() && !ns)
        return nullptr;
    return xmlNewChild(parent, ns, utf8(local), nullptr);
}

void detach(Node* node)
{
    // Unlinking frees nothing. The node stays usable until it is placed again or handed to
    // remove().
    if (node)
        xmlUnlinkNode(node);
}

// Frees the descendants too, so a list gathered earlier, for instance by XPath::nodes(), may hold
// dangling pointers after this.
void remove(Node* node)
{
    if (!node)
        return;
    xmlUnlinkNode(node);
    if (node->type == XML_ATTRIBUTE_NODE)
        xmlFreeProp(reinterpret_cast<xmlAttr*>(node));
    else
        xmlFreeNode(node);
}

// Copies attributes and descendants as well. The caller has to place the result with moveInto(),
// insertChild() or appendChild(), or free it with remove().
Node* copyNode(const Node* node, Doc* doc)
{
    return node ? xmlDocCopyNode(const_cast<Node*>(node), doc, 1) : nullptr;
}

// Counts siblings of every kind, as insertChild() does, so blank text kept by the parser shifts
// the index: an element after one blank text node is at 1. Null gives 0.
int indexAmongSiblings(const Node* node)
{
    int index = 0;
    for (const Node* walk = node ? node->prev : nullptr; walk; walk = walk->prev)
        ++index;
    return index;
}

namespace {

// Links `child` into `parent` before `before` (at the end when null).
// libxml2's own insertion merges adjacent text nodes, which would lose the
// node being placed; this never merges.
void linkBefore(Node* parent, Node* child, Node* before)
{
    // Leaves the old position first, so former neighbours and the former parent stop pointing at
    // the child. The child's `doc` is not touched here, so it must already belong to the parent's
    // document.
    if (child->parent || child->prev || child->next)
        xmlUnlinkNode(child);
    child->parent = parent;
    child->next = before;
    child->prev = before ? before->prev : parent->last;
    if (child->prev)
        child->prev->next = child;
    else
        parent->children = child;
    if (before)
        before->prev = child;
    else
        parent->last = child;
}

}  // namespace

void insertChild(Node* parent, Node* child, int index)
{
    // Unlinks before counting, so `index` refers to the children without this one. With A, B, C,
    // moving A to 1 leaves B, C, finds C at 1 and gives B, A, C. It also ensures the child is
    // never its own insertion point. A negative index inserts at the front, unlike in moveInto().
    if (child->parent || child->prev || child->next)
        xmlUnlinkNode(child);
    Node* at = parent->children;
    for (int i = 0; at && i < index; ++i)
        at = at->next;
    linkBefore(parent, child, at);
}

void appendChild(Node* parent, Node* child)
{
    linkBefore(parent, child, nullptr);
}

void moveInto(Node* node, Node* parent, int index)
{
    // Adoption moves the subtree's ownership and namespace references to the new document but does
    // not link it under `parent`; the insertion below does that.
    if (node->doc != parent->doc) {
        if (node->parent)
            xmlUnlinkNode(node);
        xmlDOMWrapAdoptNode(nullptr, node->doc, node, parent->doc, parent, 0);
    }
    if (index < 0)
        appendChild(parent, node);
    else
        insertChild(parent, node, index);
    // A copy declares the namespaces it uses on itself; where the new
    // parent already has them in scope, those declarations go (libxml2's
    // option "remove redundant", which its headers do not name).
    constexpr int RemoveRedundantDeclarations = 1 << 0;
    // Has to run after the node is linked, since the declarations in scope are found through its
    // ancestors.
    if (node->type == XML_ELEMENT_NODE)
        xmlDOMWrapReconcileNamespaces(nullptr, node, RemoveRedundantDeclarations);
}

QList<Namespace> rootNamespaces(const Doc* doc)
{
    QList<Namespace> result;
    const Node* root = rootElement(doc);
    for (const xmlNs* ns = root ? root->nsDef : nullptr; ns; ns = ns->next) {
        if (ns->prefix)
            result.append({fromXml(ns->prefix), fromXml(ns->href)});
    }
    return result;
}

// Nodes refer to the shared xmlNs record, so replacing its URI changes every node using that
// declaration at once. XPath copies the URIs when it is constructed, so build it after this call,
// or its prefixed names may no longer match.
void unifyNamespaces(Doc* doc, const Doc* reference)
{
    const QList<Namespace> wanted = rootNamespaces(reference);
    Node* root = rootElement(doc);
    for (xmlNs* ns = root ? root->nsDef : nullptr; ns; ns = ns->next) {
        for (const Namespace& other : wanted) {
            if (ns->prefix && other.prefix == fromXml(ns->prefix) && other.uri != fromXml(ns->href)) {
                xmlFree(const_cast<xmlChar*>(ns->href));
                ns->href = xmlStrdup(utf8(other.uri.toUtf8()));
            }
        }
    }
}

void declareNamespaces(Node* element, const QList<Namespace>& namespaces)
{
    for (const Namespace& ns : namespaces) {
        const QByteArray prefix = ns.prefix.toUtf8();
        bool declared = false;
        // Looks only at the element's own declarations, not its ancestors'. A prefix already
        // declared here keeps its URI even if the list gives another.
        for (const xmlNs* own = element->nsDef; own && !declared; own = own->next)
            declared = own->prefix && prefix == reinterpret_cast<const char*>(own->prefix);
        if (!declared)
            xmlNewNs(element, utf8(ns.uri.toUtf8()), utf8(prefix));
    }
}

// The prefix is resolved before anything changes, so a false return leaves the element as it was.
// A name without a prefix takes the element out of its namespace; attributes and children stay.
bool renameElement(Node* element, const QString& name)
{
    QByteArray prefix, local;
    splitName(name, &prefix, &local);
    xmlNs* ns = prefix.isEmpty() ? nullptr : xmlSearchNs(element->doc, element, utf8(prefix));
    if (!prefix.isEmpty() && !ns)
        return false;
    xmlNodeSetName(element, utf8(local));
    xmlSetNs(element, ns);
    return true;
}

Node* newText(Doc* doc, const QString& text)
{
    return xmlNewDocText(doc, utf8(text.toUtf8()));
}

QByteArray serialize(const Doc* doc)
{
    xmlChar* text = nullptr;
    int size = 0;
    // The final 1 asks for indentation, which libxml2 withholds around text content. A document
    // parsed with Whitespace::Keep therefore largely keeps its old layout, while Whitespace::Drop
    // lets it be indented afresh.
    xmlDocDumpFormatMemoryEnc(const_cast<Doc*>(doc), &text, &size, "UTF-8", 1);
    QByteArray result(reinterpret_cast<const char*>(text), size);
    xmlFree(text);
    return result;
}

QByteArray serializeNode(const Node* node)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    // Dumped at level 0 without formatting, so no whitespace is added. Prefixes declared only on
    // ancestors are not declared in the output.
    xmlNodeDump(buffer, node->doc, const_cast<Node*>(node), 0, 0);
    QByteArray result(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return result;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, Error* error)
{
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. Without a successful commit(),
    // QSaveFile discards its temporary file and the file at `path` stays as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
        return true;
    if (error)
        *error =
            Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                        LocalizedStrings::stringWithFormat(QULocalizedString("The file \"%@\" could not be written."),
                                                           {QFileInfo(path).fileName()}),
                        file.errorString());
    if (error)
        error->setUserInfoValue(Error::FilePathErrorKey, path);
    return false;
}

struct XPath::Private {
    xmlXPathContextPtr context = nullptr;
};

// The context points at `doc` without owning it, so the document must outlive this object. `extra`
// is read only here.
XPath::XPath(Doc* doc, const Doc* extra) : d_(std::make_unique<Private>())
{
    d_->context = xmlXPathNewContext(doc);
    // `extra` comes second, so where both roots declare a prefix with different URIs, its URI
    // wins.
    for (const Doc* source : {static_cast<const Doc*>(doc), extra}) {
        const Node* root = rootElement(source);
        for (const xmlNs* ns = root ? root->nsDef : nullptr; ns; ns = ns->next) {
            // Default namespaces have no prefix to register. In XPath 1.0 an unprefixed name means
            // no namespace, so elements in a default namespace are not found by bare name.
            if (ns->prefix && ns->href)
                xmlXPathRegisterNs(d_->context, ns->prefix, ns->href);
        }
    }
}

XPath::~XPath()
{
    xmlXPathFreeContext(d_->context);
}

QList<Node*> XPath::nodes(const QString& expression, Node* context, const QString& logText)
{
    QList<Node*> result;
    // Set on each call because the context is reused; otherwise a relative expression would start
    // from the previous call's node. Without a context node it starts at the document, above the
    // root element.
    d_->context->node = context ? context : reinterpret_cast<Node*>(d_->context->doc);
    const QByteArray text = expression.toUtf8();
    xmlXPathObjectPtr value = xmlXPathEvalExpression(utf8(text), d_->context);
    lastSucceeded_ = value != nullptr;
    if (!value) {
        qWarning().noquote() << (logText.isEmpty() ? QStringLiteral("XPath error:\n%1").arg(expression)
                                                   : QStringLiteral("XPath error (%1):\n%2").arg(logText, expression));
        return result;
    }
    // An expression that yields a number, string or boolean gives an empty list, yet
    // lastSucceeded() stays true.
    if (value->type == XPATH_NODESET && value->nodesetval) {
        for (int i = 0; i < value->nodesetval->nodeNr; ++i)
            result.append(value->nodesetval->nodeTab[i]);
    }
    // Frees the result set but not the tree nodes it listed; those still belong to the document.
    xmlXPathFreeObject(value);
    return result;
}

QString XPath::string(const QString& expression, Node* context, const QString& logText)
{
    d_->context->node = context ? context : reinterpret_cast<Node*>(d_->context->doc);
    // For several matches, string() takes the first in document order. For none it gives an empty
    // string and lastSucceeded() is true, so only that flag separates no match from a faulty
    // expression.
    const QString wrapped = QStringLiteral("string(%1)").arg(expression);
    const QByteArray text = wrapped.toUtf8();
    xmlXPathObjectPtr value = xmlXPathEvalExpression(utf8(text), d_->context);
    lastSucceeded_ = value != nullptr;
    if (!value)
        qWarning().noquote() << (logText.isEmpty() ? QStringLiteral("XPath error:\n%1").arg(wrapped)
                                                   : QStringLiteral("XPath error (%1):\n%2").arg(logText, wrapped));
    QString result = value && value->type == XPATH_STRING ? fromXml(value->stringval) : QString();
    xmlXPathFreeObject(value);
    return result;
}

}  // namespace WebEditorXml
