/*
 * Merges a theme's blank page and a library template into the parts a publish run copies from.
 * make() takes both documents and hands them to build(), whose numbered steps edit them in place:
 * the blank page becomes the page to copy, while the library template gives up its styles, grid
 * numbers and item. The order matters, since later steps use what earlier ones added or changed,
 * such as the main layer, the unified namespaces and the tokens in the item's IDs. The item leaves
 * as text, whereas the navigation bar and the magic drawable stay nodes whose documents this
 * object keeps alive.
 */
#include "QUiWebPageTemplate.h"

#include "LocalizedStrings.h"
#include "QUiWebDomain.h"

#include <QFile>

#include <algorithm>

#include <libxml/tree.h>

#include <cmath>

using namespace WebEditorXml;

namespace {

// Case and surrounding blanks do not count: " Yes " is true. Other texts, "on" and the empty text
// among them, are false, so the hide options in build() need an explicit yes.
bool booleanText(const QString& text)
{
    const QString value = text.trimmed().toLower();
    return value == QStringLiteral("true") || value == QStringLiteral("yes") || value == QStringLiteral("1");
}

// Goes through a double so that a fraction is cut off instead of spoiling the number: "12.7" gives
// 12 and "-3.9" gives -3. Text that is not a number, such as "12px" or an empty value, gives 0.
int integerAttribute(const Node* node, const QString& name)
{
    return int(attributeValue(node, name).trimmed().toDouble());
}

// "/name[n]" steps from `top` down to `node`, n counting the same-named
// elements among the siblings from 1.
QString pathFrom(const Node* top, const Node* node)
{
    // Built from the bottom up, hence the prepend. A cover in the second sf:group of the item
    // gives "bk:item[1]/sf:group[2]/bk:cover[1]". The publish run reads these steps back in
    // elementAtCoverPath(), so the form of a step must change in both places together.
    QStringList steps;
    for (const Node* walk = node; walk && walk != top->parent; walk = walk->parent) {
        int n = 1;
        const QString name = qualifiedName(walk);
        // Counts just the siblings before the node that have its qualified name; an sf:image
        // standing between two groups does not change the number of the second group.
        for (const Node* before = walk->prev; before; before = before->prev) {
            if (isElement(before) && qualifiedName(before) == name)
                ++n;
        }
        steps.prepend(QStringLiteral("%1[%2]").arg(name).arg(n));
        if (walk == top)
            break;
    }
    return steps.join(QLatin1Char('/'));
}

}  // namespace

QUiWebPageTemplate::~QUiWebPageTemplate()
{
    // build() took the drawable out of its tree, so freeing magicDocument_ would not free it. It
    // goes here, in the destructor's body, because the members are destroyed afterwards and its
    // document must still be alive while the node is freed.
    remove(magic_);
}

std::unique_ptr<QUiWebPageTemplate> QUiWebPageTemplate::make(DocPtr blankPage, DocPtr libraryTemplate, Error* error,
                                                             const QByteArray& magic)
{
    if (!blankPage || !libraryTemplate) {
        if (error)
            *error = Error::make(QUiWebDomain::ErrorDomain, 0, QULocalizedString("The iWeb page template could not be made."),
                                 QULocalizedString("The theme's blank page or the library template is missing."));
        return nullptr;
    }
    // The constructor is private, which std::make_unique cannot reach. From here the object owns
    // both documents, so a build() that fails releases them with it.
    std::unique_ptr<QUiWebPageTemplate> made(new QUiWebPageTemplate);
    made->page_ = std::move(blankPage);
    made->library_ = std::move(libraryTemplate);
    if (!made->build(magic, error))
        return nullptr;
    return made;
}

DocPtr QUiWebPageTemplate::blankPageFromData(const QByteArray& data, const QString& themeName, Error* error)
{
    DocPtr blank = parse(data, error, Whitespace::Drop);
    if (!blank)
        return blank;
    // A document without a site page gets through here without the metadata below; build() is what
    // refuses it, with an error of its own.
    Node* page = elementForName(rootElement(blank.get()), QStringLiteral("bl:site-page"));
    Node* metadata = elementForName(page, QStringLiteral("bl:metadata"));
    if (!metadata && page)
        metadata = appendElement(page, QStringLiteral("bl:metadata"));
    if (metadata) {
        Node* theme = appendElement(metadata, QStringLiteral("bl:MDTemplateThemeName"));
        if (theme)
            setAttribute(appendElement(theme, QStringLiteral("bl:string")), QStringLiteral("sfa:string"), themeName);
        if (Node* separate = appendElement(metadata, QStringLiteral("bl:MDAchivedToSeparateFile"))) {
            Node* one = appendElement(separate, QStringLiteral("bl:number"));
            setAttribute(one, QStringLiteral("sfa:number"), QStringLiteral("1"));
            setAttribute(one, QStringLiteral("sfa:type"), QStringLiteral("c"));
        }
    }
    return blank;
}

