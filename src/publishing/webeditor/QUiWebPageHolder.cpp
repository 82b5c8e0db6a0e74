/*
 * Turns a copy of a theme's page into a page of the library, and builds the navigation bars and
 * the sharing block that go into such pages. The constructor writes the identifier into the copy;
 * setName(), setAsIndexPage() and appendNavigationToPageHolders() then edit that same document.
 * Repeated entries are made by copying a pattern, filling the placeholders in the copy and moving
 * its children into place, so the pattern stays unfilled for the next entry. Nodes returned by the
 * lookup methods belong to the holder's document.
 */
#include "QUiWebPageHolder.h"

#include "QUiWebDomain.h"
#include "QUiWebPageTemplate.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <libxml/tree.h>

using namespace WebEditorXml;

namespace {

const QString PermaLinkPrefix = QStringLiteral("perma://BLPageReference/");

// The "bl:number" of metadata entry `name`, made when missing.
Node* metadataNumber(Node* metadata, const QString& name)
{
    if (!metadata)
        return nullptr;
    Node* entry = elementForName(metadata, name);
    if (!entry)
        entry = appendElement(metadata, name);
    Node* number = elementForName(entry, QStringLiteral("bl:number"));
    // An existing number keeps its value; only a new one starts at 0. Callers then set the value
    // they need without caring whether the theme had the entry.
    if (!number && entry) {
        number = appendElement(entry, QStringLiteral("bl:number"));
        setAttribute(number, QStringLiteral("sfa:number"), QStringLiteral("0"));
        setAttribute(number, QStringLiteral("sfa:type"), QStringLiteral("c"));
    }
    return number;
}

void replaceValuesOf(XPath& xpath, Node* within, const QString& select, const QString& text, const QString& logText)
{
    // Last first: one inside another is replaced before the one that
    // holds it takes it along.
    const QList<Node*> values =
        xpath.nodes(QStringLiteral(".//bk:value-of[@bk:select='%1']").arg(select), within, logText);
    for (auto value = values.crbegin(); value != values.crend(); ++value) {
        Node* replacement = newText((*value)->doc, text);
        // The text goes in while the element is still there to give its position; once removed, it
        // could no longer say where the text belongs.
        moveInto(replacement, (*value)->parent, indexAmongSiblings(*value));
        remove(*value);
    }
}

void pointLinksAt(XPath& xpath, Node* within, const QString& uuid, const QString& logText)
{
    for (Node* field : xpath.nodes(QStringLiteral(".//sf:perma-link-field[@href='$link']"), within, logText))
        setAttribute(field, QStringLiteral("href"), PermaLinkPrefix + uuid);
}

// Moves the children of `from`, in order, into `parent` from `*index` on.
void moveChildren(Node* from, Node* parent, int* index)
{
    // Each move takes the child away from `from`, so its first child is the next one to move and
    // the loop ends when none is left. `*index` ends just past the last child moved.
    while (from->children) {
        Node* child = from->children;
        moveInto(child, parent, (*index)++);
    }
}

// Leaves `from` as it was, so that one separator can fill every gap of a list. Null stands for a
// pattern without a separator and adds nothing.
void insertCopiesOfChildren(const Node* from, Node* parent, int* index)
{
    if (!from)
        return;
    for (Node* child = from->children; child; child = child->next)
        moveInto(copyNode(child, parent->doc), parent, (*index)++);
}

// One entry of a repeated list (a shelf, a page): a copy of `pattern` with
// its links pointing at `uuid` and its `select` values reading `text`,
// put into `parent` from `*index` on, followed by the separator's
// children unless it is the last entry.
struct ListEntry {
    QString uuid, select, text, logText;
    bool last = false;
};

// `*index` carries the position from one entry to the next. With two children per entry and one in
// the separator, two entries from index 0 start at 0 and 3 and leave the index at 5.
void placeEntry(XPath& xpath, Node* pattern, const Node* separator, Node* parent, int* index, const ListEntry& entry)
{
    Node* copy = copyNode(pattern, pattern->doc);
    // Without an identifier the links keep their placeholder; this is the case of a shelf that has
    // no pages.
    if (!entry.uuid.isEmpty())
        pointLinksAt(xpath, copy, entry.uuid, entry.logText);
    replaceValuesOf(xpath, copy, entry.select, entry.text, entry.logText);
    moveChildren(copy, parent, index);
    // Only the children were wanted: the emptied wrapper was never part of the tree and has to be
    // freed here.
    remove(copy);
    if (!entry.last)
        insertCopiesOfChildren(separator, parent, index);
}

}  // namespace

