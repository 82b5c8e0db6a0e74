#pragma once

#include "QUAbstractConfigurationDetailsViewController.h"

#include <QList>

class LibraryDocumentPublishingHelper;
class QListWidget;
class QUShelf;

// The "Selected Shelves" choice of "Publish What": a list of the shelves
// fit for publishing to tick. It needs attention while none is ticked.
class QUPublishWhatSelectedShelvesConfigurationDetailsViewController : public QUAbstractConfigurationDetailsViewController {
    Q_OBJECT
public:
    QUPublishWhatSelectedShelvesConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                                   LibraryDocumentPublishingHelper* helper);

    static inline const QString Identifier = QStringLiteral("publishSelectedShelves");
    QString identifier() const override { return Identifier; }
    QString label() const override;
    QIcon image() const override;
    bool hasWarnings() const override;

    LibraryDocumentPublishingHelper* helper() const;
    QList<QUShelf*> shelvesToSyncWithThisLibraryDocument() const;
    void setShelvesToSyncWithThisLibraryDocument(const QList<QUShelf*>& shelves);
    QList<QUShelf*> shelvesInLibraryDocument() const;

protected:
    QWidget* makeView() override;
};