double QUiWebPageTemplate::pageTopBelowTitle(Node* titleText)
{
    if (!titleText)
        return std::nan("");
    // Only the nearest drawable: taken together, the sizes of drawables
    // that nest would not be one number at all.
    XPath xpath(titleText->doc);
    // XPath's number() of an absent attribute is NaN, and a sum with NaN is NaN, so a drawable
    // lacking either value ends up as NaN. With a position of 40 and a height of 60 the result is
    // 100.
    const QString top =
        xpath.string(QStringLiteral("number(ancestor::sf:drawable-shape[1]/sf:geometry/sf:size/@sfa:h) + "
                                    "number(ancestor::sf:drawable-shape[1]/sf:geometry/sf:position/@sfa:y)"),
                     titleText, QStringLiteral("Calculating page top"));
    bool ok = false;
    const double value = top.toDouble(&ok);
    return ok ? value : std::nan("");
}

QString QUiWebPageTemplate::bodyMinimumWidth(Node* drawables)
{
    if (!drawables)
        return {};
    XPath xpath(drawables->doc);
    // The stylesheet is a sibling of the drawables element, so the path climbs to the page element
    // first.
    return xpath.string(QStringLiteral("../sf:stylesheet/sf:styles/sf:page-style/sf:property-map/"
                                       "sf:body-region-minimum-width/sf:number/@sfa:number"),
                        drawables, QStringLiteral("Getting body minimum width"));
}

Node* QUiWebPageTemplate::pageTemplateElement() const
{
    return elementForName(rootElement(page_.get()), QStringLiteral("bl:site-page"));
}

Node* QUiWebPageTemplate::navigationBarStyle(Node* page)
{
    return elementAtPath(page,
                         QStringLiteral("sf:stylesheet/sf:styles/sf:page-style/sf:property-map/"
                                        "sf:generic-navigation-bar-attributes/sf:drawable-attributes/"
                                        "bl:taggeddrawable-attributes"));
}

Node* QUiWebPageTemplate::navigatorElementFromPageElement(Node* page)
{
    Node* metadata = elementForName(page, QStringLiteral("bl:metadata"));
    if (!metadata)
        return nullptr;
    // An existing element is returned as it stands, even when it holds no bl:number; a caller that
    // wants to change the number has to check for it, as build() does.
    if (Node* existing = elementForName(metadata, QStringLiteral("bl:BLMetadataIsInNavigator")))
        return existing;
    Node* made = appendElement(metadata, QStringLiteral("bl:BLMetadataIsInNavigator"));
    Node* number = made ? appendElement(made, QStringLiteral("bl:number")) : nullptr;
    if (number) {
        setAttribute(number, QStringLiteral("sfa:number"), QStringLiteral("1"));
        setAttribute(number, QStringLiteral("sfa:type"), QStringLiteral("c"));
    }
    return made;
}