QUiWebPageHolder::QUiWebPageHolder(const Doc* pageTemplateDocument, const QString& identifier)
    : uuid_(identifier.isEmpty() ? makePageIdentifier() : identifier), document_(copy(pageTemplateDocument))
{
    Node* page = iWebPageElement();
    if (!page)
        return;
    setAttribute(page, QStringLiteral("sfa:ID"), uuid_);
    // The identifier in the metadata is what finds the page again when the
    // library is published next, so a theme's page without that entry
    // gets one.
    Node* metadata = metadataElement();
    if (!metadata)
        metadata = appendElement(page, QStringLiteral("bl:metadata"));
    Node* uuid = elementAtPath(metadata, QStringLiteral("bl:MDUUID/bl:string"));
    // Built level by level, since the theme may lack the whole entry or only the string inside it.
    if (!uuid && metadata) {
        Node* entry = elementForName(metadata, QStringLiteral("bl:MDUUID"));
        if (!entry)
            entry = appendElement(metadata, QStringLiteral("bl:MDUUID"));
        uuid = entry ? appendElement(entry, QStringLiteral("bl:string")) : nullptr;
    }
    setAttribute(uuid, QStringLiteral("sfa:string"), uuid_);
    if (Node* number = metadataNumber(metadata, QStringLiteral("bl:BLMetadataNeedsPublishUpdate")))
        setAttribute(number, QStringLiteral("sfa:number"), QStringLiteral("2"));
}

QUiWebPageHolder::~QUiWebPageHolder() = default;

QString QUiWebPageHolder::makePageIdentifier()
{
    // mid(9) cuts the first eight digits and their dash, and the prefix, also nine characters,
    // takes their place. "01234567-89AB-..." becomes "514C6232-89AB-...", which keeps the usual
    // length and is what the library page queries look for.
    return QUiWebDomain::QUiWebUUIDPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().mid(9);
}

Node* QUiWebPageHolder::iWebPageElement() const
{
    return elementForName(rootElement(document_.get()), QStringLiteral("bl:site-page"));
}

Node* QUiWebPageHolder::metadataElement() const
{
    return elementForName(iWebPageElement(), QStringLiteral("bl:metadata"));
}

Node* QUiWebPageHolder::mainLayer() const
{
    return elementAtPath(iWebPageElement(), QStringLiteral("bl:drawables/bl:main-layer"));
}

QString QUiWebPageHolder::name() const
{
    return attributeValue(iWebPageElement(), QStringLiteral("sf:name"));
}

void QUiWebPageHolder::setName(const QString& name)
{
    setAttribute(iWebPageElement(), QStringLiteral("sf:name"), name);
    Node* metadata = metadataElement();
    Node* component = elementForName(metadata, QStringLiteral("bl:MDPublishedPathComponent"));
    if (!component && metadata)
        component = appendElement(metadata, QStringLiteral("bl:MDPublishedPathComponent"));
    QString published = name;
    // Spaces and tabs are replaced one for one in the published file name only: "My Books" stays
    // the page's name and is published as "My-Books.html".
    published.replace(QRegularExpression(QStringLiteral("[ \t]")), QStringLiteral("-"));
    setStringValue(component, published + QStringLiteral(".html"));
}

// A short form of the page, without its drawables. The element returned is not linked into the
// tree, so the caller has to put it somewhere or free it.
Node* QUiWebPageHolder::indexPageElement() const
{
    Node* page = iWebPageElement();
    // A copy of the element and its attributes, then of its metadata.
    Node* entry = xmlDocCopyNode(page, document_.get(), 2);
    if (Node* metadata = metadataElement())
        moveInto(copyNode(metadata, document_.get()), entry);
    return entry;
}

