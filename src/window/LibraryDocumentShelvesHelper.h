#pragma once

#include "LibraryDocumentHelper.h"
#include "LibraryShelfSelection.h"
#include "ManagedObjectID.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class LibraryDrops;
class LibraryWindowActions;
class QMimeData;
class ManagedObject;
class QAction;
class QMenu;
class QSplitter;
class QUBonjourShelvesHeaderShelf;
class QUFriendsShelvesHeaderShelf;
class QULibraryManagedObject;
class QUMedia;
class QUShelf;
class QUShelfCreationSheetWindowController;
class QUShelfOutlineView;
class QUUserShelvesHeaderShelf;
class QUYourShelf;
class QUiTunesShelvesHeaderShelf;
class QWidget;
class ShelvesTreeModel;

// Runs the source list of the library window: which shelves are rows and in
// which order (the library first, then the group headers that have
// something to show), what may be selected, renamed in place, collapsed,
// duplicated and deleted, the list's context menu, and the split view
// between the source list and the items-and-details area. It is the
// document's shelf selection: scans go to the shelves selected here.
class LibraryDocumentShelvesHelper : public LibraryDocumentHelper, public LibraryShelfSelection {
    Q_OBJECT

public:
    // The split between the source list and the items-and-details area.
    static constexpr int MinimumSourceListWidth = 150;
    static constexpr int MaximumSourceListWidth = 296;
    static constexpr int MaximumSmallIconsSourceListWidth = 276;
    static constexpr int MinimumItemsWidth = 374;
    static constexpr int CollapsedDetailsAllowance = 280;
    // Wide enough for a shelf named like "Reading list 2027" beside a
    // four-digit count.
    static constexpr int DefaultUncollapsedSourceListWidth = 240;

    // What the split view rules read of the window.
    struct SplitGeometry {
        int splitWidth = 0;
        int dividerThickness = 1;
        int detailsDividerThickness = 1;
        int detailsWidth = 0;
        bool detailsCollapsed = true;
        bool smallIcons = false;
    };
    // The widths of the source list and the items-and-details area.
    struct SplitWidths {
        int sourceList = 0;
        int rest = 0;
        bool operator==(const SplitWidths&) const = default;
    };

    // An entry of the context menu: its title, the action it sends and
    // whether it goes to the first responder (the window's routing) rather
    // than to a target of its own.
    struct MenuEntry {
        QString title;
        QString action;
        bool toFirstResponder = true;
        bool operator==(const MenuEntry&) const = default;
    };

    explicit LibraryDocumentShelvesHelper(QObject* parent = nullptr);
    ~LibraryDocumentShelvesHelper() override;

