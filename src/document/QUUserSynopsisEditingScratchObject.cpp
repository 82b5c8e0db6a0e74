/*
 * Connects an editor for the user's own description with the one item selected in a controller.
 * Reading hands out a copy of the item's text; writing compares old and new text, registers an
 * undo and then stores the new text. The controller's signals are passed on as a single "text
 * changed" signal, so a view can reload after a new selection, an edit or an undo.
 */
#include "QUUserSynopsisEditingScratchObject.h"

#include "ArrayController.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUUserSynopsisManagedObject.h"
#include "RichText.h"
#include "UndoManager.h"

#include <QTextDocument>

namespace {

// Null and empty text both give an empty array, so replacing one with the other does not count as
// a change.
QByteArray rtfOf(const QTextDocument* text)
{
    return text && !text->isEmpty() ? RichText::toRtf(*text) : QByteArray();
}

}  // namespace

QUUserSynopsisEditingScratchObject::QUUserSynopsisEditingScratchObject(QObject* parent) : QObject(parent) { }

QUUserSynopsisEditingScratchObject::~QUUserSynopsisEditingScratchObject()
{
    // Quietly: whoever listens may be going too.
    for (const auto& connection : std::as_const(connections_))
        disconnect(connection);
}

ArrayController* QUUserSynopsisEditingScratchObject::controller() const
{
    return controller_;
}

void QUUserSynopsisEditingScratchObject::setController(ArrayController* controller)
{
    if (controller == controller_)
        return;
    // Without this the former controller would go on announcing text changes here.
    for (const auto& connection : std::as_const(connections_))
        disconnect(connection);
    connections_.clear();
    controller_ = controller;
    if (controller) {
        // A new selection, or a change to a shown item (its description
        // edited, undone or replaced by a script), may change the text.
        connections_.append(connect(controller, &ArrayController::selectionChanged, this,
                                    &QUUserSynopsisEditingScratchObject::attributedStringChanged));
        connections_.append(
            connect(controller, &ArrayController::selectedObjectsChanged, this, [this] { emit attributedStringChanged(); }));
        connections_.append(connect(controller, &ArrayController::contentChanged, this,
                                    &QUUserSynopsisEditingScratchObject::attributedStringChanged));
    }
    emit controllerChanged();
    emit attributedStringChanged();
}

QUMedia* QUUserSynopsisEditingScratchObject::selectedMedium() const
{
    if (!controller_)
        return nullptr;
    const QList<ManagedObject*> selected = controller_->selectedObjects();
    // The cast gives null when the selected object is not a QUMedia, which callers treat like no
    // selection.
    return selected.size() == 1 ? dynamic_cast<QUMedia*>(selected.first()) : nullptr;
}

std::unique_ptr<QTextDocument> QUUserSynopsisEditingScratchObject::attributedString() const
{
    const QUMedia* medium = selectedMedium();
    if (!medium)
        return nullptr;
    // The clone has no parent, so the caller is its sole owner and can edit it without altering
    // the item's text.
    if (const QTextDocument* text = medium->userSynopsisAttributedString())
        return std::unique_ptr<QTextDocument>(text->clone());
    return std::make_unique<QTextDocument>();
}

bool QUUserSynopsisEditingScratchObject::setAttributedString(const QTextDocument* text)
{
    QUMedia* medium = selectedMedium();
    if (!medium)
        return false;
    // The static function has no object to signal from, so the signal is sent here.
    const bool changed = setUserSynopsisWithUndo(medium, text);
    if (changed)
        emit attributedStringChanged();
    return changed;
}

QString QUUserSynopsisEditingScratchObject::source() const
{
    return QULocalizedString("Your Description");
}

bool QUUserSynopsisEditingScratchObject::setUserSynopsisWithUndo(QUMedia* medium, const QTextDocument* text)
{
    if (!medium || !medium->managedObjectContext())
        return false;
    // Taken before the setter runs, because the old text is gone afterwards. Comparing RTF makes
    // formatting count: the same words with one made bold are a change.
    const QByteArray old = rtfOf(medium->userSynopsisAttributedString());
    if (old == rtfOf(text))
        return false;
    LibraryServices* document = medium->libraryDocument();
    // Without a document or undo manager the text is still stored, just without an undo.
    if (UndoManager* undo = document ? document->undoManager() : nullptr) {
        const EntityDescription* entity = medium->entity();
        const QString uuid = medium->uuidString();
        undo->registerUndo(const_cast<EntityDescription*>(entity), [entity, uuid, document, old] {
            QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
            if (!context)
                return;
            // Looked up afresh at undo time; if the item is no longer found, the undo does
            // nothing.
            auto* target = dynamic_cast<QUMedia*>(context->managedObjectWithUUIDString(uuid, entity));
            if (!target)
                return;
            const std::unique_ptr<QTextDocument> restored = old.isEmpty() ? nullptr : RichText::fromRtf(old);
            // Going through the same function registers the reverse change in turn. After an edit
            // from "A" to "B", undoing stores "A" and registers "B". An empty old text arrives as
            // null and removes the description.
            setUserSynopsisWithUndo(target, restored.get());
            context->processPendingChangesAndSave();
        });
        undo->setActionName(LocalizedStrings::stringWithFormat(QULocalizedString("%@ Change"),
                                                               {QULocalizedString("Your Description")}));
    }
    medium->setUserSynopsisAttributedString(text);
    return true;
}
