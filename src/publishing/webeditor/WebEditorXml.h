#pragma once

#include "Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

struct _xmlDoc;
struct _xmlNode;
struct _xmlAttr;

// The editor's documents through libxml2, namespace-aware. Names are
// written as the documents write them ("bl:site-page"): a prefix means the
// namespace the document's root binds to it, so the URIs come from each
// document and are never assumed. Parsing never reaches the network and
// never expands entities.
namespace WebEditorXml {

using Doc = _xmlDoc;
using Node = _xmlNode;

struct DocDeleter {
    void operator()(Doc* doc) const;
};
using DocPtr = std::unique_ptr<Doc, DocDeleter>;

// Larger documents are refused without being parsed.
constexpr qint64 MaximumDocumentSize = 256LL * 1024 * 1024;

enum class Whitespace {
    Keep,  // as the editor wrote it
    Drop,  // blank text between elements dropped, so pretty printing indents anew
};

// The document in `data`; null with `error` set when the data is empty,
// too large or not well formed, or has no root element.
DocPtr parse(const QByteArray& data, Error* error, Whitespace whitespace = Whitespace::Keep);
DocPtr copy(const Doc* doc);
Node* rootElement(const Doc* doc);

// "prefix:local" of an element or attribute (just "local" without one).
QString qualifiedName(const Node* node);
bool isElement(const Node* node);
// The element's child elements, in order.
QList<Node*> childElements(const Node* node);
// The last child element of that name; null for none or a non-element.
Node* elementForName(const Node* node, const QString& name);
// The first child element of `node` along `path` ("bl:metadata/bl:MDUUID"),
// each step the last child of that name; null when a step is missing.
Node* elementAtPath(const Node* node, const QString& path);
// The attribute of that exact name; when none and the name has a ":" that
// is not its last character, the one named by the part after it.
_xmlAttr* attributeForQName(const Node* node, const QString& name);
QString attributeValue(const Node* node, const QString& name);
bool hasAttribute(const Node* node, const QString& name);
// Sets (or adds) the attribute; its prefix must be bound where the element
// stands. False when it is not.
bool setAttribute(Node* node, const QString& name, const QString& value);

// The text of the node and its descendants.
QString stringValue(const Node* node);
// Replaces the children of an element by one text node.
void setStringValue(Node* node, const QString& text);

// A new element named `name` (its prefix bound in `parent`'s scope),
// appended to `parent`.
Node* appendElement(Node* parent, const QString& name);
// Unlinks `node` from its document's tree (still owned by the document).
void detach(Node* node);
// Unlinks and frees.
void remove(Node* node);
// A deep copy of `node` made for `doc`, not yet in a tree.
Node* copyNode(const Node* node, Doc* doc);
// Inserts `child` into `parent` at `index` among its children (all
// kinds of child count), appending past the end.
void insertChild(Node* parent, Node* child, int index);
int indexAmongSiblings(const Node* node);
void appendChild(Node* parent, Node* child);

// Moves `node` (of any document, in a tree or not) to `parent` at
// `index` (appended when negative or past the end); a node of another
// document is adopted, its names bound to the namespaces in scope at
// `parent` with the same URIs.
void moveInto(Node* node, Node* parent, int index = -1);

// The prefixes the root declares, with their URIs, in order.
struct Namespace {
    QString prefix, uri;
    bool operator==(const Namespace&) const = default;
};
QList<Namespace> rootNamespaces(const Doc* doc);
// Gives every prefix the root of `doc` shares with `reference` the URI the
// reference binds it to, so nodes moved between the two keep their names.
void unifyNamespaces(Doc* doc, const Doc* reference);
// Declares on `element` each namespace it does not declare itself.
void declareNamespaces(Node* element, const QList<Namespace>& namespaces);
// Renames an element ("bl:child-document"); its prefix must be in scope.
bool renameElement(Node* element, const QString& name);
// A new text node of `doc`, not in a tree.
Node* newText(Doc* doc, const QString& text);

// The document's text, indented, in UTF-8.
QByteArray serialize(const Doc* doc);
// The text of one node with its descendants.
QByteArray serializeNode(const Node* node);

// Writes `data` to a temporary file beside `path` and renames it into
// place, so a reader sees the old file or the new one, never a part.
bool writeFileAtomically(const QString& path, const QByteArray& data, Error* error);

// XPath 1.0 on one document, with every prefix the roots of `doc` (and of
// `extra`, when given) declare bound to its URI. Evaluation errors are
// logged with `logText` and give an empty result.
class XPath {
public:
    explicit XPath(Doc* doc, const Doc* extra = nullptr);
    ~XPath();
    XPath(const XPath&) = delete;
    XPath& operator=(const XPath&) = delete;

    // The nodes (elements, attributes, text) the expression selects, in
    // document order.
    QList<Node*> nodes(const QString& expression, Node* context = nullptr, const QString& logText = {});
    // string(expression) relative to `context`.
    QString string(const QString& expression, Node* context = nullptr, const QString& logText = {});
    // False when the expression did not compile or evaluate.
    bool lastSucceeded() const { return lastSucceeded_; }

private:
    struct Private;
    std::unique_ptr<Private> d_;
    bool lastSucceeded_ = true;
};

}  // namespace WebEditorXml
