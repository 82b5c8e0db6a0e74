/*
 * Builds the library window's toolbar, split views, item views and bottom bar, and binds them to
 * one document at a time. The constructor makes the widgets and the window's own commands first
 * and then calls setDocument, which releases the old document's helpers, finds or adds the new
 * one's, and gives them the views. From then on the helpers do the work: the window routes scans,
 * drops, cover view hooks and undo to them, and listens for their changes. List or covers and the
 * cover size are kept as user defaults, so the controls write a default and are updated from it.
 * showEvent and closeEvent finish and save the window's layout.
 */
#include "LibraryWindow.h"

#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "MediaDragImage.h"
#include "ObjectChanges.h"
#include "BKBottomButtonsSpacingContainer.h"
#include "BKMetalSliderCell.h"
#include "QUActivityPanel.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUBottomViewsSpacingContainer.h"
#include "QUCoverView.h"
#include "QUHeaderMetalView.h"
#include "QULightBlueSegmentedControl.h"
#include "QUSwitchingButtonCell.h"
#include "QULibraryManagedObjectContext.h"
#include "QUManualItemCreationSheetWindowController.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "QUMediaTableView.h"
#include "QUNotifyingSplitView.h"
#include "QUPersistentStoreCoordinator.h"
#include "QUShelfOutlineView.h"
#include "QUTargetForMediaSearchField.h"
#include "ScanFieldNotice.h"
#include "ShelvesTreeModel.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// These strings are the keys of the action table. The same text has to be used where a row is
// added and where the action is performed.
const QString BackupAction = QStringLiteral("backupLibrary:");
const QString RestoreAction = QStringLiteral("restoreLibrary:");
const QString ScanAction = QStringLiteral("debugScanFromTextField:");
const QString CloseAction = QStringLiteral("performClose:");
const QString QuitAction = QStringLiteral("terminate:");
const QString ActivityAction = QStringLiteral("showActivityPanel:");
const QString CreateNewItemManuallyAction = QStringLiteral("createNewItemManually:");
const QString UndoAction = QStringLiteral("undo:");
const QString RedoAction = QStringLiteral("redo:");
// The same 374 as MinimumItemsWidth in the shelves helper. One is the widget's own minimum and the
// other feeds the split rules for the same area, so they change together.
constexpr int ItemsMinimumWidth = 374;
constexpr int BottomBarHeight = 26;
constexpr int CoversHeaderHeight = 22;
// Positions in the list that buildBottomBar passes to setSegments: List first, Covers second.
// Reordering the segments there without changing these would swap the two views.
constexpr int ListSegment = 0;
constexpr int CoversSegment = 1;

// The desktop's find icon, or a drawn magnifier where the theme has none.
QIcon magnifierIcon()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("edit-find"));
    if (!icon.isNull())
        return icon;
    QPixmap picture(32, 32);
    // A new pixmap starts with undefined contents, so it is cleared before anything is drawn on
    // it.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 3.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(QRectF(5, 5, 15, 15));
    painter.drawLine(QPointF(18.5, 18.5), QPointF(26, 26));
    // Painting has to end before the icon takes its copy of the pixmap.
    painter.end();
    return QIcon(picture);
}

}  // namespace

// The order matters: the action table must exist before rows are added to it, and setDocument
// comes last because it hands out the table, the outline, the splitters and the search field built
// before it. The menu bar is filled here and once more in setDocument, after the helpers have
// added their commands.
LibraryWindow::LibraryWindow(LibraryDocument* document, QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("LibraryDocument"));
    setWindowTitle(QStringLiteral("Quindle Library 2"));
    resize(1024, 700);
    setAcceptDrops(true);
    actions_ = new LibraryWindowActions(this);
    buildToolBar();
    buildViews();
    registerWindowActions();
    actions_->populateMenuBar(menuBar());
    setDocument(document);
}

// The child widgets are still alive in this body, since Qt deletes them later in the base class
// destructor. That is why the helpers can be detached from them here, while both sides exist.
LibraryWindow::~LibraryWindow()
{
    // The helpers outlive the window; they must not reach its views.
    connectCoverView(nullptr);
    if (LibraryDocumentMediaHelper* media = mediaHelper())
        media->setMediumTable(nullptr);
    if (LibraryDocumentShelvesHelper* shelves = shelvesHelper()) {
        shelves->setSplitViews(nullptr, nullptr);
        shelves->setShelfOutlineView(nullptr);
    }
}

