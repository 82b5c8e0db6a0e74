#pragma once

#include "Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

struct _xmlDoc;
struct _xmlNode;
struct _xmlXPathContext;
struct _xmlXPathObject;

// libxml2 for the XML the network hands us (catalogue replies, exchange
// rates): parsed without network access and without entity expansion, with
// a size limit, namespaces removed so that plain XPath 1.0 names match.
namespace LookupXml {

using Doc = _xmlDoc;
using Node = _xmlNode;

struct DocDeleter {
    void operator()(Doc* doc) const;
};
using DocPtr = std::unique_ptr<Doc, DocDeleter>;

// Larger replies are refused without being parsed.
constexpr qint64 MaximumDocumentSize = 32LL * 1024 * 1024;

// The domain of parse failures; the code is libxml2's error number.
inline const QString ErrorDomain = QStringLiteral("XMLParserErrorDomain");

enum class Leniency {
    Strict,  // any well-formedness error fails
    Recover,  // keep what can be read of damaged markup
};

// Parses `data` as a document. Entity references are never replaced or
// followed, and the document type is dropped, so a reply can neither read
// local files nor grow by nested entities. nullptr with `error` set when
// the data is empty, too large or not well formed (in Strict mode), or
// has no root element.
DocPtr parse(const QByteArray& data, Error* error = nullptr, Leniency leniency = Leniency::Strict);

// The root element of `doc`.
Node* rootElement(Doc* doc);

// The text of `node` and its descendants, white space trimmed at both ends.
QString stringValue(const Node* node);

// Evaluates XPath 1.0 expressions against one document, relative to a
// context node. Not shareable between threads.
class XPath {
public:
    explicit XPath(Doc* doc);
    ~XPath();
    XPath(const XPath&) = delete;
    XPath& operator=(const XPath&) = delete;

    struct Result {
        enum class Kind { Invalid, Nodes, String, Number, Boolean };
        Kind kind = Kind::Invalid;
        QList<Node*> nodes;
        QString string;
        double number = 0;
        bool boolean = false;
    };

    // The value of `expression` with `context` as the context node (the
    // document when null). Kind::Invalid when the expression does not
    // compile or fails to evaluate; `error` says why.
    Result evaluate(const char* expression, Node* context = nullptr, Error* error = nullptr);

    // The element nodes the expression selects (none on any failure).
    QList<Node*> nodes(const char* expression, Node* context = nullptr);
    // string(expression): the string value of the first node selected, or
    // of a string, number or boolean result; trimmed.
    QString string(const char* expression, Node* context = nullptr);

private:
    _xmlXPathContext* context_ = nullptr;
};

}  // namespace LookupXml
