#pragma once

#include "ArrayController.h"
#include "LibraryDocumentHelper.h"
#include "LibraryMediaSelection.h"
#include "ManagedObject.h"
#include "QUMediaTableView.h"
#include "QUNoticeView.h"
#include "SortDescriptor.h"
#include "TypeToSelect.h"

#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

class ArrayControllerItemModel;
class HidRemote;
class LibraryDocumentShelvesHelper;
class LibraryDrops;
class QMimeData;
class LibraryWindowActions;
class MediaSearchIndex;
class QKeyEvent;
class QMenu;
class QUMedia;
class QUMediaArrayController;
class QUShelf;
class QUTargetForMediaSearchField;
class QTimer;
class QWidget;

// Runs the item views of the library window: the items of the shelves
// selected in the source list, in one array controller, shown by the item
// table with each shelf's own columns, widths and order; sorting by a
// header click; the search field's filter; the selection, which is kept as
// items (not rows) so that sorting, filtering or another shelf leaves it
// as it was; selecting items on request (a scan, a search, a link), showing
// more shelves when they are elsewhere; and the scrolling notice. It is the
// document's media selection.
class LibraryDocumentMediaHelper : public LibraryDocumentHelper, public LibraryMediaSelection {
    Q_OBJECT

public:
    static inline const QString MediaUseListModePreferenceName = QStringLiteral("QUMediaUseListModePreference");
    static inline const QString ShowScrollingInformationPreferenceName =
        QStringLiteral("QUShowScrollingInformationPreference");
    static inline const QString CoverImageMaximumHeightInPixelsPreferenceName =
        QStringLiteral("QUCoverImageMaximumHeightInPixelsPreference");
    static inline const QString MediaUseListModeAttributeKey = QStringLiteral("mediaUseListMode");
    static constexpr int CoverSizeSliderMinimum = 96;
    static constexpr int CoverSizeSliderMaximum = 512;
    static constexpr int TableRowHeight = 17;
    static constexpr int HeaderHeight = 18;
    static constexpr int CoverColumnWidth = 24;

    // One column of a shelf's stored list.
    struct ColumnEntry {
        QString key;
        std::optional<double> width;
        bool operator==(const ColumnEntry&) const = default;
    };

    explicit LibraryDocumentMediaHelper(QObject* parent = nullptr);
    ~LibraryDocumentMediaHelper() override;

    void setLibraryDocument(LibraryDocument* document) override;
    void invalidate() override;

    // The views the window gives it.
    void setMediumTable(QUMediaTableView* table);
    QUMediaTableView* mediumTable() const { return table_; }
    void setFilterField(QLineEdit* field);
    QLineEdit* filterField() const { return filterField_; }

    QUMediaArrayController* shelfMediaArrayController() const { return arrayController_; }
    ArrayControllerItemModel* itemModel() const { return itemModel_; }
    QUTargetForMediaSearchField* searchTarget() const { return searchTarget_; }
    MediaSearchIndex* searchIndex() const { return searchIndex_; }
    QUNoticeView* noticeView() const { return noticeView_; }
    LibraryDocumentShelvesHelper* shelvesHelper() const;

    // List or covers: the window shows the table or the bookshelf as the
    // preference says.
    static bool mediaUseListMode();
    static void toggleViewAsCovers();
    void sizeCoversToMinimum();
    void sizeCoversToMaximum();
    void selectSearchField();
    void selectAllMedia();

    // The shown items follow the selected shelves (read again when the
    // selection changes).
    void showItemsOfSelectedShelves();

    // The remembered selection, as indexes of what is shown now.
    QList<qsizetype> shelfMediaSelectionIndexes() const;
    void setShelfMediaSelectionIndexes(const QList<qsizetype>& indexes);
    QSet<ManagedObject*> rememberedSelection() const { return remembered_; }
    void selectMediaOnCurrentShelves(const QList<ManagedObject*>& media);
    void selectMedia(const QList<QUMedia*>& media, bool readTitle) override;
    // What is read aloud for an item: "title, by creators." or the title.
    static QString sentenceForReadingMedium(const ManagedObject* medium);

    // Columns (list mode).
    static QList<ColumnEntry> defaultColumnEntries();
    // The shelf's stored columns, or the default ones; keys the items do
    // not have are dropped (and logged), damaged widths are clamped.
    static QList<ColumnEntry> columnEntriesForShelf(QUShelf* shelf);
    // Whether the items have an attribute a column may show.
    static bool isKnownColumnKey(const QString& key);
    void loadColumnsInMediumTableForSelectedShelves();
    void saveColumnsInMediumTableForSelectedShelfIfSingular();
    bool addColumnWithAttributeKey(const QString& key);
    bool removeColumnWithAttributeKey(const QString& key);
    void toggleColumnWithAttributeKey(const QString& key);
    // The column keys in the order shown, the cover column first.
    QStringList columnKeys() const;
    double columnWidth(const QString& key) const;
    QMenu* popUpMenuForConfiguringTableColumns(QWidget* parent);