void LibraryWindow::buildToolBar()
{
    QToolBar* toolBar = addToolBar(QStringLiteral("Toolbar"));
    toolBar->setObjectName(QStringLiteral("libraryToolBar"));
    toolBar->setMovable(false);
    auto* numberLabel = new QLabel(QULocalizedString("Number:"), toolBar);
    toolBar->addWidget(numberLabel);
    scanField_ = new QLineEdit(toolBar);
    scanField_->setObjectName(QStringLiteral("scanField"));
    scanField_->setAccessibleName(QULocalizedString("Number"));
    scanField_->setPlaceholderText(QStringLiteral("UPC, EAN or ISBN"));
    scanField_->setMaximumWidth(220);
    scanField_->setClearButtonEnabled(true);
    numberLabel->setBuddy(scanField_);
    toolBar->addWidget(scanField_);
    scanNotice_ = new ScanFieldNotice(scanField_, this);
    // A blank field or a missing document leaves the text as it is. Otherwise the trimmed text is
    // sent as a scan and the field is emptied whatever came of it, ready for the next number;
    // failures are told later through the notice.
    connect(scanField_, &QLineEdit::returnPressed, this, [this] {
        const QString text = scanField_->text().trimmed();
        if (text.isEmpty() || !document_)
            return;
        document_->performAction(ScanAction, text);
        scanField_->clear();
    });
    // An empty widget that takes the spare width, which pushes the search field to the right end
    // of the toolbar.
    auto* spacer = new QWidget(toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(spacer);
    searchField_ = new QLineEdit(toolBar);
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setAccessibleName(QULocalizedString("Search"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setMinimumWidth(200);
    searchField_->setMaximumWidth(280);
    // Needs searchField_ to exist, since the menu is its child and the magnifier is added to it.
    buildSearchCategoryMenu();
    toolBar->addWidget(searchField_);
}

void LibraryWindow::buildSearchCategoryMenu()
{
    // The magnifier in the field opens the categories; the chosen one's
    // title is the field's placeholder.
    searchCategoryMenu_ = new QMenu(searchField_);
    searchCategoryMenu_->setObjectName(QStringLiteral("searchCategoryMenu"));
    // The group makes the checkable entries exclusive, so choosing one clears the mark of the one
    // before. The first category starts checked.
    auto* group = new QActionGroup(searchCategoryMenu_);
    const QList<QUTargetForMediaSearchField::SearchCategory>& categories =
        QUTargetForMediaSearchField::searchCategoryDictionaries();
    for (int index = 0; index < int(categories.size()); ++index) {
        QAction* item = searchCategoryMenu_->addAction(categories.at(index).title);
        item->setCheckable(true);
        item->setChecked(index == 0);
        item->setData(index);
        group->addAction(item);
        // The helper is looked up when the entry is chosen, not when the menu is built. The menu
        // is made before there is a document and is kept when the document changes.
        connect(item, &QAction::triggered, this, [this, index] {
            if (LibraryDocumentMediaHelper* media = mediaHelper())
                media->searchTarget()->setSearchCategory(index);
        });
    }
    QAction* magnifier = searchField_->addAction(magnifierIcon(), QLineEdit::LeadingPosition);
    magnifier->setObjectName(QStringLiteral("searchCategoryButton"));
    magnifier->setText(QULocalizedString("Search Categories"));
    magnifier->setToolTip(QULocalizedString("Search Categories"));
    // The point (0, height) is the field's lower left corner, so the menu opens right below the
    // field.
    connect(magnifier, &QAction::triggered, this,
            [this] { searchCategoryMenu_->popup(searchField_->mapToGlobal(QPoint(0, searchField_->height()))); });
}

// The nesting is: shelvesSplit_ holds the source list and content_; content_ is a stack whose
// first page is detailsSplit_; detailsSplit_ holds the items area and the details pane. The
// shelves helper relies on the source list being first in the outer split and the details pane
// being last in the inner one.
void LibraryWindow::buildViews()
{
    shelvesSplit_ = new QUNotifyingSplitView(Qt::Horizontal, this);
    shelvesSplit_->setObjectName(QStringLiteral("shelvesSplitView"));
    outlineView_ = new QUShelfOutlineView(shelvesSplit_);
    outlineView_->setAccessibleName(QULocalizedString("Shelves"));
    shelvesSplit_->addWidget(outlineView_);
    // Right of the source list: the items and their details, or in their
    // place the pane of what else the source list chose (a device).
    content_ = new QStackedWidget(shelvesSplit_);
    content_->setObjectName(QStringLiteral("contentViews"));
    detailsSplit_ = new QSplitter(Qt::Horizontal, content_);
    detailsSplit_->setObjectName(QStringLiteral("detailsSplitView"));
    // The middle: the covers header (over the bookshelf only), the item
    // views, and the bottom bar under both.
    auto* items = new QWidget(detailsSplit_);
    items->setObjectName(QStringLiteral("itemsArea"));
    items->setMinimumWidth(ItemsMinimumWidth);
    auto* itemsLayout = new QVBoxLayout(items);
    itemsLayout->setContentsMargins(0, 0, 0, 0);
    itemsLayout->setSpacing(0);
    coversHeader_ = new QUCoversHeaderMetalView(items);
    coversHeader_->setObjectName(QStringLiteral("coversHeader"));
    coversHeader_->setAccessibleName(QULocalizedString("Sort Order"));
    coversHeader_->setFixedHeight(CoversHeaderHeight);
    coversHeader_->setSortHandler(
        [this](const QString& keyPath, bool ascending) { sortFromCoversHeader(keyPath, ascending); });
    itemsLayout->addWidget(coversHeader_);
    itemViews_ = new QStackedWidget(items);
    itemViews_->setObjectName(QStringLiteral("itemViews"));
    table_ = new QUMediaTableView(itemViews_);
    itemViews_->addWidget(table_);
    coverView_ = new QUCoverView(itemViews_);
    itemViews_->addWidget(coverView_);
    itemsLayout->addWidget(itemViews_, 1);
    buildBottomBar(items);
    itemsLayout->addWidget(bottomBar_);
    // Can run only now: it sets the covers header, the mode switch and the size slider as well as
    // the page, so the header, both item views and the bottom bar must have been built.
    showListOrCovers();
    detailsSplit_->addWidget(items);
    // The details pane: empty and collapsed until it has fields to show.
    detailsPane_ = new QWidget(detailsSplit_);
    detailsPane_->setObjectName(QStringLiteral("detailsPane"));
    detailsPane_->setAccessibleName(QULocalizedString("Details"));
    detailsSplit_->addWidget(detailsPane_);
    detailsSplit_->setCollapsible(0, false);
    detailsSplit_->setCollapsible(1, true);
    // Width gained or lost by the window goes to the items, while the details pane keeps its
    // width.
    detailsSplit_->setStretchFactor(0, 1);
    detailsSplit_->setStretchFactor(1, 0);
    // A size of zero collapses the pane, which works because it was made collapsible above. The
    // items area may not collapse and takes the whole width.
    detailsSplit_->setSizes({1, 0});
    content_->addWidget(detailsSplit_);
    shelvesSplit_->addWidget(content_);
    // Only a first proportion, since the splitter has no real size yet. showEvent sets the width
    // again once it has.
    shelvesSplit_->setSizes({LibraryDocumentShelvesHelper::DefaultUncollapsedSourceListWidth, 800});
    setCentralWidget(shelvesSplit_);
}

void LibraryWindow::buildBottomBar(QWidget* parent)
{
    bottomBar_ = new QUBottomViewsSpacingContainer(parent);
    bottomBar_->setObjectName(QStringLiteral("itemsBottomBar"));
    bottomBar_->setFixedHeight(BottomBarHeight);
    // Left: the list/covers switch, in a row that closes up around it.
    auto* left = new BKBottomButtonsSpacingContainer(bottomBar_);
    left->setObjectName(QStringLiteral("itemsBottomButtons"));
    viewModeSwitch_ = new QULightBlueSegmentedControl(left);
    viewModeSwitch_->setObjectName(QStringLiteral("viewModeSwitch"));
    viewModeSwitch_->setAccessibleName(QULocalizedString("View Mode"));
    const QFontMetrics metrics(viewModeSwitch_->font());
    const QString list = QULocalizedString("List");
    const QString covers = QULocalizedString("Covers");
    // Both segments get the width of the longer title plus 16 pixels, and at least 44. With titles
    // 22 and 45 pixels wide, the candidates are 44, 38 and 61, so both segments become 61 wide and
    // translated titles still fit.
    const int segmentWidth = std::max({44, metrics.horizontalAdvance(list) + 16, metrics.horizontalAdvance(covers) + 16});
    viewModeSwitch_->setSegments({{list, {}, segmentWidth}, {covers, {}, segmentWidth}});
    viewModeSwitch_->setToolTip(QULocalizedString("View as List or as Covers"));
    viewModeSwitch_->resize(viewModeSwitch_->sizeHint().width(), BottomBarHeight - 4);
    viewModeSwitch_->move(0, 2);
    // The preference can only be toggled, so it is compared with the clicked segment first;
    // otherwise a click on the segment already chosen would switch to the other view. The page
    // itself changes in showListOrCovers, when the media helper reports the new mode.
    connect(viewModeSwitch_, &QULightBlueSegmentedControl::segmentSelected, this, [](int segment) {
        const bool listMode = segment == ListSegment;
        if (listMode != LibraryDocumentMediaHelper::mediaUseListMode())
            LibraryDocumentMediaHelper::toggleViewAsCovers();
    });
    left->setGeometry(6, 0, viewModeSwitch_->width(), BottomBarHeight);
    left->awakeFromNib();
    // Middle: the cover size, between the smallest and the largest covers.
    auto* middle = new QWidget(bottomBar_);
    middle->setObjectName(QStringLiteral("coverSizeGroup"));
    // The square of the knob's travel: small covers finely, large ones
    // quickly.
    coverSizeSlider_ = new BKMetalSliderCell(Qt::Horizontal, middle);
    coverSizeSlider_->setObjectName(QStringLiteral("coverSizeSlider"));
    coverSizeSlider_->setAccessibleName(QULocalizedString("Cover Size"));
    coverSizeSlider_->setToolTip(QULocalizedString("Cover Size"));
    coverSizeSlider_->setRange(LibraryDocumentMediaHelper::CoverSizeSliderMinimum,
                               LibraryDocumentMediaHelper::CoverSizeSliderMaximum);
    coverSizeSlider_->setSingleStep(8);
    coverSizeSlider_->setPageStep(64);
    coverSizeSlider_->setGeometry(0, 0, 140, BottomBarHeight);
    middle->resize(140, BottomBarHeight);
    // The slider writes the default, and the default's change signal comes back to
    // coverSizeDefaultChanged. The comparison avoids writing a value that is already stored, and
    // the signal blocker there ends the round trip.
    connect(coverSizeSlider_, &BKMetalSliderCell::squaredValueChanged, this, [](int value) {
        UserDefaults& defaults = UserDefaults::standard();
        if (defaults.integerForKey(LibraryDocumentMediaHelper::CoverImageMaximumHeightInPixelsPreferenceName) != value)
            defaults.setInteger(LibraryDocumentMediaHelper::CoverImageMaximumHeightInPixelsPreferenceName, value);
    });
    // The signal is sent for defaults of any name, so the key is compared. This also moves the
    // slider when the size is changed from somewhere else.
    connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == LibraryDocumentMediaHelper::CoverImageMaximumHeightInPixelsPreferenceName)
            coverSizeDefaultChanged();
    });
    // The signal reports later changes only, so the slider is set once by hand from the stored
    // size.
    coverSizeDefaultChanged();
    // Right: the switch of the details pane, a section of the metal header
    // that stands selected while the pane shows.
    auto* right = new BKBottomButtonsSpacingContainer(bottomBar_);
    right->setObjectName(QStringLiteral("itemsBottomRightButtons"));
    right->setLayoutSubviewsFromLeftToRight(false);
    detailsSwitch_ = new QUSwitchingButtonCell(QULocalizedString("Details"), right);
    detailsSwitch_->setObjectName(QStringLiteral("detailsSwitch"));
    detailsSwitch_->setAccessibleName(QULocalizedString("Item Details"));
    detailsSwitch_->setToolTip(QULocalizedString("Show or Hide Item Details"));
    detailsSwitch_->setFocusPolicy(Qt::TabFocus);
    // Room for the title and 20 pixels, at least 60: a title of 50 pixels gives 70, one of 30
    // gives 60.
    const int switchWidth =
        std::max(60, QFontMetrics(detailsSwitch_->font()).horizontalAdvance(detailsSwitch_->text()) + 20);
    detailsSwitch_->setGeometry(0, 2, switchWidth, BottomBarHeight - 4);
    // The state is read back after the action rather than taken from the click. If the action was
    // not carried out, the button returns to what the pane really shows.
    connect(detailsSwitch_, &QUSwitchingButtonCell::clicked, this, [this] {
        performAction(LibraryDocumentDetailsHelper::ToggleDetailsPanelAction);
        detailsPaneShownChanged();
    });
    right->setGeometry(bottomBar_->width() - switchWidth - 6, 0, switchWidth, BottomBarHeight);
    right->awakeFromNib();
    bottomBar_->setLeftContainer(left);
    bottomBar_->setMiddleContainer(middle);
    bottomBar_->setRightContainer(right);
    bottomBar_->awakeFromNib();
}

