#pragma once

#include "KeyboardReturningDialog.h"
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class LibraryDocument;
class QAction;
class QActionGroup;
class QScrollArea;
class QToolBar;
class QUSheetContentBorderView;

// The base of the document sheets whose content is one of several panes
// chosen by the buttons of a toolbar (shelf creation, adding by search, ...).
// A subclass names its panes (toolbarSelectableItemIdentifiers), supplies a
// view per pane (by default its child widget named identifier + "View",
// normally the top widget of the pane's .ui form) and builds each pane's
// toolbar item; it calls awakeFromNib() at the end of its constructor. The
// base owns the toolbar, swaps the pane views, sizes the sheet around the
// chosen pane, lets the user resize it only along the pane's sizable axes
// and runs it window-modal on the document's window.
//
// A sheet taller than its window can grow to on the screen is held to the
// window's height, and its pane scrolls.
//
// A pane view says which axes the user may resize it along with its size
// policy: an expanding horizontal (vertical) policy makes it sizable in
// width (height); a pane sizable along neither axis makes the sheet fixed.
class QUSheetWindowController : public KeyboardReturningDialog {
    Q_OBJECT
    Q_PROPERTY(
        QString selectedIdentifier READ selectedIdentifier WRITE setSelectedIdentifier NOTIFY selectedIdentifierChanged)

public:
    // The property observers watch for pane changes.
    static inline const QString selectedIdentifierAttributeName = QStringLiteral("selectedIdentifier");
    // The identifier of the stretching spaces around the pane buttons.
    static inline const QString FlexibleSpaceItemIdentifier = QStringLiteral("flexibleSpace");

    ~QUSheetWindowController() override;

    // A new sheet of the given class on the document, owned by itself (it
    // deletes itself when it ends), with `window` the document window it is
    // shown on; nullptr when there is no document.
    template <class Sheet>
    static Sheet* sheetForLibraryDocument(LibraryDocument* document, QWidget* window)
    {
        if (!document) {
            return nullptr;
        }
        return new Sheet(document, window);
    }
    // The same, shown at once; it runs window-modal and this returns
    // straight away.
    template <class Sheet>
    static Sheet* runModalSheetForLibraryDocument(LibraryDocument* document, QWidget* window)
    {
        Sheet* sheet = sheetForLibraryDocument<Sheet>(document, window);
        if (sheet) {
            sheet->showSheet();
        }
        return sheet;
    }

    LibraryDocument* libraryDocument() const { return libraryDocument_; }
    void setLibraryDocument(LibraryDocument* document) { libraryDocument_ = document; }
    QToolBar* toolbar() const { return toolbar_; }
    QString selectedIdentifier() const { return selectedIdentifier_; }

    // Opens the sheet window-modal on its window (open(), not exec()).
    void showSheet();

    // The pane identifiers in toolbar order; none in the base.
    virtual QStringList toolbarSelectableItemIdentifiers() const;
    // A flexible space, the panes, a flexible space: the panes centred.
    QStringList toolbarDefaultItemIdentifiers() const;
    QStringList toolbarAllowedItemIdentifiers() const { return toolbarDefaultItemIdentifiers(); }
    // The identifiers of the toolbar's items as they stand, in order.
    QStringList toolbarItemIdentifiers() const;
    // The toolbar item of a pane, or nullptr for none. Subclasses override
    // it to give their pane items a title (and icon) and call the base for
    // the rest; the base makes the item checkable, one of the exclusive
    // group, and selecting its pane when triggered.
    virtual QAction* toolbarItemForItemIdentifier(const QString& identifier);
    // The view of a pane; by default the child widget named identifier +
    // "View".
    virtual QWidget* viewForIdentifier(const QString& identifier) const;
    // The view of the selected pane; nullptr when none is selected.
    virtual QWidget* selectedView() const;
    // Brings the toolbar's items in line with the default identifiers, for
    // subclasses whose panes change while the sheet is open.
    void updateToolbarToReflectNewSelectableItemIdentifiers();
    // Switches to a pane: the focused field ends its editing first (when it
    // refuses the pane stays, though the sheet is laid out again), the
    // sheet takes the pane's size keeping its top edge and its centre line,
    // and the pane's first field takes the focus.
    void setSelectedIdentifier(const QString& identifier);
    // The size the sheet takes when the user proposes `proposed`: only the
    // selected pane's sizable axes follow the proposal.
    QSize windowWillResize(const QSize& proposed) const;

    // Paints the standard button band behind the bottom of the pane area.
    QUSheetContentBorderView* setContentBorderThickness(int thickness);

signals:
    void selectedIdentifierChanged(const QString& identifier);

protected:
    QUSheetWindowController(LibraryDocument* document, QWidget* window);

    // Installs the toolbar's items and selects the first pane. Subclasses
    // call it once their pane views exist.
    void awakeFromNib();
    // Ends the editing of the focused field; false when the field refuses
    // (its text is not acceptable to its validator).
    virtual bool endEditing();

    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toolbarItemDidChange(QAction* item);
    void sheetDidEnd(int returnCode);
    QAction* makeItem(const QString& identifier);
    void insertItem(QAction* item, int index);
    int toolbarHeight() const;
    // The width that shows every pane button of the toolbar side by side.
    int leastToolbarWidth() const;
    void layoutContent();
    void applyResizeLimits();
    void growToFitShownView();
    void keepWithinWindow();
    void restoreGrownWindow();
    void focusFirstField(QWidget* view);

    QPointer<LibraryDocument> libraryDocument_;
    QToolBar* toolbar_ = nullptr;
    QActionGroup* paneGroup_ = nullptr;
    // Scrolls the pane area when the sheet is held lower than its pane.
    QScrollArea* scroller_ = nullptr;
    QWidget* paneHost_ = nullptr;
    // Held to its window's height, lower than its pane wants.
    bool held_ = false;
    QPointer<QWidget> shownView_;
    QString selectedIdentifier_;
    // The window this sheet grew to hold it, its size before, and the size
    // the sheet last gave it.
    QPointer<QWidget> grownWindow_;
    QRect windowBeforeGrowing_;
    QRect windowGrownTo_;
};