void QUiWebPageTemplate::appendMainLayerToDrawablesElement(Node* drawables)
{
    // Made at the end, where its names are in scope, then moved into place.
    Node* layer = appendElement(drawables, QStringLiteral("bl:main-layer"));
    if (!layer)
        return;
    setAttribute(layer, QStringLiteral("bl:size-height"), QStringLiteral("0"));
    Node* navigation = elementForName(drawables, QStringLiteral("bl:navigation-layer"));
    // The main layer starts where its reference layer ends. The navigation layer is preferred to
    // the header layer, and an origin of 20 with a height of 80 puts the main layer at 100.
    Node* reference = navigation ? navigation : elementForName(drawables, QStringLiteral("bl:header-layer"));
    int position = 0;  // among the child elements
    if (reference) {
        setAttribute(layer, QStringLiteral("bl:origin-x"), attributeValue(reference, QStringLiteral("bl:origin-x")));
        setAttribute(layer, QStringLiteral("bl:size-width"), attributeValue(reference, QStringLiteral("bl:size-width")));
        setAttribute(layer, QStringLiteral("bl:origin-y"),
                     QString::number(integerAttribute(reference, QStringLiteral("bl:origin-y"))
                                     + integerAttribute(reference, QStringLiteral("bl:size-height"))));
        // With a navigation layer the new layer becomes the second child element, otherwise the
        // first.
        position = reference == navigation ? 1 : 0;
    } else {
        setAttribute(layer, QStringLiteral("bl:origin-x"), QStringLiteral("0"));
        setAttribute(layer, QStringLiteral("bl:origin-y"), QStringLiteral("0"));
        const QString width = bodyMinimumWidth(drawables);
        setAttribute(layer, QStringLiteral("bl:size-width"), width.isEmpty() ? QStringLiteral("0") : width);
    }
    // The list holds elements only, while the move needs a place among the siblings, so the index
    // is looked up from the element now at that position. The new layer is in the list too; when
    // it already stands there, nothing moves.
    const QList<Node*> children = childElements(drawables);
    if (position < children.size() && children[position] != layer)
        moveInto(layer, drawables, indexAmongSiblings(children[position]));
}