// Without a document or a details helper the switch stands unselected, as it does for a collapsed
// pane.
void LibraryWindow::detailsPaneShownChanged()
{
    const auto* details = document_ ? document_->helper<LibraryDocumentDetailsHelper>() : nullptr;
    detailsSwitch_->setChecked(details && !details->detailsViewIsCollapsed());
}

void LibraryWindow::coverSizeDefaultChanged()
{
    const int size = int(UserDefaults::standard().integerForKey(
        LibraryDocumentMediaHelper::CoverImageMaximumHeightInPixelsPreferenceName));
    // Setting the slider must not count as the user moving it, or the fallback below would be
    // written to the defaults as if it had been chosen.
    const QSignalBlocker blocker(coverSizeSlider_);
    // A stored size of zero or less is shown as 256; the default itself is left as it is.
    coverSizeSlider_->setSquaredValue(size > 0 ? size : 256);
}

// The header asks for a definite direction, while sortByColumnKey only acts like a click, so the
// request is turned into zero, one or two clicks. Sorted by title ascending: title ascending again
// does nothing, title descending takes one call, and author descending takes two, the first
// sorting ascending and the second reversing.
void LibraryWindow::sortFromCoversHeader(const QString& keyPath, bool ascending)
{
    LibraryDocumentMediaHelper* media = mediaHelper();
    if (!media || keyPath.isEmpty())
        return;
    // As a click in the table's header: a new attribute sorts ascending,
    // the same one again reverses, and the order is the shelf's.
    const QList<SortDescriptor> current = media->shelfMediaArrayController()->sortDescriptors();
    const bool same = !current.isEmpty() && current.first().keyPath() == keyPath;
    if (same && current.first().ascending() == ascending)
        return;
    media->sortByColumnKey(keyPath);
    if (!same && !ascending)
        media->sortByColumnKey(keyPath);
}

