#pragma once

#include "QUSimpleStackingCollectionView.h"
#include "QUUserSynopsisEditingScratchObject.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QTextEdit>
#include <QUrl>

class LibraryDocumentDetailsHelper;
class QMimeData;
class QUMedia;

// The Synopsis tab: the selected item's cover drawn large at the top (a
// well that copies the cover and takes pasted and dropped pictures), the
// user's own description under it (shown while editing, or when it has
// text), then the catalogue's descriptions, one full-width column.
class QUSynopsesView : public QUSimpleStackingCollectionView {
    Q_OBJECT

public:
    // What a pasteboard offers as a cover: a picture's address on the web
    // (no bytes), or the bytes of a picture.
    struct CoverSource {
        QUrl url;
        QByteArray data;
        bool isEmpty() const { return url.isEmpty() && data.isEmpty(); }
    };
    // The cover `mimeData` offers. `readData` false only asks whether it
    // offers one: nothing is read, and `data` says "yes" by being non-empty
    // without being a picture. Files are read within the cover's limits.
    static CoverSource coverSourceFromMimeData(const QMimeData* mimeData, bool readData = true);
    // A cover for other programs: an LZW TIFF and a JPEG 2000 file (the
    // stored bytes when they are one, else encoded from the picture).
    // Null when the bytes are no picture we can read.
    static QMimeData* mimeDataForCoverData(const QByteArray& stored);
    // Whether a catalogue description is worth showing: not one offered for
    // downloads, and more than nine words.
    static bool isShownSynopsis(const ManagedObject* synopsis);

    explicit QUSynopsesView(QWidget* parent = nullptr);
    ~QUSynopsesView() override;

    // The controller of the items (also given to the description's editing
    // object) and the details helper whose edit mode the view follows.
    void setController(ArrayController* controller);
    LibraryDocumentDetailsHelper* detailsHelper() const;
    void setDetailsHelper(LibraryDocumentDetailsHelper* helper);
    QUUserSynopsisEditingScratchObject* userSynopsisEditingScratchObject() const { return scratch_; }
    QTextEdit* userSynopsisTextView() const { return editor_; }

    QUMedia* selectedMedium() const;
    // The cover's size: the item's real-world proportions fitted into a
    // square as wide as the visible area (less a scroll bar) or as high,
    // whichever is smaller; empty without a selected item.
    QSize imageSize() const;
    // Whether the user's description is shown now.
    bool showsUserSynopsis() const;

    QList<ManagedObject*> sortedManagedObjectsToInspect() const override;
    int columnWidthForSize(QSize size, qsizetype itemCount) const override;
    int topOfColumnsWithWidth(int width) const override;

    // The cover well's commands. Cut copies and keeps the cover.
    bool copyCover();
    bool cutCover() { return copyCover(); }
    // Sets the selected item's cover from `mimeData` (through the item's
    // undoable setter, then saved). False when nothing was taken.
    bool pasteCover(const QMimeData* mimeData);
    bool canTakeCoverFrom(const QMimeData* mimeData) const;

    // Stores the description being edited, if it changed: one undo step
    // and one save.
    void commitUserSynopsis();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect coverRect() const;
    int userSynopsisHeight(int width) const;
    void placeTopViews();
    void reloadUserSynopsis();
    void editingModeChanged();
    void coverMayHaveChanged();

    QPointer<LibraryDocumentDetailsHelper> detailsHelper_;
    QPointer<QUUserSynopsisEditingScratchObject> scratch_;
    QPointer<QTextEdit> editor_;
    QList<QMetaObject::Connection> helperConnections_;
    // The drawn cover, kept until the item, its cover or the size changes.
    mutable QImage cover_;
    mutable const void* coverMedium_ = nullptr;
    mutable QByteArray coverDataKey_;
};
