#pragma once

#include "Error.h"
#include "HTMLSiteBuilder.h"
#include "QUAbstractPublisher.h"

#include <optional>

class QUShelf;

// The publishers of a static web site made from an HTML template (the
// folder, FTP and remote publishers): the template choice, kept in the
// library's publishing settings, and what a site build needs gathered on
// the main thread.
class QUAbstractHTMLPublisher : public QUAbstractPublisher {
    Q_OBJECT
public:
    explicit QUAbstractHTMLPublisher(LibraryDocumentPublishingHelper* helper);

    QList<std::shared_ptr<const QUAbstractTemplate>> templates() const override;
    // The stored bundle name, or the first template's when none is stored.
    QString selectedTemplateName() const override;
    void setSelectedTemplateName(const QString& name) override;

    // Main thread: saves what is pending, then takes the shelves to publish
    // (which items each holds and its order; the builder reads the items
    // on its worker), the template's site folder and the control file.
    // Nullopt with the error when there is no library, no template or the
    // save fails.
    std::optional<HTMLSiteBuilder::Request> siteBuildRequest(Error* error) const;

    // Where drawn covers of this library are kept between publishes.
    static QString coverCacheFolderForLibrary(const QString& libraryUUID);
    // The name pages show as the owner's: the "me" card's name when the
    // user lets publishing show it, else "My Library".
    QString publishedFullName() const;
};