// The active entry is made when the theme lacks it, and so is the footer layer if the page has
// drawables; the navigator's number and the bar's style are changed only where they exist. A null
// `sharing` leaves the footer alone.
void QUiWebPageHolder::setAsIndexPage(const Node* sharing)
{
    setName(QUiWebDomain::QUiWebIndexPageName);
    Node* metadata = metadataElement();
    if (Node* active = metadataNumber(metadata, QStringLiteral("bl:MDActive")))
        setAttribute(active, QStringLiteral("sfa:number"), QStringLiteral("1"));
    Node* navigator = QUiWebPageTemplate::navigatorElementFromPageElement(iWebPageElement());
    if (Node* number = elementForName(navigator, QStringLiteral("bl:number")))
        setAttribute(number, QStringLiteral("sfa:number"), QStringLiteral("1"));
    if (Node* style = QUiWebPageTemplate::navigationBarStyle(iWebPageElement()))
        setAttribute(style, QStringLiteral("bl:pageStyle-visible"), QStringLiteral("true"));
    if (!sharing)
        return;
    Node* drawables = elementForName(iWebPageElement(), QStringLiteral("bl:drawables"));
    Node* footer = elementForName(drawables, QStringLiteral("bl:footer-layer"));
    if (!footer && drawables)
        footer = appendElement(drawables, QStringLiteral("bl:footer-layer"));
    // A copy goes in, so the caller's block stays in its own document.
    if (footer)
        moveInto(copyNode(sharing, sharing->doc), footer);
}