void LibraryWindow::registerWindowActions()
{
    using Row = LibraryWindowActions::Row;
    using State = LibraryWindowActions::State;
    // The second member of a State is the title, left empty here; undoState is the one that fills
    // it.
    const auto always = [] { return State{true, {}}; };
    // The callbacks read document_ when they run, so these rows are added once and serve each
    // document the window gets. Backup and Restore have no callbacks of their own here. Close and
    // Quit both call close(), so either way closeEvent decides whether the window may go.
    const Row rows[] = {
        {.action = BackupAction,
         .menu = LibraryWindowActions::FileMenu,
         .title = QULocalizedString("Backup…"),
         .separatorBefore = true},
        {.action = RestoreAction, .menu = LibraryWindowActions::FileMenu, .title = QULocalizedString("Restore…")},
        {.action = CloseAction,
         .menu = LibraryWindowActions::FileMenu,
         .title = QULocalizedString("Close"),
         .shortcut = QKeySequence(Qt::CTRL | Qt::Key_W),
         .separatorBefore = true,
         .perform = [this](const QVariant&) { close(); },
         .validate = always},
        {.action = QuitAction,
         .menu = LibraryWindowActions::FileMenu,
         .title = QULocalizedString("Quit"),
         .shortcut = QKeySequence(Qt::CTRL | Qt::Key_Q),
         .perform = [this](const QVariant&) { close(); },
         .validate = always},
        {.action = CreateNewItemManuallyAction,
         .menu = LibraryWindowActions::ItemMenu,
         .title = QULocalizedString("Add by Search…"),
         .perform = [this](const QVariant&) { showAddBySearchSheet({}); },
         .validate =
             [this] {
                 // Adding by search needs an open library that may be written to, and the helper
                 // that does the lookups.
                 const bool canAdd = document_ && !document_->isClosed() && !document_->isReadOnly()
                     && document_->helper<LibraryDocumentAmazonHelper>();
                 return State{canAdd, {}};
             }},
        {.action = UndoAction,
         .menu = LibraryWindowActions::EditMenu,
         .title = QULocalizedString("Undo"),
         .shortcut = QKeySequence::Undo,
         .perform = [this](const QVariant&) { undoOrRedo(true); },
         .validate = [this] { return undoState(true); }},
        {.action = RedoAction,
         .menu = LibraryWindowActions::EditMenu,
         .title = QULocalizedString("Redo"),
         .shortcut = QKeySequence::Redo,
         .perform = [this](const QVariant&) { undoOrRedo(false); },
         .validate = [this] { return undoState(false); }},
        {.action = ActivityAction,
         .menu = LibraryWindowActions::WindowMenu,
         .title = QULocalizedString("Activity"),
         .perform = [this](const QVariant&) { showActivityPanel(); },
         .validate = always},
    };
    for (const Row& row : rows)
        actions_->addRow(row);
}

// The title names the step when the manager has a name for it: a step called "Rename" gives "Undo
// Rename", an unnamed one just "Undo". With no undo manager the command is disabled and shows the
// bare verb.
LibraryWindowActions::State LibraryWindow::undoState(bool undo) const
{
    UndoManager* manager = document_ ? document_->undoManager() : nullptr;
    const bool enabled = manager && (undo ? manager->canUndo() : manager->canRedo());
    const QString name = manager ? (undo ? manager->undoActionName() : manager->redoActionName()) : QString();
    const QString verb = undo ? QULocalizedString("Undo") : QULocalizedString("Redo");
    return {enabled, name.isEmpty() ? verb : verb + u' ' + name};
}

