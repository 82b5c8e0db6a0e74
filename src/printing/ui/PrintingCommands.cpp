/*
 * Adds the Print row to a window's action table and turns the current selection into the data the
 * print dialog works on. The row is enabled while at least one shelf is selected. When triggered,
 * it reads the selected shelves and items, reduces them to plain named item lists, and hands those
 * to a dialog that does the layout and printing. The lists hold pointers to the library's own
 * objects, so these must stay alive as long as the dialog.
 */
#include "PrintingCommands.h"

#include "AddressBook.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentServices.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "QUMedia.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUShelf.h"
#include "SortDescriptor.h"
#include "SourceListValueTransformers.h"
#include "TemplatePrintDialog.h"

#include <QKeySequence>
#include <QPointer>
#include <QSet>

namespace PrintingCommands {

QList<TemplatePrinter::Shelf> shelvesToPrint(const QList<QUShelf*>& shelves, const QList<QUMedia*>& selectedItems)
{
    // Keyed by the base pointer type so that the items can be looked up directly in what media()
    // returns.
    QSet<ManagedObject*> selected;
    for (QUMedia* item : selectedItems)
        selected.insert(item);
    QList<TemplatePrinter::Shelf> result;
    for (QUShelf* shelf : shelves) {
        if (!shelf)
            continue;
        const QSet<ManagedObject*> held = shelf->media();
        QList<ManagedObject*> items;
        for (ManagedObject* item : held) {
            if (selected.contains(item))
                items.append(item);
        }
        // Decided for each shelf on its own: with item 2 selected, a shelf holding 1, 2 and 3
        // prints only 2, while a second selected shelf holding 4 and 5 prints both. An empty shelf
        // still yields an entry, with no items.
        if (items.isEmpty())
            items = QList<ManagedObject*>(held.begin(), held.end());
        // In the order the item table shows the shelf in: its stored order
        // filled out as the table fills it (the items that tie on the
        // shelf's key, and every item of a shelf never sorted, follow the
        // default order instead of the order the store hands them in).
        SortDescriptor::sort(
            items, QUAbstractAmazonAttributesHolderManagedObject::forSortingSuffixedSortDescriptorsFromSortDescriptors(
                       QUSortDescriptorsValueTransformer::transformedValue(
                           shelf->mediaSortDescriptors().value_or(QList<SortDescriptor>()))));
        TemplatePrinter::Shelf printed;
        printed.name = shelf->valueForKey(QStringLiteral("name")).toString();
        for (ManagedObject* item : items)
            printed.items.append(item);
        result.append(printed);
    }
    return result;
}

namespace {

// Any link from the document to the card may be missing; the name is then an empty string.
QString meCardName(LibraryDocument* document)
{
    LibraryServices* services = document ? document->services() : nullptr;
    AddressBook* book = services ? services->addressBook() : nullptr;
    const std::optional<Person> me = book ? book->me() : std::nullopt;
    return me ? me->composedName() : QString();
}

}  // namespace

void install(LibraryWindow& window)
{
    // The table keeps these callbacks, so they hold a guarded pointer, which turns null once the
    // window is destroyed.
    QPointer<LibraryWindow> owner(&window);
    window.actions()->addRow(
        {.action = PrintAction,
         .menu = LibraryWindowActions::FileMenu,
         .title = QULocalizedString("Print\u2026"),
         .shortcut = QKeySequence::Print,
         .separatorBefore = true,
         .perform =
             [owner](const QVariant&) {
                 if (!owner || !owner->shelvesHelper())
                     return;
                 const QList<QUMedia*> selectedItems =
                     owner->mediaHelper() ? owner->mediaHelper()->selectedMedia() : QList<QUMedia*>();
                 const auto shelves = shelvesToPrint(owner->shelvesHelper()->selectedShelfObjects(), selectedItems);
                 LibraryDocument* document = owner->document();
                 // The document's one progress panel shows the layout.
                 const void* panelOwner = document ? static_cast<const void*>(document->userInterface()) : nullptr;
                 auto* dialog = new TemplatePrintDialog(
                     shelves, TemplatePrinter::ownerFullName(meCardName(document)), owner, panelOwner);
                 // open() returns at once and nothing here keeps the pointer, so the dialog has to
                 // delete itself when closed.
                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                 // The items stay put while the dialog shows them.
                 dialog->setWindowModality(Qt::WindowModal);
                 dialog->open();
             },
         .validate =
             [owner] {
                 const bool shelves = owner && owner->shelvesHelper() &&
                     !owner->shelvesHelper()->selectedShelfObjects().isEmpty();
                 return LibraryWindowActions::State{.enabled = shelves, .title = {}};
             }});
}

}  // namespace PrintingCommands