bool QUiWebPageTemplate::build(const QByteArray& magicData, Error* error)
{
    Doc* page = page_.get();
    Doc* library = library_.get();
    Node* root = rootElement(page);
    Node* libraryRoot = rootElement(library);
    // The page's names are read and written through the prefixes its root
    // declares: without them a page would be made that the editor, and the
    // next publish, could not recognise.
    for (const QString& prefix : {QStringLiteral("bl"), QStringLiteral("sf"), QStringLiteral("sfa")}) {
        const QList<Namespace> declared = rootNamespaces(page);
        if (std::none_of(declared.begin(), declared.end(), [&](const Namespace& ns) { return ns.prefix == prefix; })) {
            if (error)
                *error = Error::make(
                    QUiWebDomain::ErrorDomain, 0, QULocalizedString("The iWeb page template could not be made."),
                    LocalizedStrings::stringWithFormat(
                        QULocalizedString("The theme's blank page does not declare the \"%@\" names it needs."),
                        {prefix}));
            return false;
        }
    }
    // The library template's names of the editor's vocabulary mean what
    // the blank page's mean, whatever URIs the template was written with.
    unifyNamespaces(library, page);

    // 1. The blank page becomes a page document of its own.
    renameElement(root, QStringLiteral("bl:child-document"));
    setAttribute(root, QStringLiteral("bl:version"), QStringLiteral("72007061400"));
    remove(elementForName(root, QStringLiteral("bl:theme")));
    {
        // Last first: a colour inside another goes before the one that
        // holds it, and never after it went with it.
        XPath xpath(page);
        const QList<Node*> colors = xpath.nodes(QStringLiteral("//sfa:custom-space-color"));
        for (auto color = colors.crbegin(); color != colors.crend(); ++color)
            remove(*color);
    }
    Node* pageElement = pageTemplateElement();
    if (!pageElement) {
        if (error)
            *error = Error::make(QUiWebDomain::ErrorDomain, 0, QULocalizedString("The iWeb page template could not be made."),
                                 QULocalizedString("The theme's blank page has no page."));
        return false;
    }

    // 2. The namespaces of both, the blank page's first.
    namespaces_ = rootNamespaces(page);
    // A prefix both documents declare keeps the blank page's entry, as it was put in first. Step
    // 13 declares this list on the item.
    for (const Namespace& ns : rootNamespaces(library)) {
        if (std::none_of(namespaces_.begin(), namespaces_.end(),
                         [&](const Namespace& have) { return have.prefix == ns.prefix; }))
            namespaces_.append(ns);
    }

    // 3. A main layer to put the items in.
    Node* drawables = elementForName(pageElement, QStringLiteral("bl:drawables"));
    if (!drawables)
        drawables = appendElement(pageElement, QStringLiteral("bl:drawables"));
    if (!elementForName(drawables, QStringLiteral("bl:main-layer")))
        appendMainLayerToDrawablesElement(drawables);

    // 4. IDs of the item, and the references to them, made unique per item.
    {
        XPath xpath(library);
        const QList<Node*> references = xpath.nodes(QStringLiteral("//@sfa:IDREF | //@sf:style"), libraryRoot,
                                                    QStringLiteral("Finding page template IDREFs"));
        const QList<Node*> ids =
            xpath.nodes(QStringLiteral("./bk:item//@sfa:ID"), libraryRoot, QStringLiteral("Finding item template IDs"));
        // An ID "shape-1" and the references to it become "shape-1" plus the token, which the run
        // later replaces by the medium's uuid. This has to come before step 5 moves the styles
        // away and before step 13 turns the item into text, or the two sides would no longer
        // match.
        for (Node* id : ids) {
            const QString value = stringValue(id);
            for (Node* reference : references) {
                // References are searched in the whole library template, so styles outside the
                // item that point into it follow as well. The ID itself is changed after its
                // references, since they are compared with its old value.
                if (reference != id && stringValue(reference) == value)
                    setStringValue(reference, value + QUiWebUUIDReplacementToken);
            }
            setStringValue(id, value + QUiWebUUIDReplacementToken);
        }
    }

    // 5. The template's styles join the page's.
    Node* stylesheet = elementForName(pageElement, QStringLiteral("sf:stylesheet"));
    Node* anonStyles = elementForName(stylesheet, QStringLiteral("sf:anon-styles"));
    if (Node* styles = elementForName(libraryRoot, QStringLiteral("bk:styles"))) {
        // childElements() gives a list of its own, so moving a style out does not disturb the
        // loop.
        for (Node* style : childElements(styles)) {
            if (anonStyles)
                moveInto(style, anonStyles);
        }
    }

    // 6. The grid.
    Node* grid = elementForName(libraryRoot, QStringLiteral("bk:page"));
    numberOfColumns_ = integerAttribute(grid, QStringLiteral("bk:columns"));
    // The run divides by the number of columns when it places items, so it must be at least 1.
    if (numberOfColumns_ <= 0)
        numberOfColumns_ = 1;
    // Zero rows is allowed and has a meaning: the run then puts a whole shelf on one page.
    mediaPerColumn_ = std::max(0, integerAttribute(grid, QStringLiteral("bk:rows")));
    // Each padding packs two edges into a size. Lower left holds left as width and bottom as
    // height; upper right holds right as width and top as height. Steps 7 and 10 enlarge the top
    // one further.
    paddingLowerLeft_ = QSizeF(integerAttribute(grid, QStringLiteral("bk:padding-left")),
                               integerAttribute(grid, QStringLiteral("bk:padding-bottom")));
    paddingUpperRight_ = QSizeF(integerAttribute(grid, QStringLiteral("bk:padding-right")),
                                integerAttribute(grid, QStringLiteral("bk:padding-top")));

    // 7. The page's title reads "Library".
    {
        XPath xpath(page, library);
        const QList<Node*> headers = xpath.nodes(QStringLiteral("./bl:header-layer//sf:ghost-text"), drawables,
                                                 QStringLiteral("Finding title element"));
        const QList<Node*> mains = xpath.nodes(QStringLiteral("./bl:main-layer//sf:ghost-text"), drawables,
                                               QStringLiteral("Finding title element"));
        // When several ghost texts match, the last one counts as the title. A title in the header
        // layer wins, and the one in the main layer is then emptied so the page does not show two.
        Node* header = headers.isEmpty() ? nullptr : headers.last();
        Node* main = mains.isEmpty() ? nullptr : mains.last();
        if (header) {
            setStringValue(header->parent, QStringLiteral("Library"));
            if (main)
                setStringValue(main->parent, QString());
        } else if (main) {
            // Measured while the ghost text is still in its place, because the new text is set on
            // the element that holds it.
            const double pageTop = pageTopBelowTitle(main);
            // With the title on the main layer the items must start below it: a top padding of 20
            // and a title ending at 100 give 120. NaN fails both comparisons, so a title without a
            // usable drawable leaves the padding alone, as does a value outside the range.
            if (pageTop > 1.0 && pageTop < 500.0)
                paddingUpperRight_.setHeight(paddingUpperRight_.height() + pageTop);
            setStringValue(main->parent, QStringLiteral("Library"));
        }
    }

    // 8. The width items are laid out in.
    Node* mainLayer = elementForName(drawables, QStringLiteral("bl:main-layer"));
    // Read from the layer, whether the theme had one or step 3 made it; the run splits this width
    // into columns.
    pageWidth_ = integerAttribute(mainLayer, QStringLiteral("bl:size-width"));

    // 9. What a page of the blank page holds goes on the main layer.
    if (Node* blankGrid = elementForName(pageElement, QStringLiteral("bk:page"))) {
        // This bk:page sits in the blank page and is not the grid of step 6. Its children are
        // moved out before it is removed, since they would go with it.
        for (Node* child : childElements(blankGrid))
            moveInto(child, mainLayer);
        remove(blankGrid);
    }

    // 10. The navigation bar's template and the room it takes.
    navigation_ = elementForName(libraryRoot, QStringLiteral("bk:navigation"));
    if (navigation_) {
        // Items start below the bar, so its height joins the top padding: 120 and a bar of 30 give
        // 150. The padding must not be read as final before this step.
        paddingUpperRight_.setHeight(paddingUpperRight_.height()
                                     + integerAttribute(navigation_, QStringLiteral("bk:height")));
        if (booleanText(attributeValue(navigation_, QStringLiteral("bk:hide-navbar")))) {
            if (Node* style = navigationBarStyle(pageElement))
                setAttribute(style, QStringLiteral("bl:pageStyle-visible"), QStringLiteral("false"));
        }
        if (booleanText(attributeValue(navigation_, QStringLiteral("bk:hide-from-navbar")))) {
            Node* navigator = navigatorElementFromPageElement(pageElement);
            if (Node* number = elementForName(navigator, QStringLiteral("bl:number")))
                setAttribute(number, QStringLiteral("sfa:number"), QStringLiteral("0"));
        }
    }

    // 11. One item.
    Node* item = elementForName(libraryRoot, QStringLiteral("bk:item"));
    // Has to be read before step 13 removes the item. It is the distance from one row of items to
    // the next.
    rowHeight_ = integerAttribute(item, QStringLiteral("bk:height"));

    // 12. One style sheet identity for every page.
    if (stylesheet)
        setAttribute(stylesheet, QStringLiteral("sfa:ID"), QStringLiteral("SFSStylesheet-0"));
    {
        // The references get the same fixed ID as the stylesheet above; changing one without the
        // other would leave them pointing nowhere.
        XPath xpath(page);
        for (Node* reference : xpath.nodes(QStringLiteral("//sf:stylesheet-ref/@sfa:IDREF"), nullptr,
                                           QStringLiteral("Finding stylesheet-ref elements")))
            setStringValue(reference, QStringLiteral("SFSStylesheet-0"));
    }

    // 13. The item's text and the paths of its covers.
    if (item) {
        // The run parses the item's text as a document of its own, where the declarations on the
        // library template's root no longer reach, so the item has to carry them itself.
        declareNamespaces(item, namespaces_);
        XPath xpath(library);
        // The paths are taken from the same element that is serialised below. The run parses that
        // text anew for every item, so node pointers would be of no use to it, while paths can be
        // followed in each copy.
        for (Node* cover : xpath.nodes(QStringLiteral(".//bk:cover"), item, QStringLiteral("Finding Cover Elements")))
            coverXPaths_.append(pathFrom(item, cover));
        detach(item);
        itemTemplateString_ = QString::fromUtf8(serializeNode(item));
        remove(item);
    }

    // 14. The magic drawable and its style.
    QByteArray magicText = magicData;
    // Data given by the caller takes precedence over the resource. A resource that cannot be
    // opened leaves the text empty, which then ends in the parse error below.
    if (magicText.isEmpty()) {
        QFile file(MagicResourcePath);
        if (file.open(QIODevice::ReadOnly))
            magicText = file.readAll();
    }
    Error magicError;
    DocPtr magic = parse(magicText, &magicError, Whitespace::Drop);
    if (!magic) {
        qWarning("Unable to load iWeb magic");
        if (error)
            *error = Error::make(QUiWebDomain::ErrorDomain, 0, QULocalizedString("Unable to load iWeb magic"),
                                 magicError.localizedFailureReason());
        return false;
    }
    unifyNamespaces(magic.get(), page);
    Node* magicRoot = rootElement(magic.get());
    if (Node* style = elementAtPath(magicRoot, QStringLiteral("bk:magic-styles/sf:graphic-style")); style && anonStyles)
        moveInto(style, anonStyles);
    // A magic document without this drawable is no error: magic_ stays null and the run adds
    // nothing under the last row.
    if (Node* drawable = elementAtPath(magicRoot, QStringLiteral("bk:magic-drawables/sf:drawable-shape"))) {
        detach(drawable);
        magic_ = drawable;
        // Kept in the magic document's ownership until the template goes.
        magicDocument_ = std::move(magic);
    }
    return true;
}