// One path for both commands, `undo` choosing the direction. The order is to commit the typing,
// undo or redo, save, and then validate the commands so that their titles name the next step.
void LibraryWindow::undoOrRedo(bool undo)
{
    UndoManager* manager = document_ ? document_->undoManager() : nullptr;
    if (!manager)
        return;
    // A field being typed in keeps its text first, as its own step.
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    if (undo)
        manager->undo();
    else
        manager->redo();
    // What the undo changed is saved like any other change.
    if (document_ && !document_->isClosed())
        document_->libraryManagedObjectContext()->processPendingChangesAndSave();
    // Done at once, not by validateSoon, after the save has also processed the pending changes.
    actions_->validateAll();
}

void LibraryWindow::addSourceListAccessory(QWidget* accessory)
{
    // The source list becomes a column: the shelves, then the accessories.
    // It stays the split view's first widget, which the shelves helper
    // collapses and sizes.
    QWidget* column = shelvesSplit_->widget(0);
    // Only the first accessory finds the outline directly in the splitter. The column then takes
    // its place at index 0, and the outline, which replaceWidget leaves without a parent, gets the
    // column as its parent through the layout. Later accessories find the column and are appended
    // below.
    if (column == outlineView_) {
        column = new QWidget;
        column->setObjectName(QStringLiteral("sourceList"));
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        shelvesSplit_->replaceWidget(0, column);
        // The stretch gives the outline the height that the accessories leave over.
        layout->addWidget(outlineView_, 1);
    }
    column->layout()->addWidget(accessory);
}

void LibraryWindow::addContentPane(QWidget* pane)
{
    // Adding a pane does not show it: the stack stays on its current page, which is the items and
    // details at first.
    content_->addWidget(pane);
}

void LibraryWindow::showContentPane(QWidget* pane)
{
    // Null, or a widget that was never added to the stack, brings back the items and details.
    content_->setCurrentWidget(pane && content_->indexOf(pane) >= 0 ? pane : detailsSplit_);
}

QWidget* LibraryWindow::shownContentPane() const
{
    QWidget* shown = content_->currentWidget();
    // Null stands for the items and details, so the answer can be passed back to showContentPane
    // unchanged.
    return shown == detailsSplit_ ? nullptr : shown;
}

// Null without a document or when the document has no such helper. It is asked for on each use, so
// after setDocument has replaced document_ the callers reach the new document's helper.
LibraryDocumentShelvesHelper* LibraryWindow::shelvesHelper() const
{
    return document_ ? document_->helper<LibraryDocumentShelvesHelper>() : nullptr;
}

LibraryDocumentMediaHelper* LibraryWindow::mediaHelper() const
{
    return document_ ? document_->helper<LibraryDocumentMediaHelper>() : nullptr;
}

bool LibraryWindow::performAction(const QString& action)
{
    return actions_->perform(action);
}

// Tells about each failed scan lookup once. It is called both when operations change and when jobs
// are saved, so the same failure can be met several times; toldLookups_ holds the ids already
// dealt with. With `onlyRemember`, failures are noted in silence: two found at opening stay quiet,
// and a third that fails later is shown and spoken.
void LibraryWindow::tellAboutFailedLookups(bool onlyRemember)
{
    auto* lookups = document_ ? document_->helper<LibraryDocumentAmazonHelper>() : nullptr;
    if (!lookups)
        return;
    for (QUMediaDataFetcherManagedObject* job : lookups->mediaDataFetchers()) {
        // Jobs that have not failed are skipped without being remembered, so one that fails on a
        // later pass is still told.
        if (job->fetchKind() != FetchKind::FetchScannedMedium || !job->fetchingError())
            continue;
        const QString id = job->objectIDString();
        if (toldLookups_.contains(id))
            continue;
        toldLookups_.insert(id);
        if (onlyRemember)
            continue;
        const QString message = ScanFieldNotice::messageForFailedLookup(job->fetchKeyValue(), job->fetchingError());
        scanNotice_->showMessage(message);
        document_->speak(message);
    }
}

