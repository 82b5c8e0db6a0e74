#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class LibraryDocument;
class ManagedObject;
class QMimeData;
class QUMedia;
class QUShelf;

// What happens when something is dropped (or pasted) on the library
// window's source list or item table.
//
// Items from the item views on a shelf row: filed on a user shelf, lent to
// a friend (any row below the friend moves the drop to the friend's row),
// checked in on the library, or, with the copy modifier, copied into the
// library. Validation may move the drop to another row and remembers the
// operation it approved: the drop performs that one.
//
// From other programs: a catalogue link on the table is scanned with the
// country of its site; a link or item files on a shelf row are scanned as
// if that row were the selected shelves (filing, lending or checking in a
// known item, looking an unknown number up for that shelf).
class LibraryDrops {
public:
    enum Operation : unsigned { None = 0, Copy = 1, Link = 2 };
    struct Validation {
        Operation operation = None;
        // The row the drop goes to (the proposed one or the one it moved to).
        QUShelf* target = nullptr;
    };
    // The row above a shelf's row in the source list (null at the top).
    using ParentOf = std::function<QUShelf*(QUShelf*)>;

    explicit LibraryDrops(LibraryDocument* document);

    // Validates a drop on `proposed` (`onRow` false: between rows) and
    // remembers the answer.
    Validation validateDrop(const QMimeData* data, QUShelf* proposed, bool onRow, bool copyModifier,
                            const ParentOf& parentOf = {});
    Operation lastApprovedDragOperation() const { return lastApprovedDragOperation_; }
    // Performs the last approved operation on `target`; true when
    // something changed. Every change is saved.
    bool acceptDrop(const QMimeData* data, QUShelf* target, bool onRow);

    // Files, lends or checks in a scanned item on the shelves; true when
    // one acted. Not saved: the caller saves.
    bool scanMediumOntoShelves(QUMedia* medium, const QList<ManagedObject*>& shelves);

    // Drops from other programs.
    // The catalogue item number in a link; empty when there is none.
    static QString asinFromURL(const QUrl& url);
    // The catalogue links and item files the data carries.
    static QList<QUrl> outsideItemUrls(const QMimeData* data);
    // The table: a catalogue link (not one of our own drags) is taken.
    static bool canDropOnTable(const QMimeData* data);
    bool dropOnTable(const QMimeData* data);

private:
    Validation validateOutsideDrop(const QMimeData* data, QUShelf* proposed);
    bool acceptOutsideDrop(const QMimeData* data, QUShelf* target);
    bool fileOnShelf(const QList<QUMedia*>& media, QUShelf* shelf);
    bool copyIntoLibrary(const QList<QUMedia*>& media);
    bool lendOrReturn(const QList<QUMedia*>& media, QUShelf* target);
    bool save();

    LibraryDocument* document_;
    Operation lastApprovedDragOperation_ = None;
};
