#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class ArrayController;
class QTextDocument;
class QUMedia;

// What the details pane edits when the user writes the selected item's own
// description: it reads the description of the single selected item (an
// empty text when the item has none) and writes the user's text back to
// that item as one undoable change. With no item or several selected it
// has no text and writes nothing.
//
// Main thread only.
class QUUserSynopsisEditingScratchObject : public QObject {
    Q_OBJECT

public:
    explicit QUUserSynopsisEditingScratchObject(QObject* parent = nullptr);
    ~QUUserSynopsisEditingScratchObject() override;

    ArrayController* controller() const;
    // Follows the selection of `controller` from now on.
    void setController(ArrayController* controller);

    // The single selected item, or null.
    QUMedia* selectedMedium() const;

    // A copy of the selected item's own description, or an empty text when
    // it has none; null unless exactly one item is selected.
    std::unique_ptr<QTextDocument> attributedString() const;
    // Stores `text` as the selected item's description, with undo (empty
    // text removes it). True when the item's description changed.
    bool setAttributedString(const QTextDocument* text);

    QString source() const;
    bool isEditable() const { return true; }

    // Replaces `medium`'s description with `text` and registers the undo
    // that puts the old one back. The undo holds the old text as RTF and
    // the item by its UUID, never the objects themselves: both may be gone
    // by the time the user undoes.
    static bool setUserSynopsisWithUndo(QUMedia* medium, const QTextDocument* text);

signals:
    void controllerChanged();
    void attributedStringChanged();

private:
    QPointer<ArrayController> controller_;
    QList<QMetaObject::Connection> connections_;
};
