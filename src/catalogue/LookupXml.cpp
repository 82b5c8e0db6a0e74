/*
 * Reads XML bytes into a libxml2 tree, strips what would get in the way of plain queries, and
 * evaluates XPath expressions on the result. A caller parses first, then builds an XPath on the
 * document and asks for raw results, elements or text. Nodes handed out are borrowed from the
 * document, so the DocPtr must outlive them and the XPath object. Strings are copied out of
 * libxml2's buffers and stay valid afterwards.
 */
#include "LookupXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <mutex>

namespace LookupXml {

namespace {

// Both parse() and the XPath constructor come through here, so either may be the first use of
// libxml2, on whichever thread.
void initializeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

QString fromXml(const xmlChar* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

Error parseError(qint64 code, const QString& reason)
{
    return Error::make(ErrorDomain, code, QStringLiteral("The data could not be read as XML."), reason);
}

// Entity references are left unexpanded by the parser; dropping them keeps
// XPath string values (which would expand them) bounded and local.
void dropEntityReferencesAndNamespaces(xmlNode* node)
{
    while (node) {
        // Read the sibling first, because the node may be freed below.
        xmlNode* next = node->next;
        if (node->type == XML_ENTITY_REF_NODE) {
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            node = next;
            continue;
        }
        if (node->type == XML_ELEMENT_NODE) {
            node->ns = nullptr;
            // An attribute's value is itself a list of child nodes and can hold entity references,
            // so it gets the same treatment as element content. Siblings are looped over and only
            // depth recurses, which the parser limits as long as XML_PARSE_HUGE is off.
            for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
                attribute->ns = nullptr;
                dropEntityReferencesAndNamespaces(attribute->children);
            }
        }
        dropEntityReferencesAndNamespaces(node->children);
        node = next;
    }
}

// Called only once no node refers to a namespace any longer.
void freeNamespaceDefinitions(xmlNode* node)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (node->nsDef) {
            xmlFreeNsList(node->nsDef);
            node->nsDef = nullptr;
        }
        freeNamespaceDefinitions(node->children);
    }
}

void dropDocumentType(xmlDoc* doc)
{
    // The list copies both pointers before the loop, so it does not matter that unlinking clears
    // the document's own field. Unlinking must come before freeing: the internal subset is also in
    // the document's child list, which later walks would otherwise follow into freed memory.
    for (xmlDtd* dtd : {doc->intSubset, doc->extSubset}) {
        if (!dtd)
            continue;
        xmlUnlinkNode(reinterpret_cast<xmlNode*>(dtd));
        xmlFreeDtd(dtd);
    }
    doc->intSubset = nullptr;
    doc->extSubset = nullptr;
}

void collectXPathError(void* userData, xmlError* error)
{
    // One failing expression can raise several errors; the first is kept, as it is nearest to the
    // cause.
    auto* message = static_cast<QString*>(userData);
    if (message && error && message->isEmpty())
        *message = fromXml(reinterpret_cast<const xmlChar*>(error->message)).trimmed();
}

// Installed as the error handler so that libxml2 prints nothing; the context still records its
// last error, which parse() reads.
void silence(void*, xmlError*) { }

}  // namespace

void DocDeleter::operator()(Doc* doc) const
{
    xmlFreeDoc(doc);
}

DocPtr parse(const QByteArray& data, Error* error, Leniency leniency)
{
    initializeOnce();
    if (error)
        *error = Error();
    if (data.isEmpty()) {
        if (error)
            *error = parseError(XML_ERR_DOCUMENT_EMPTY, QStringLiteral("The document is empty."));
        return nullptr;
    }
    // Checked before the size is narrowed to int for the parser: the limit of 33,554,432 bytes
    // fits, larger sizes might not.
    if (data.size() > MaximumDocumentSize) {
        if (error)
            *error = parseError(XML_ERR_INTERNAL_ERROR, QStringLiteral("The document is too large."));
        return nullptr;
    }

    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        if (error)
            *error = parseError(XML_ERR_NO_MEMORY, QStringLiteral("Out of memory."));
        return nullptr;
    }
    context->sax->serror = silence;
    // Never XML_PARSE_NOENT (entity substitution), XML_PARSE_DTDLOAD or
    // XML_PARSE_HUGE: replies come from the network.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
#if LIBXML_VERSION >= 21300
    options |= XML_PARSE_NO_XXE;
