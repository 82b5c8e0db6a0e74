#pragma once

#include "Error.h"
#include "WebEditorXml.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Everything a publish run needs to make the editor's pages, merged from
// the editor theme's blank page (the editor's own page format) and the
// library template the user chose (its "Contents/Resources/index.xml", in
// the program's own "bk:" elements): the page to copy for every page, the
// grid of items, the text of one item with the places of its covers, the
// navigation bar's template and the "magic" drawable under the last row.
//
// A template serves one run: the run edits its navigation element.
class QUiWebPageTemplate {
public:
    // Replaced by each medium's uuid, so the element IDs of one item stay
    // unique on a page of many.
    static inline const QString QUiWebUUIDReplacementToken = QStringLiteral("__uuidReplacementToken__");
    // The bundle resource with the magic drawable and its style.
    static inline const QString MagicResourcePath = QStringLiteral(":/webeditor/iWeb Magic.xml");

    // Null with the error when either document is missing, or the magic
    // resource cannot be read.
    static std::unique_ptr<QUiWebPageTemplate> make(WebEditorXml::DocPtr blankPage,
                                                    WebEditorXml::DocPtr libraryTemplate, Error* error,
                                                    const QByteArray& magic = {});

    int mediaPerColumn() const { return mediaPerColumn_; }
    int numberOfColumns() const { return numberOfColumns_; }
    int pageWidth() const { return pageWidth_; }
    int rowHeight() const { return rowHeight_; }
    QSizeF paddingLowerLeft() const { return paddingLowerLeft_; }
    QSizeF paddingUpperRight() const { return paddingUpperRight_; }
    // One path per cover of the item: "bk:item[1]" for the item itself,
    // then "/name[n]" steps down to the cover.
    QStringList coverXPaths() const { return coverXPaths_; }
    QList<WebEditorXml::Namespace> namespaces() const { return namespaces_; }
    // The item element's text, declaring every namespace it uses.
    QString itemTemplateString() const { return itemTemplateString_; }
    WebEditorXml::Doc* pageTemplateDocument() const { return page_.get(); }
    WebEditorXml::Node* pageTemplateElement() const;
    // Detached from its own document; copy it onto pages.
    WebEditorXml::Node* magicElement() const { return magic_; }
    // In the library template document; null without one.
    WebEditorXml::Node* navigationTemplateElement() const { return navigation_; }
    WebEditorXml::Doc* libraryTemplateDocument() const { return library_.get(); }

    // The theme's blank page in `data`, as a page of the theme named
    // `themeName` that is kept in a file of its own: null with the error
    // when it is not well-formed XML.
    static WebEditorXml::DocPtr blankPageFromData(const QByteArray& data, const QString& themeName, Error* error);

    // Where the page's content starts below a title whose text is
    // `titleText`: the bottom of the drawable that holds the text (the
    // nearest one, when drawables nest). NaN when it has no such drawable
    // or the drawable gives no size and position.
    static double pageTopBelowTitle(WebEditorXml::Node* titleText);
    // The page style's minimum body width, as the blank page's drawables
    // element `drawables` finds it; empty when the style gives none.
    static QString bodyMinimumWidth(WebEditorXml::Node* drawables);

    // The page's "bl:metadata/bl:BLMetadataIsInNavigator" element, made
    // (holding "bl:number" sfa:number 1) when missing.
    static WebEditorXml::Node* navigatorElementFromPageElement(WebEditorXml::Node* page);
    // The style that says whether the editor's own navigation bar shows.
    static WebEditorXml::Node* navigationBarStyle(WebEditorXml::Node* page);

    ~QUiWebPageTemplate();
    QUiWebPageTemplate(const QUiWebPageTemplate&) = delete;
    QUiWebPageTemplate& operator=(const QUiWebPageTemplate&) = delete;

private:
    QUiWebPageTemplate() = default;
    bool build(const QByteArray& magic, Error* error);
    void appendMainLayerToDrawablesElement(WebEditorXml::Node* drawables);

    int mediaPerColumn_ = 0;
    int numberOfColumns_ = 1;
    int pageWidth_ = 0;
    int rowHeight_ = 0;
    QSizeF paddingLowerLeft_;
    QSizeF paddingUpperRight_;
    QStringList coverXPaths_;
    QList<WebEditorXml::Namespace> namespaces_;
    QString itemTemplateString_;
    WebEditorXml::DocPtr page_;
    WebEditorXml::DocPtr library_;
    WebEditorXml::DocPtr magicDocument_;
    WebEditorXml::Node* magic_ = nullptr;
    WebEditorXml::Node* navigation_ = nullptr;
};