// Works in two halves around the assignment of document_: first the views are taken from the old
// document, then they are given to the new one. Null or a closed document stops after the first
// half, leaving empty views. The same document may be set again; it is released and connected
// anew.
void LibraryWindow::setDocument(LibraryDocument* document)
{
    // shelvesHelper() and mediaHelper() go through document_, so the old helpers can be reached
    // only before it is replaced below.
    if (document_) {
        disconnect(document_, nullptr, this, nullptr);
        if (LibraryDocumentMediaHelper* media = mediaHelper())
            media->setMediumTable(nullptr);
        if (LibraryDocumentShelvesHelper* shelves = shelvesHelper()) {
            shelves->setSplitViews(nullptr, nullptr);
            shelves->setShelfOutlineView(nullptr);
        }
    }
    // The views may hold models of a document that is going.
    connectCoverView(nullptr);
    outlineView_->setShelvesHelper(nullptr);
    table_->setMediaHelper(nullptr);
    table_->setModel(nullptr);
    document_ = document;
    // This connection comes from the old lookup helper, not from the document, so disconnecting
    // the document did not end it.
    disconnect(manualItemCreation_);
    // The panel was built on the old document's lookup helper and cannot be kept for another one.
    delete activityPanel_;
    activityPanel_ = nullptr;
    // A library another copy holds is only read here; the title says so.
    setWindowTitle(document && document->isReadOnly() ? QULocalizedString("Quindle Library 2 (Read-Only)")
                                                      : QStringLiteral("Quindle Library 2"));
    actions_->setDocument(document);
    // Commands are validated here as well, so those that need an open document are disabled.
    if (!document || document->isClosed()) {
        actions_->validateAll();
        return;
    }
    connect(document, &LibraryDocument::showWindowsRequested, this, &LibraryWindow::showAndRaise);
    connect(document, &LibraryDocument::scanNotice, this,
            [this](const QString& message) { scanNotice_->showMessage(message); });
    // The remembered ids belong to the previous document's jobs, so the set is emptied before this
    // document's failures are noted.
    disconnect(lookupsChanged_);
    toldLookups_.clear();
    if (auto* lookups = document->helper<LibraryDocumentAmazonHelper>()) {
        // Failures from before this window are in the activity panel.
        tellAboutFailedLookups(true);
        // The job's answer is applied once its operation has ended.
        lookupsChanged_ = connect(lookups, &LibraryDocumentAmazonHelper::operationsChanged, this,
                                  [this] { QTimer::singleShot(0, this, [this] { tellAboutFailedLookups(false); }); });
        // A failure is stored on its job, and saved with it.
        connect(document, &LibraryDocument::didSave, this, [this](const ObjectChanges& changes) {
            // Most saves concern other objects. Only one that updated a lookup job is worth going
            // through all the jobs again.
            const auto isJob = [](const ManagedObject* object) {
                return object && object->isKindOfEntity(QUMediaDataFetcherEntityName);
            };
            if (std::any_of(changes.updated.cbegin(), changes.updated.cend(), isJob))
                tellAboutFailedLookups(false);
        });
    }
    // The views' helpers, when whoever opened the document did not add them.
    LibraryDocumentShelvesHelper* shelves = shelvesHelper();
    // A new helper is added to the document before it gets any views, so it knows its library by
    // the time it fills them.
    if (!shelves) {
        shelves = new LibraryDocumentShelvesHelper;
        document->addHelper(shelves);
    }
    LibraryDocumentMediaHelper* media = mediaHelper();
    if (!media) {
        media = new LibraryDocumentMediaHelper;
        document->addHelper(media);
    }
    shelves->setShelfOutlineView(outlineView_);
    shelves->setSplitViews(shelvesSplit_, detailsSplit_);
    shelves->registerActions(actions_);
    media->setMediumTable(table_);
    media->setFilterField(searchField_);
    media->registerActions(actions_);
    // Comes after both helpers are in the document, because it looks them up there. Without a
    // media helper it would only empty the cover view.
    connectCoverView(document);
    auto* details = document->helper<LibraryDocumentDetailsHelper>();
    if (!details) {
        details = new LibraryDocumentDetailsHelper;
        document->addHelper(details);
    }
    // A pane built for an earlier document is replaced by a fresh one.
    if (detailsPane_->layout()) {
        // A layout on the pane tells that a details helper has already filled it. The fresh widget
        // takes over the object name and the accessible name, and replaceWidget hands back the old
        // pane, which is deleted with its fields.
        QWidget* fresh = new QWidget;
        fresh->setObjectName(detailsPane_->objectName());
        fresh->setAccessibleName(detailsPane_->accessibleName());
        const int index = detailsSplit_->indexOf(detailsPane_);
        delete detailsSplit_->replaceWidget(index, fresh);
        detailsSplit_->setCollapsible(index, true);
        detailsPane_ = fresh;
    }
    details->setViews(detailsSplit_, detailsPane_);
    details->registerActions(actions_);
    // Setting the same document again meets the same details helper; the unique connection keeps
    // the slot from being called twice per change.
    connect(details, &LibraryDocumentDetailsHelper::detailsViewIsCollapsedChanged, this,
            &LibraryWindow::detailsPaneShownChanged, Qt::UniqueConnection);
    detailsPaneShownChanged();
    // The helpers have just added their rows to the table, after the constructor had filled the
    // menus.
    actions_->populateMenuBar(menuBar());
    // Commands follow what is selected: the shelves here, the items through
    // the media helper's rows (validated once per change of the items'
    // selection, not once more for the views' report of it), each time
    // after the window has shown the change.
    connect(shelves->shelvesTreeModel()->selectionModel(), &QItemSelectionModel::selectionChanged, actions_,
            &LibraryWindowActions::validateSoon);
    // Undo and Redo carry the name of the step they would act on, so they are validated on each
    // change of the undo stack.
    if (UndoManager* manager = document->undoManager())
        connect(manager, &UndoManager::changed, actions_, &LibraryWindowActions::validateSoon);
    // The panel lists this document's lookups and shows while its
    // preference is on.
    activityPanel_ = new QUActivityPanel(document->helper<LibraryDocumentAmazonHelper>(), this);
    // A lookup that failed offers to search by hand instead.
    if (auto* lookups = document->helper<LibraryDocumentAmazonHelper>())
        manualItemCreation_ = connect(lookups, &LibraryDocumentAmazonHelper::manualItemCreationRequested, this,
                                      &LibraryWindow::showAddBySearchSheet);
    // A window already on screen may get no further show event, so the document is told here. A
    // hidden one leaves it to showEvent. shownDocument_ is what keeps the two from both telling
    // it.
    if (isVisible()) {
        shownDocument_ = document;
        document->showWindows();
    }
}

// Brings the page and its controls in line with the stored mode. It changes no preference, so it
// can be called at any time once the views are built.
void LibraryWindow::showListOrCovers()
{
    const bool listMode = LibraryDocumentMediaHelper::mediaUseListMode();
    QWidget* shown = listMode ? static_cast<QWidget*>(table_) : coverView_;
    viewModeSwitch_->setSelectedSegment(listMode ? ListSegment : CoversSegment);
    // The header and the size belong to the bookshelf.
    coversHeader_->setVisible(!listMode);
    coverSizeSlider_->setEnabled(!listMode);
    // Checked only after the controls are set: at the first call in list mode the table is already
    // the current page, but the covers header still has to be hidden and the slider disabled.
    if (itemViews_->currentWidget() == shown)
        return;
    // Read before the switch, since hiding the page takes the focus away from it. The keyboard
    // then goes on working in the view that replaces it.
    const bool hadFocus = itemViews_->currentWidget() && itemViews_->currentWidget()->hasFocus();
    itemViews_->setCurrentWidget(shown);
    if (hadFocus)
        shown->setFocus();
}