// The element returned lies inside the document that `*holder` now owns, so the holder must be
// kept for as long as the element is used. Null when the resource cannot be read or parsed, or
// when its root has no child element.
Node* sharingBlock(DocPtr* holder, const Doc* reference, const QString& googlePhrase, const QString& controlFileName,
                   const QString& sharingFileName)
{
    QFile file(QStringLiteral(":/webeditor/sharing.xml"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("The sharing block of the index page cannot be read");
        return nullptr;
    }
    QByteArray text = file.readAll();
    Error error;
    *holder = parse(text, &error, Whitespace::Drop);
    if (!*holder)
        return nullptr;
    unifyNamespaces(holder->get(), reference);
    Node* root = rootElement(holder->get());
    XPath xpath(holder->get());
    replaceValuesOf(xpath, root, QStringLiteral("googlePhrase"), googlePhrase, {});
    replaceValuesOf(xpath, root, QStringLiteral("controlFileName"), controlFileName, {});
    replaceValuesOf(xpath, root, QStringLiteral("sharingFileName"), sharingFileName, {});
    // An element cannot stand inside an attribute, so the links carry the file names as "$" words,
    // replaced here as plain text after the bk:value-of elements are done.
    for (Node* field : xpath.nodes(QStringLiteral(".//sf:perma-link-field"), root)) {
        QString href = attributeValue(field, QStringLiteral("href"));
        href.replace(QStringLiteral("$controlFileName"), controlFileName);
        href.replace(QStringLiteral("$sharingFileName"), sharingFileName);
        setAttribute(field, QStringLiteral("href"), href);
    }
    const QList<Node*> blocks = childElements(root);
    return blocks.isEmpty() ? nullptr : blocks.last();
}

// The shift and the list of shelves are written into the template's own navigation element; what
// differs between shelves is filled in on a copy of it, so all bars share one list. The two lists
// run in parallel by index, and a shelf beyond the end of `pagesByShelf` counts as having no
// pages.
void appendNavigationToPageHolders(const QList<QList<QUiWebPageHolder*>>& pagesByShelf, const QStringList& shelfNames,
                                   QUiWebPageTemplate& pageTemplate)
{
    Node* navigation = pageTemplate.navigationTemplateElement();
    if (!navigation || shelfNames.isEmpty())
        return;
    Doc* doc = navigation->doc;
    XPath xpath(doc);

    // 1. Down by the room the page's top takes.
    const int shift = int(pageTemplate.paddingUpperRight().height())
        - int(attributeValue(navigation, QStringLiteral("bk:height")).toDouble());
    // With 120 of room at the top and a bar 40 high the shift is 80. A position of 12.7 becomes
    // 92, as its fraction is cut off before the shift is added.
    for (Node* y : xpath.nodes(QStringLiteral(".//sf:geometry/sf:position/@sfa:y"), navigation,
                               QStringLiteral("parsing template; finding y attributes")))
        setStringValue(y, QString::number(int(stringValue(y).toDouble()) + shift));

    // 2 and 3. The list of shelves.
    const QList<Node*> eachShelf = xpath.nodes(QStringLiteral(".//bk:each-shelf"), navigation,
                                               QStringLiteral("parsing template; finding each-shelf"));
    if (!eachShelf.isEmpty()) {
        Node* shelf = eachShelf.last();
        Node* parent = shelf->parent;
        // Read before the pattern is detached, so that the entries take the place where it stood.
        int index = indexAmongSiblings(shelf);
        Node* separator = elementForName(shelf, QStringLiteral("bk:separator"));
        // The separator sits inside the pattern and must come out first, or every copy of the
        // pattern, the last one included, would bring it along.
        detach(separator);
        detach(shelf);
        for (qsizetype k = 0; k < shelfNames.size(); ++k) {
            // A shelf's links lead to its first page.
            const QList<QUiWebPageHolder*>& pages = pagesByShelf.value(k);
            placeEntry(xpath, shelf, separator, parent, &index,
                       {pages.isEmpty() ? QString() : pages.first()->uuidString(), QStringLiteral("shelfName"),
                        shelfNames[k], QStringLiteral("parsing template; finding shelf links"),
                        k + 1 == shelfNames.size()});
        }
        // Both are detached by now, so freeing the document would not free them.
        remove(separator);
        remove(shelf);
    }

    // 4. Each shelf's own bar, copied onto its pages.
    for (qsizetype k = 0; k < shelfNames.size(); ++k) {
        const QList<QUiWebPageHolder*>& pages = pagesByShelf.value(k);
        Node* bar = copyNode(navigation, doc);
        const QList<Node*> current = xpath.nodes(QStringLiteral(".//bk:current-shelf"), bar,
                                                 QStringLiteral("parsing template; finding current-shelf"));
        if (!current.isEmpty()) {
            Node* here = current.last();
            // Done before the page pattern inside is copied, so that a shelf name within it is
            // filled in for every page entry too.
            replaceValuesOf(xpath, here, QStringLiteral("shelfName"), shelfNames[k],
                            QStringLiteral("parsing template; finding shelf name insertion points"));
            if (Node* eachPage = elementForName(here, QStringLiteral("bk:each-page"))) {
                Node* parent = eachPage->parent;
                int index = indexAmongSiblings(eachPage);
                Node* separator = elementForName(eachPage, QStringLiteral("bk:separator"));
                detach(separator);
                detach(eachPage);
                // A single page needs no page numbers, but the pattern is still taken out of the
                // bar. Three pages give 1, 2 and 3, with the separator after 1 and after 2.
                if (pages.size() > 1) {
                    for (qsizetype n = 0; n < pages.size(); ++n)
                        placeEntry(xpath, eachPage, separator, parent, &index,
                                   {pages[n]->uuidString(), QStringLiteral("pageNumber"), QString::number(n + 1),
                                    QStringLiteral("parsing template; finding page links"), n + 1 == pages.size()});
                }
                remove(separator);
                remove(eachPage);
            }
            // Unwrap the current shelf's element.
            int at = indexAmongSiblings(here);
            // The children go in at the wrapper's own position and push it along, so they keep
            // their order and the wrapper is empty when removed.
            moveChildren(here, here->parent, &at);
            remove(here);
        }
        // A node has only one parent, so each page gets its own copies. The bar's child elements
        // go into the layer without the bar around them, and a page without a main layer gets
        // none.
        for (QUiWebPageHolder* page : pages) {
            Node* layer = page->mainLayer();
            if (!layer)
                continue;
            for (Node* child : childElements(bar))
                moveInto(copyNode(child, doc), layer);
        }
        remove(bar);
    }
}