#endif
    if (leniency == Leniency::Recover)
        options |= XML_PARSE_RECOVER;
    xmlDoc* doc = xmlCtxtReadMemory(context, data.constData(), int(data.size()), nullptr, nullptr, options);
    // The flag and the last error belong to the parser context, so both are copied out before it
    // is freed.
    const bool wellFormed = context->wellFormed;
    QString reason;
    qint64 code = XML_ERR_DOCUMENT_EMPTY;
    // An error can be recorded although the document is kept, for instance in Recover mode. The
    // code and reason are therefore only reported further down, when there is no result.
    if (const xmlError* last = xmlCtxtGetLastError(context); last && last->code != XML_ERR_OK) {
        code = last->code;
        reason = QStringLiteral("line %1: %2")
                     .arg(last->line)
                     .arg(fromXml(reinterpret_cast<const xmlChar*>(last->message)).trimmed());
    }
    xmlFreeParserCtxt(context);

    DocPtr result(doc);
    // The parser may hand back a partial tree for damaged markup; Strict throws it away, Recover
    // keeps it.
    if (result && !wellFormed && leniency == Leniency::Strict)
        result.reset();
    if (result && !xmlDocGetRootElement(result.get())) {
        result.reset();
        if (reason.isEmpty())
            reason = QStringLiteral("The document has no root element.");
    }
    if (!result) {
        if (error)
            *error = parseError(code, reason.isEmpty() ? QStringLiteral("The document could not be parsed.") : reason);
        return nullptr;
    }
    // The order matters: the node walk clears every pointer to a namespace before the definitions
    // on the elements, and then the document's own list, are freed. With namespaces gone, "./ASIN"
    // matches an element that the reply declared in a default namespace.
    dropDocumentType(result.get());
    dropEntityReferencesAndNamespaces(result->children);
    freeNamespaceDefinitions(result->children);
    if (result->oldNs) {
        xmlFreeNsList(result->oldNs);
        result->oldNs = nullptr;
    }
    return result;
}

Node* rootElement(Doc* doc)
{
    return doc ? xmlDocGetRootElement(doc) : nullptr;
}

QString stringValue(const Node* node)
{
    if (!node)
        return {};
    // libxml2 allocates this buffer for the caller, so it is copied into a QString and then
    // released with xmlFree.
    xmlChar* content = xmlNodeGetContent(node);
    QString text = fromXml(content).trimmed();
    xmlFree(content);
    return text;
}

XPath::XPath(Doc* doc)
{
    initializeOnce();
    context_ = xmlXPathNewContext(doc);
}

XPath::~XPath()
{
    if (context_)
        xmlXPathFreeContext(context_);
}

XPath::Result XPath::evaluate(const char* expression, Node* contextNode, Error* error)
{
    Result result;
    if (error)
        *error = Error();
    if (!context_)
        return result;
    QString message;
    context_->error = collectXPathError;
    // The handler writes into this local string, so the pointer is cleared again right after the
    // evaluation and never outlives the call.
    context_->userData = &message;
    context_->node = contextNode ? contextNode : reinterpret_cast<xmlNode*>(context_->doc);
    xmlXPathObjectPtr object = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context_);
    context_->userData = nullptr;
    if (!object) {
        if (error)
            *error = Error::make(ErrorDomain, XML_XPATH_EXPR_ERROR,
                                 QStringLiteral("The XPath expression \"%1\" could not be evaluated.")
                                     .arg(QString::fromUtf8(expression)),
                                 message);
        return result;
    }
    switch (object->type) {
    case XPATH_NODESET:
        result.kind = Result::Kind::Nodes;
        if (object->nodesetval) {
            // Only the pointers are copied. Freeing the XPath object below releases the set but
            // leaves the elements with the document, and a later evaluation does not disturb this
            // result.
            for (int i = 0; i < object->nodesetval->nodeNr; ++i)
                result.nodes.append(object->nodesetval->nodeTab[i]);
        }
        break;
    case XPATH_STRING:
        result.kind = Result::Kind::String;
        result.string = fromXml(object->stringval);
        break;
    case XPATH_NUMBER:
        result.kind = Result::Kind::Number;
        result.number = object->floatval;
        break;
    case XPATH_BOOLEAN:
        result.kind = Result::Kind::Boolean;
        result.boolean = object->boolval != 0;
        break;
    default:
        break;
    }
    xmlXPathFreeObject(object);
    return result;
}

QList<Node*> XPath::nodes(const char* expression, Node* context)
{
    Result result = evaluate(expression, context);
    QList<Node*> elements;
    for (Node* node : std::as_const(result.nodes)) {
        // Attribute and text nodes selected by the expression are left out; use evaluate() or
        // string() to read those.
        if (node->type == XML_ELEMENT_NODE)
            elements.append(node);
    }
    return elements;
}

QString XPath::string(const char* expression, Node* context)
{
    const Result result = evaluate(expression, context);
    switch (result.kind) {
    case Result::Kind::Nodes:
        return result.nodes.isEmpty() ? QString() : stringValue(result.nodes.first());
    case Result::Kind::String:
        return result.string.trimmed();
    case Result::Kind::Number:
        return QString::number(result.number);
    case Result::Kind::Boolean:
        return result.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Result::Kind::Invalid:
        break;
    }
    return {};
}

}  // namespace LookupXml