// The media type counts only when exactly one shelf is selected and it is one that gathers a
// single type. Other selections pass an empty type along with the number of shelves.
QString LibraryWindow::shelfSkinForSelection() const
{
    LibraryDocumentShelvesHelper* shelves = shelvesHelper();
    const QList<QUShelf*> selected = shelves ? shelves->selectedShelfObjects() : QList<QUShelf*>();
    QString type;
    if (selected.size() == 1) {
        if (auto* single = dynamic_cast<QUAllMediaOfASingleEntityTypeShelf*>(selected.first()))
            type = single->mediaType();
    }
    return ShelfLayoutEngine::skinForSelection(int(selected.size()), type);
}

// Null, a closed document or one without a media helper empties both the cover view and its
// header. Otherwise the data sources are set first, then the hooks, then the connections that keep
// the view up to date. Connections of an earlier call are dropped first, so calling it again does
// not double them.
void LibraryWindow::connectCoverView(LibraryDocument* document)
{
    for (const QMetaObject::Connection& connection : std::as_const(coverViewConnections_))
        disconnect(connection);
    coverViewConnections_.clear();
    LibraryDocumentMediaHelper* media = document ? document->helper<LibraryDocumentMediaHelper>() : nullptr;
    if (!document || document->isClosed() || !media) {
        coversHeader_->setShelfMediaArrayController(nullptr);
        coversHeader_->setShelvesTreeModel(nullptr);
        coverView_->setHooks({});
        coverView_->setSelectedShelves({});
        coverView_->setShelfMediaArrayController(nullptr);
        coverView_->setPersistentStoreCoordinator(nullptr);
        return;
    }
    coverView_->setPersistentStoreCoordinator(document->persistentStoreCoordinator());
    coverView_->setShelfMediaArrayController(media->shelfMediaArrayController());
    coversHeader_->setShelfMediaArrayController(media->shelfMediaArrayController());
    if (LibraryDocumentShelvesHelper* shelves = shelvesHelper())
        coversHeader_->setShelvesTreeModel(shelves->shelvesTreeModel());
    // The cover view keeps the hooks and may still call them after the helper or the document is
    // gone. The guarded pointers are null by then, and each hook answers with nothing to do.
    QPointer<LibraryDocumentMediaHelper> helper(media);
    QPointer<LibraryDocument> owner(document);
    QUCoverView::Hooks hooks;
    hooks.setSelectionIndexes = [helper](const QList<qsizetype>& indexes) {
        if (helper)
            helper->setShelfMediaSelectionIndexes(indexes);
    };
    hooks.openSelection = [helper] {
        if (helper)
            helper->showDetailsForSelectedItems();
    };
    hooks.actionMenu = [helper](QWidget* parent) {
        return helper ? helper->actionMenuForSelectedItems(parent) : nullptr;
    };
    // True means that the helper has handled the key; false leaves it unused.
    hooks.keyDown = [helper](QKeyEvent* event) {
        if (!helper || !helper->wantsKeyDown(event))
            return false;
        helper->keyDown(event);
        return true;
    };
    hooks.dragData = [helper]() -> QMimeData* {
        return helper ? helper->mimeDataForDraggableSelectedMedia() : nullptr;
    };
    // The same stacked covers and count badge as a drag from the table.
    hooks.dragImage = [helper] {
        return helper ? MediaDragImage::forMedia(helper->draggableMediaInSelectedObjects()) : QImage();
    };
    hooks.canDrop = [helper](const QMimeData* data) {
        return helper && helper->canDropOnTable(data) ? Qt::CopyAction : Qt::IgnoreAction;
    };
    hooks.drop = [helper](const QMimeData* data) { return helper && helper->dropOnTable(data); };
    // A cover can be set only on an item whose root shelf is this document's own library, and only
    // while that library can be written to. Items from other libraries are refused.
    hooks.acceptsCustomCover = [owner](ManagedObject* medium) {
        auto* item = dynamic_cast<QUMedia*>(medium);
        return owner && !owner->isReadOnly() && item && item->rootShelf() == owner->library();
    };
    hooks.setCustomCover = [owner](ManagedObject* medium, const QUrl& url, const QByteArray& bytes) {
        // The item checks the picture again, saves, and registers the undo.
        auto* item = dynamic_cast<QUMedia*>(medium);
        return owner && item && item->setCustomCoverFromImageURL(url, bytes);
    };
    coverView_->setHooks(std::move(hooks));
    // The skin and the loan looks follow the selected shelves.
    const auto followShelves = [this] {
        coverView_->setShelfImagePackageName(shelfSkinForSelection());
        LibraryDocumentShelvesHelper* shelves = shelvesHelper();
        const QList<QUShelf*> selected = shelves ? shelves->selectedShelfObjects() : QList<QUShelf*>();
        // A list of shelves does not convert to a list of their base class, so a new one is built
        // from its elements.
        coverView_->setSelectedShelves(QList<ManagedObject*>(selected.cbegin(), selected.cend()));
    };
    // The selection signal reports changes only, so the present selection is applied once by hand.
    followShelves();
    // The bookshelf must stop reading the library before the helper (and
    // then the library) goes.
    coverViewConnections_ = {
        connect(media, &QObject::destroyed, this, [this] { connectCoverView(nullptr); }),
        connect(media, &LibraryDocumentMediaHelper::mediaUseListModeChanged, this, &LibraryWindow::showListOrCovers),
        connect(document, &LibraryDocument::closed, this, [this] { connectCoverView(nullptr); }),
    };
    // Kept with the others because a connection to a lambda can be ended singly only through its
    // handle.
    if (LibraryDocumentShelvesHelper* shelves = shelvesHelper())
        coverViewConnections_.append(connect(shelves->shelvesTreeModel()->selectionModel(),
                                             &QItemSelectionModel::selectionChanged, this, followShelves));
    // The mode may have changed while nothing was listening, so the view catches up with the
    // preference.
    showListOrCovers();
}

