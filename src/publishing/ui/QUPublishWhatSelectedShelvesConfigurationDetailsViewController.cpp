/*
 * Offers the shelves fit for publishing as a list with check boxes and stores the ticks in the
 * publishing helper. makeView builds one row per shelf and marks those already stored. A changed
 * tick reads the stored list again, adds or removes that one shelf and writes the list back. The
 * helper's change signal then serves to refresh the choice in the picker, whose warning depends on
 * the list.
 */
#include "QUPublishWhatSelectedShelvesConfigurationDetailsViewController.h"

#include "LibraryDocumentPublishingHelper.h"
#include "LocalizedStrings.h"
#include "PublishingSettings.h"
#include "QUShelf.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>

QUPublishWhatSelectedShelvesConfigurationDetailsViewController::
    QUPublishWhatSelectedShelvesConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                                   LibraryDocumentPublishingHelper* helper)
    : QUAbstractConfigurationDetailsViewController(picker, helper)
{
    // Ticking the first shelf or unticking the last one changes hasWarnings, so the picker has to
    // hear of it.
    if (helper)
        connect(helper, &LibraryDocumentPublishingHelper::shelvesToPublishChanged, this,
                &QUAbstractConfigurationDetailsViewController::appearanceChanged);
}

LibraryDocumentPublishingHelper* QUPublishWhatSelectedShelvesConfigurationDetailsViewController::helper() const
{
    return qobject_cast<LibraryDocumentPublishingHelper*>(representedObject());
}

QString QUPublishWhatSelectedShelvesConfigurationDetailsViewController::label() const
{
    return QULocalizedString("Selected Shelves");
}

QIcon QUPublishWhatSelectedShelvesConfigurationDetailsViewController::image() const
{
    return QApplication::style()->standardIcon(QStyle::SP_FileDialogListView);
}

bool QUPublishWhatSelectedShelvesConfigurationDetailsViewController::hasWarnings() const
{
    const LibraryDocumentPublishingHelper* publishing = helper();
    // An empty selection matters only while this choice is in force: with "Everything" chosen and
    // no shelf ticked there is no warning.
    return !publishing || (!publishing->publishEverything() && publishing->shelvesToPublish().isEmpty());
}

QList<QUShelf*> QUPublishWhatSelectedShelvesConfigurationDetailsViewController::shelvesToSyncWithThisLibraryDocument()
    const
{
    const LibraryDocumentPublishingHelper* publishing = helper();
    // Reads the list stored in the settings, which is the one the ticks are edited from; a missing
    // helper or missing settings give an empty list.
    return publishing && publishing->settings() ? publishing->settings()->storedShelvesToPublish() : QList<QUShelf*>();
}

void QUPublishWhatSelectedShelvesConfigurationDetailsViewController::setShelvesToSyncWithThisLibraryDocument(
    const QList<QUShelf*>& shelves)
{
    if (LibraryDocumentPublishingHelper* publishing = helper())
        publishing->setShelvesToPublish(shelves);
}

QList<QUShelf*> QUPublishWhatSelectedShelvesConfigurationDetailsViewController::shelvesInLibraryDocument() const
{
    const LibraryDocumentPublishingHelper* publishing = helper();
    return publishing ? publishing->shelvesAppropriateForPublishing() : QList<QUShelf*>();
}

QWidget* QUPublishWhatSelectedShelvesConfigurationDetailsViewController::makeView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("selectedShelvesDetails"));
    auto* layout = new QVBoxLayout(view);
    auto* title = new QLabel(QULocalizedString("Shelves to publish:"), view);
    auto* list = new QListWidget(view);
    list->setObjectName(QStringLiteral("shelvesToPublishList"));
    list->setAccessibleName(QULocalizedString("Shelves"));
    title->setBuddy(list);
    layout->addWidget(title);
    layout->addWidget(list);
    // The rows are added in the order of this list, so row 2 stands for all.at(2). The click
    // handler relies on that, so sorting or filtering the rows would tick the wrong shelf.
    const QList<QUShelf*> all = shelvesInLibraryDocument();
    const QList<QUShelf*> chosen = shelvesToSyncWithThisLibraryDocument();
    for (QUShelf* shelf : all) {
        QString name = shelf->name();
        if (name.isEmpty())
            name = QULocalizedString("untitled shelf");
        auto* row = new QListWidgetItem(name, list);
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // Set before itemChanged is connected, so showing the stored ticks does not write them
        // back.
        row->setCheckState(chosen.contains(shelf) ? Qt::Checked : Qt::Unchecked);
    }
    // Ticked shelves keep the order they were ticked in; a new one goes
    // last.
    connect(list, &QListWidget::itemChanged, this, [this, all, list](QListWidgetItem* row) {
        const qsizetype index = list->row(row);
        // row() gives -1 for an item that is not in the list.
        if (index < 0 || index >= all.size())
            return;
        // Starts from the stored list and not from the visible ticks, which keeps the order and
        // any stored shelf that has no row here. With B, A stored, ticking C gives B, A, C;
        // unticking B then gives A, C.
        QList<QUShelf*> shelves = shelvesToSyncWithThisLibraryDocument();
        QUShelf* shelf = all.at(index);
        // itemChanged also reports changes other than the tick, so a shelf already in the list is
        // not added twice.
        if (row->checkState() == Qt::Checked && !shelves.contains(shelf))
            shelves.append(shelf);
        else if (row->checkState() != Qt::Checked)
            shelves.removeAll(shelf);
        setShelvesToSyncWithThisLibraryDocument(shelves);
    });
    return view;
}
