#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include "LibraryDocument.h"
#include "LibraryWindowActions.h"

#include <functional>

class LibraryDocumentMediaHelper;
class LibraryDocumentShelvesHelper;
class LibraryWindowActions;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLineEdit;
class QMenu;
class QShowEvent;
class QSplitter;
class BKMetalSliderCell;
class QUSwitchingButtonCell;
class QStackedWidget;
class QUActivityPanel;
class QUBottomViewsSpacingContainer;
class QUCoversHeaderMetalView;
class QULightBlueSegmentedControl;
class QUCoverView;
class QUMediaTableView;
class QUNotifyingSplitView;
class QUShelfOutlineView;
class ScanFieldNotice;

// The library's one window: the source list of shelves at the left, the
// items of the selected shelves in the middle (a stack of item views: the
// table in list mode, the bookshelf otherwise), the details pane at the right (collapsed until it has
// something to show), and in the toolbar the field that takes a typed
// number the way a scanner gives one and the search field over the shown
// items. Its menus are built from one action table. The frame and the
// split positions are kept between runs.
class LibraryWindow : public QMainWindow {
    Q_OBJECT

public:
    static inline const QString FramePreferenceName = QStringLiteral("QULibraryWindowFrame");
    static inline const QString SplitPreferenceName = QStringLiteral("QULibraryWindowSplitPositions");

    explicit LibraryWindow(LibraryDocument* document = nullptr, QWidget* parent = nullptr);
    ~LibraryWindow() override;

    LibraryDocument* document() const { return document_; }
    // Shows another document (a restored library), or none while the
    // library file is being replaced. A document without the window's
    // helpers gets them.
    void setDocument(LibraryDocument* document);
    // While set, the library document is being replaced: closing the window
    // then neither quits nor closes it.
    void setDocumentBeingReplaced(bool replacing) { documentBeingReplaced_ = replacing; }
    bool documentBeingReplaced() const { return documentBeingReplaced_; }

    // Closing the window ends the application: the handler says whether it
    // may (false keeps the window). Without one the window just closes.
    void setQuitHandler(std::function<bool()> handler) { quitHandler_ = std::move(handler); }

    // Sends a menu action to the document; false when nobody answers it.
    bool performAction(const QString& action);

    QLineEdit* scanField() const { return scanField_; }
    // The message under the Number field, while one shows.
    ScanFieldNotice* scanFieldNotice() const { return scanNotice_; }
    QLineEdit* searchField() const { return searchField_; }
    QMenu* searchCategoryMenu() const { return searchCategoryMenu_; }
    QUShelfOutlineView* shelfOutlineView() const { return outlineView_; }
    // Puts `accessory` under the shelves in the source list (a feature's
    // part of it, as the DEVICES list); the window takes it.
    void addSourceListAccessory(QWidget* accessory);
    // Puts `pane` right of the source list in place of the items and their
    // details while it is shown (the pane of a device chosen under
    // DEVICES); the window takes it.
    void addContentPane(QWidget* pane);
    // Shows that pane (one added), or the items again when none.
    void showContentPane(QWidget* pane);
    // The pane shown in place of the items; none while they show.
    QWidget* shownContentPane() const;
    QUMediaTableView* mediumTable() const { return table_; }
    QStackedWidget* itemViews() const { return itemViews_; }
    QUCoverView* coverView() const { return coverView_; }
    // The bar above the bookshelf: the shown shelves and their order,
    // which a click changes as in the table's header.
    QUCoversHeaderMetalView* coversHeader() const { return coversHeader_; }
    // The bar under the item views: the list/covers switch at the left,
    // the cover-size slider in the middle.
    QUBottomViewsSpacingContainer* bottomBar() const { return bottomBar_; }
    QULightBlueSegmentedControl* viewModeSwitch() const { return viewModeSwitch_; }
    BKMetalSliderCell* coverSizeSlider() const { return coverSizeSlider_; }
    QUSwitchingButtonCell* detailsSwitch() const { return detailsSwitch_; }
    QWidget* detailsPane() const { return detailsPane_; }
    QUNotifyingSplitView* shelvesSplitView() const { return shelvesSplit_; }
    QSplitter* detailsSplitView() const { return detailsSplit_; }
    LibraryWindowActions* actions() const { return actions_; }
    QUActivityPanel* activityPanel() const { return activityPanel_; }
    LibraryDocumentShelvesHelper* shelvesHelper() const;
    LibraryDocumentMediaHelper* mediaHelper() const;

    // Keeps the frame and the split positions for the next run.
    void saveFrame() const;
    // Puts the frame and the splits back as saved; false when nothing (or
    // nothing usable) was saved.
    bool restoreFrame();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Drops of people and files go to the document, which decides.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildToolBar();
    void buildViews();
    void buildBottomBar(QWidget* parent);
    // The covers header sorts the way the table's header does.
    void sortFromCoversHeader(const QString& keyPath, bool ascending);
    void coverSizeDefaultChanged();
    // The details switch stands on while the pane shows.
    void detailsPaneShownChanged();
    void registerWindowActions();
    void buildSearchCategoryMenu();
    void showAndRaise();
    void showActivityPanel();
    // The add-by-search sheet over the window, starting from `keywords`.
    void showAddBySearchSheet(const QString& keywords);
    LibraryWindowActions::State undoState(bool undo) const;
    void undoOrRedo(bool undo);
    // The bookshelf shows the document's items and hands on what it does
    // not decide itself; none while no document is shown.
    void connectCoverView(LibraryDocument* document);
    void showListOrCovers();
    QString shelfSkinForSelection() const;
    // Shows why a number the user scanned or typed found nothing, once per
    // failed lookup.
    void tellAboutFailedLookups(bool onlyRemember);

    QPointer<LibraryDocument> document_;
    QMetaObject::Connection manualItemCreation_;
    QPointer<LibraryDocument> shownDocument_;
    LibraryWindowActions* actions_ = nullptr;
    QUActivityPanel* activityPanel_ = nullptr;
    QLineEdit* scanField_ = nullptr;
    ScanFieldNotice* scanNotice_ = nullptr;
    QMetaObject::Connection lookupsChanged_;
    QSet<QString> toldLookups_;
    QLineEdit* searchField_ = nullptr;
    QMenu* searchCategoryMenu_ = nullptr;
    QUShelfOutlineView* outlineView_ = nullptr;
    QUMediaTableView* table_ = nullptr;
    QStackedWidget* itemViews_ = nullptr;
    QUCoverView* coverView_ = nullptr;
    QUCoversHeaderMetalView* coversHeader_ = nullptr;
    QUBottomViewsSpacingContainer* bottomBar_ = nullptr;
    QULightBlueSegmentedControl* viewModeSwitch_ = nullptr;
    BKMetalSliderCell* coverSizeSlider_ = nullptr;
    QUSwitchingButtonCell* detailsSwitch_ = nullptr;
    QList<QMetaObject::Connection> coverViewConnections_;
    QWidget* detailsPane_ = nullptr;
    QUNotifyingSplitView* shelvesSplit_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QSplitter* detailsSplit_ = nullptr;
    std::function<bool()> quitHandler_;
    bool documentBeingReplaced_ = false;
    // The splits as the user left them were put back; otherwise the source
    // list takes its default width once the window has its size.
    bool splitsRestored_ = false;
    // The splits as stored, applied again once the window has its size:
    // applied to the window not yet laid out, they are scaled down to its
    // first small size and the list beside the shelves would narrow at
    // every start.
    QByteArray restoredShelvesSplit_;
    QByteArray restoredDetailsSplit_;
    bool shownOnce_ = false;
    bool quitting_ = false;
};
