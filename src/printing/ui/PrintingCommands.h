#pragma once

#include "TemplatePrinter.h"

#include <QList>

#include <memory>
#include <vector>

class LibraryWindow;
class ManagedObject;
class QUMedia;
class QUShelf;

// The window's File ▸ "Print…" (Ctrl+P): prints the shelves selected in the
// source list through the print dialog.
namespace PrintingCommands {

inline const QString PrintAction = QStringLiteral("printDocument:");

// Registers the row in the window's action table.
void install(LibraryWindow& window);

// What printing takes of each shelf: the items selected in the item view
// that the shelf holds or, when it holds none of them, all its items; in
// the order the item table shows the shelf in.
QList<TemplatePrinter::Shelf> shelvesToPrint(const QList<QUShelf*>& shelves, const QList<QUMedia*>& selectedItems);

}  // namespace PrintingCommands