    // Sorting: a header click sorts by the column's key, again reverses.
    void sortByColumnKey(const QString& key);
    // The first descriptor as given, then the items' default order without
    // its key.
    static QList<SortDescriptor> filledOutSortDescriptors(const SortDescriptor& first);

    // The scrolling notice.
    void tableScrolled();
    QString noticeTextForVisibleRange(qsizetype location, qsizetype length) const;

    // What the table hands over.
    QMenu* actionMenuForSelectedItems(QWidget* parent);
    void showDetailsForSelectedItems();
    bool wantsKeyDown(const QKeyEvent* event) const;
    void keyDown(QKeyEvent* event);

    // The infrared remote, held (grabbed) only while the application is
    // active: opened when it becomes active, let go when it resigns.
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    HidRemote* remote() const { return remote_.get(); }
    // Where the remote comes from (the first one found, by default).
    static void setRemoteFinder(std::function<std::unique_ptr<HidRemote>()> finder);
    // A remote button: 0 up, 1 down, 2 menu, 3 play, 4 right, 5 left,
    // 6 fast forward, 7 rewind. Releases do nothing.
    void hwhidAppleRemoteButton(int button, bool pressedDown);

    void registerActions(LibraryWindowActions* actions);

    // Commands on the selected items (the document's logic does the work).
    QList<QUMedia*> selectedMedia() const;
    QList<QUMedia*> draggableMediaInSelectedObjects() const;
    // What a drag or Copy of the draggable selected items carries; null
    // when none is selected.
    QMimeData* mimeDataForDraggableSelectedMedia() const;
    // A command's state now: enabled, and the title it shows (empty: the
    // row's own).
    bool validateMediaCommand(const QString& action, QString* title = nullptr) const;
    bool performMediaCommand(const QString& action);
    // The views' own "delete:" and "duplicate:".
    bool performActionForView(const QString& action);
    // Links dropped or pasted on the table.
    bool canDropOnTable(const QMimeData* data) const;
    bool dropOnTable(const QMimeData* data);

signals:
    void shelfMediaSelectionIndexesChanged();
    void mediaUseListModeChanged(bool listMode);

private:
    struct Source;

    void followShelves(const QList<QUShelf*>& shelves);
    void unfollowShelves();
    void sourceChanged(Source* source);
    void addJoining(Source* source);
    void prepareSearchIndexStep();
    void addMembers(const QList<ManagedObject*>& objects);
    void removeMembers(const QList<ManagedObject*>& objects);
    QList<ManagedObject*> unionOfSources() const;
    void applySortDescriptorsOfSelectedShelves();
    void controllerSelectionChanged();
    void viewSelectionChanged();
    void reselectRemembered();
    void pushSelectionToView();
    void applyColumns(const QStringList& keys, const QHash<QString, double>& widths);
    void columnsMovedOrResized();
    void updateSortIndicator();
    void listModeDefaultChanged();
    void registerCommandRows(LibraryWindowActions* actions);
    QList<QUShelf*> selectedShelfObjects() const;
    // Whether the source list (rather than the item views) has the focus.
    bool sourceListHasFocus() const;

    QUMediaArrayController* arrayController_ = nullptr;
    ArrayControllerItemModel* itemModel_ = nullptr;
    QUTargetForMediaSearchField* searchTarget_ = nullptr;
    MediaSearchIndex* searchIndex_ = nullptr;
    QPointer<QUMediaTableView> table_;
    QPointer<QLineEdit> filterField_;
    QPointer<QUNoticeView> noticeView_;
    QTimer* columnSaveTimer_ = nullptr;
    // Per column key: the least and the most width.
    QHash<QString, std::pair<double, double>> columnLimits_;

    std::vector<std::unique_ptr<Source>> sources_;
    QHash<ManagedObject*, int> memberCounts_;
    QSet<ManagedObject*> remembered_;
    QList<QUShelf*> shownShelves_;
    bool isLoadingOrSavingMediumTableColumns_ = false;
    bool syncingSelection_ = false;
    bool fillingContent_ = false;
    bool searchIndexPreparing_ = false;
    QMetaObject::Connection defaultsConnection_;
    QMetaObject::Connection shelfSelectionConnection_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    TypeToSelect typeToSelect_;
    std::unique_ptr<HidRemote> remote_;
};