// Reached from the menu with no keywords, and from a failed lookup with the keywords to start
// from. The second way does not pass the menu's validation, so the read-only state is tested here
// too.
void LibraryWindow::showAddBySearchSheet(const QString& keywords)
{
    if (document_ && !document_->isReadOnly())
        QUManualItemCreationSheetWindowController::runModalSheetForLibraryDocument(document_, this, keywords);
}

void LibraryWindow::showActivityPanel()
{
    QUActivityPanel::showActivityPanel();
}

void LibraryWindow::showAndRaise()
{
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

// The first showing settles the split widths, now that the layout has a real size. The document's
// showWindows is called once per document, not each time the window is hidden and shown again.
void LibraryWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Set before the window had its size, the split was scaled down with
    // it: the source list gets its default width now.
    if (!shownOnce_) {
        shownOnce_ = true;
        // restoreFrame applied this state before the window had its final size, so it is applied
        // once more. The exchange empties the stored copy, so it is used a single time.
        if (!restoredShelvesSplit_.isEmpty())
            shelvesSplit_->restoreState(std::exchange(restoredShelvesSplit_, QByteArray()));
        if (!restoredDetailsSplit_.isEmpty())
            detailsSplit_->restoreState(std::exchange(restoredDetailsSplit_, QByteArray()));
        const QList<int> sizes = shelvesSplit_->sizes();
        // The default width is set only when no saved split was restored and the source list is
        // not collapsed. It never takes more than half: a total of 1000 gives 240 and 760, a total
        // of 400 gives 200 and 200.
        if (!splitsRestored_ && sizes.value(0) > 0) {
            const int total = sizes.value(0) + sizes.value(1);
            const int width = std::min(LibraryDocumentShelvesHelper::DefaultUncollapsedSourceListWidth, total / 2);
            shelvesSplit_->setSizes({width, total - width});
        }
    }
    if (document_ && shownDocument_ != document_) {
        // Noted before the call, so a show event arriving during showWindows does not call it
        // again.
        shownDocument_ = document_;
        document_->showWindows();
    }
}

// Geometry and splitter states are raw bytes. As Base64 they are plain ASCII text, which passes
// through a Latin-1 string unchanged and can be read back by restoreFrame.
void LibraryWindow::saveFrame() const
{
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue(FramePreferenceName, QString::fromLatin1(saveGeometry().toBase64()));
    defaults.setValue(
        SplitPreferenceName,
        QVariantMap{{QStringLiteral("shelves"), QString::fromLatin1(shelvesSplit_->saveState().toBase64())},
                    {QStringLiteral("details"), QString::fromLatin1(detailsSplit_->saveState().toBase64())}});
}

// The answer concerns the window's frame alone; the splits are restored on their own, even when
// the frame is missing or refused.
bool LibraryWindow::restoreFrame()
{
    const UserDefaults& defaults = UserDefaults::standard();
    // Whatever is stored is only a hint: a damaged value is ignored.
    const QByteArray frame = QByteArray::fromBase64(defaults.value(FramePreferenceName).toString().toLatin1());
    const bool restored = !frame.isEmpty() && restoreGeometry(frame);
    const QVariantMap splits = defaults.value(SplitPreferenceName).toMap();
    const QByteArray shelves = QByteArray::fromBase64(splits.value(QStringLiteral("shelves")).toString().toLatin1());
    const QByteArray details = QByteArray::fromBase64(splits.value(QStringLiteral("details")).toString().toLatin1());
    if (!shelves.isEmpty()) {
        // restoreState refuses bytes that are no splitter state. Then the flag stays false and the
        // first showing uses the default width.
        splitsRestored_ = shelvesSplit_->restoreState(shelves);
        // Kept for showEvent only when the window has not been shown; afterwards the state just
        // applied is final.
        if (splitsRestored_ && !shownOnce_)
            restoredShelvesSplit_ = shelves;
    }
    if (!details.isEmpty() && detailsSplit_->restoreState(details) && !shownOnce_)
        restoredDetailsSplit_ = details;
    return restored;
}

// The close is refused while the document is being replaced or when the quit handler says no. The
// frame is saved only once the close is certain.
void LibraryWindow::closeEvent(QCloseEvent* event)
{
    // Mid-restore the library is between files: closing now must not quit
    // (nor close the document the restore is about to open).
    if (documentBeingReplaced_) {
        event->ignore();
        return;
    }
    // The flag is up while the handler runs, so a close() made from inside it is let through
    // instead of asking again. After a refusal it is down, and the next attempt asks anew.
    if (!quitting_ && quitHandler_) {
        quitting_ = true;
        const bool mayQuit = quitHandler_();
        quitting_ = false;
        if (!mayQuit) {
            event->ignore();
            return;
        }
    }
    saveFrame();
    event->accept();
}

void LibraryWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering follows the same rule as moving, and a drag enter event is a kind of drag move
    // event.
    dragMoveEvent(event);
}

void LibraryWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (document_ && document_->draggingEntered(event->mimeData()) == Qt::CopyAction) {
        // Set explicitly because the source may have proposed a move, and a move would let it
        // remove its own data after the drop.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void LibraryWindow::dropEvent(QDropEvent* event)
{
    // The document's answer decides: a drop it did not carry out is ignored, so the source does
    // not take it as done.
    if (document_ && document_->performDragOperation(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}
