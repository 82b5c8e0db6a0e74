#pragma once

#include "WebEditorXml.h"

#include <QList>
#include <QString>
#include <QStringList>

class QUiWebPageTemplate;

// One page a publish run adds to the site: a copy of the template's page
// document with its own identifier ("514C6232-" and the rest of a fresh
// UUID), name and metadata, and the items shown on it (their indexes in
// the run's list of items).
class QUiWebPageHolder {
public:
    // `identifier` is the page's when given (a page of an earlier run takes
    // its place), else a new one is made.
    explicit QUiWebPageHolder(const WebEditorXml::Doc* pageTemplateDocument, const QString& identifier = {});
    ~QUiWebPageHolder();
    QUiWebPageHolder(const QUiWebPageHolder&) = delete;
    QUiWebPageHolder& operator=(const QUiWebPageHolder&) = delete;

    static QString makePageIdentifier();

    QString uuidString() const { return uuid_; }
    WebEditorXml::Doc* pageDocument() const { return document_.get(); }
    WebEditorXml::Node* iWebPageElement() const;
    WebEditorXml::Node* metadataElement() const;
    WebEditorXml::Node* mainLayer() const;

    QString name() const;
    // Sets sf:name, and the published file name: the name with blanks and
    // tabs as "-", plus ".html".
    void setName(const QString& name);

    // The entry for the site's list of pages in the index: an element of
    // the page element's name with its attributes and a copy of its
    // metadata; not in a tree (moveInto() puts it in the index).
    WebEditorXml::Node* indexPageElement() const;

    // The site's "Library" page: active, in the editor's navigation, and
    // carrying the hidden block friends find the library by (`sharing`,
    // made by sharingBlock()).
    void setAsIndexPage(const WebEditorXml::Node* sharing);

    QList<int> media;

private:
    QString uuid_;
    WebEditorXml::DocPtr document_;
};

// The hidden block for the index page's footer: the resource
// ":/webeditor/sharing.xml" with the phrase and the two file names put in.
// Null with a warning when the resource cannot be read. Owned by
// `*holder` (its document).
WebEditorXml::Node* sharingBlock(WebEditorXml::DocPtr* holder, const WebEditorXml::Doc* reference,
                                 const QString& googlePhrase, const QString& controlFileName,
                                 const QString& sharingFileName);

// Builds the navigation bar of every page from the template's
// "bk:navigation": the list of shelves (each leading to its first page),
// and for the page's own shelf its name and, when it has more than one
// page, the numbered list of its pages. `shelfNames` gives the order;
// `pagesByShelf` the holders of each, in the same order.
void appendNavigationToPageHolders(const QList<QList<QUiWebPageHolder*>>& pagesByShelf, const QStringList& shelfNames,
                                   QUiWebPageTemplate& pageTemplate);