    void setLibraryDocument(LibraryDocument* document) override;
    void invalidate() override;
    void libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes) override;

    // The rows and their selection.
    ShelvesTreeModel* shelvesTreeModel() const { return model_; }
    QUShelfOutlineView* shelfOutlineView() const;
    // The view the helper is delegate of: it gets the helper's model.
    void setShelfOutlineView(QUShelfOutlineView* view);

    // The top-level rows: none (nullopt) until the window is up and the
    // document has a library; then the library and the visible headers.
    std::optional<QList<QUShelf*>> shelves();
    // Reads the top-level rows again into the model.
    void reloadShelves();

    QULibraryManagedObject* library() const;
    QUiTunesShelvesHeaderShelf* iTunesShelvesHeaderShelf();
    QUUserShelvesHeaderShelf* userShelvesHeaderShelf();
    QUFriendsShelvesHeaderShelf* borrowersShelvesHeaderShelf();
    // The nearby shared libraries' header lives in the browser's context;
    // the browser hands it over (none until then).
    QUBonjourShelvesHeaderShelf* bonjourShelvesHeaderShelf() const;
    void setBonjourShelvesHeaderShelf(QUBonjourShelvesHeaderShelf* header);
    // Chatting with the owner of a nearby shared library belongs to the
    // browser of nearby libraries, which installs it; without it the
    // menu's "Chat" is disabled.
    using ChatRequester = std::function<void(QUShelf* nearbyLibrary)>;
    void setChatRequester(ChatRequester requester) { chatRequester_ = std::move(requester); }

    QList<QUShelf*> shelvesAppropriateForSearchingForMedia();
    std::optional<QList<QUShelf*>> shelvesAppropriateForPublishing();
    // The shelves to select so that the items show: the selected shelves
    // for an item already shown, else the first searchable shelf that
    // holds it.
    QSet<QUShelf*> shelvesWithMinimalSelectionChangesToContainMedia(const QList<QUMedia*>& media,
                                                                    const QList<QUMedia*>& currentlyDisplayedMedia);
    void setSelectedShelves(const QList<ManagedObject*>& shelves);
    QList<QUShelf*> selectedShelfObjects() const;
    // Entity names of the selected shelves; the one name when there is
    // exactly one, else empty.
    QSet<QString> classesOfSelectedShelves() const;
    QString classOfEverySelectedShelf() const;

    // Commands.
    QUYourShelf* addNewShelfWithName(const QString& name);
    // "Create Shelf": the shelf sheet on the window; the shelf it adds is
    // selected.
    QUShelfCreationSheetWindowController* runShelfCreationSheet();
    // The sheet that modifies the smart shelf or friend of that UUID among
    // the selected shelves; nullptr when there is none.
    QUShelfCreationSheetWindowController* runShelfModificationSheet(const QString& uuid);
    void renameSelectedShelf();
    void deleteShelf(QUShelf* shelf);
    void deleteSelectedShelves();
    void duplicateSelectedShelves();
    bool canDeleteSelectedShelves() const;
    bool canDuplicateSelectedShelves() const;
    // The name of a new copy of `shelf`: its name and " copy", then
    // " copy 2", " copy 3"... whichever no shelf of its owner has.
    QString nameForCopyOfShelf(QUShelf* shelf) const;
    bool canRenameSelectedShelf() const;
    bool validateUserInterfaceItem(const QString& action) const override;

    // The outline's own "delete:" and "duplicate:": validation sets the
    // item's title when there is one ("Delete Shelf" or "Delete Shelves").
    bool validateActionOnItem(const QString& action, QAction* item) const;
    bool performActionForView(const QString& action);

    // The outline's delegate.
    static bool isGroupItem(const QUShelf* shelf);
    static bool shouldCollapseItem(const QUShelf* shelf);
    static bool shouldSelectItem(const QUShelf* shelf);
    // In-place editing for a click of `clickCount` (0 when not by mouse).
    bool shouldEditItem(QUShelf* shelf, int clickCount) const;

    // The context menu for the selection now.
    QList<MenuEntry> actionMenuEntries() const;
    QMenu* actionMenu(QWidget* parent = nullptr);

    // The split view rules.
    static int constrainMinCoordinate(int proposed);
    static int constrainMaxCoordinate(int proposed, const SplitGeometry& geometry);
    static int minimumItemsAndDetailsWidth(const SplitGeometry& geometry);
    // The least the items-and-details area can be given: the items at
    // their least and the details pane no wider than a collapsed pane's
    // allowance, which is its least width. The window never narrows below
    // it; minimumItemsAndDetailsWidth() only decides when the source list
    // gives way first.
    static int leastItemsAndDetailsWidth(const SplitGeometry& geometry);
    // The widths after the split view went from `oldWidth` to
    // geometry.splitWidth, neither side collapsed.
    static SplitWidths resizeSubviewsWithOldSize(const SplitWidths& current, int oldWidth,
                                                 const SplitGeometry& geometry);
    // Applies the rules to the window's splitters: the source list first
    // in `shelvesSplitView`, the details pane last in `detailsSplitView`
    // (may be null).
    void setSplitViews(QSplitter* shelvesSplitView, QSplitter* detailsSplitView);
    SplitGeometry splitGeometry() const;
    void collapseShelfOutlineView();
    void uncollapseShelfOutlineView();
    bool shelvesViewIsCollapsed() const { return shelvesViewIsCollapsed_; }

    // Adds the helper's commands to the window's action table.
    void registerActions(LibraryWindowActions* actions);

    // Drops and pastes on the rows. Validation answers the operation and
    // the row the drop goes to (it may move up to the owner's row).
    Qt::DropAction validateDrop(const QMimeData* data, QUShelf* proposed, bool onRow, bool copyModifier,
                                QUShelf** target = nullptr);
    bool acceptDrop(const QMimeData* data, QUShelf* target);
    // The clipboard dropped on the selected row, without the copy modifier.
    bool canPasteOnSelectedRow(const QMimeData* data);
    bool pasteOnSelectedRow(const QMimeData* data);
    LibraryDrops* drops() const { return drops_.get(); }

    // LibraryShelfSelection
    QList<ManagedObject*> selectedShelves() const override;
    bool scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save() const;
    // `one` for fewer than two selected rows, else `several`.
    QString titleForSelection(const QString& one, const QString& several) const;
    void applySplitLimits();
    void splitViewResized(int oldWidth);
    void noteSplitState();
    bool ownLibrary(const QUShelf* shelf) const;
    // Follows a header's children, which decide whether it shows.
    void watchHeader(QUShelf* header);
    void unwatchHeaders();

    ShelvesTreeModel* model_ = nullptr;
    void connectShelfSheet(QUShelfCreationSheetWindowController* sheet);
    std::unique_ptr<LibraryDrops> drops_;
    QPointer<QUShelfOutlineView> outlineView_;
    QPointer<QSplitter> shelvesSplitView_;
    QPointer<QSplitter> detailsSplitView_;
    QUiTunesShelvesHeaderShelf* iTunesHeader_ = nullptr;
    QUUserShelvesHeaderShelf* userHeader_ = nullptr;
    QUFriendsShelvesHeaderShelf* friendsHeader_ = nullptr;
    QUBonjourShelvesHeaderShelf* bonjourHeader_ = nullptr;
    ChatRequester chatRequester_;
    struct HeaderWatch {
        QUShelf* header = nullptr;
        ManagedObjectID objectID;
        quint64 observer = 0;
    };
    QList<HeaderWatch> headerWatches_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Compared with, never used: the splitter may be half destroyed.
    const QObject* shelvesSplitObject_ = nullptr;
    const QObject* shelvesSplitHandle_ = nullptr;
    bool iTunesHeaderLookedUp_ = false;
    bool reloading_ = false;
    bool reloadAgain_ = false;
    QMetaObject::Connection defaultsConnection_;
    int rememberedSourceListWidth_ = 0;
    int lastSplitWidth_ = -1;
    bool shelvesViewIsCollapsed_ = false;
    bool applyingSplit_ = false;
};
