/*
 * Runs the details pane beside the media list: its header, tab bar, one page per tab, edit mode,
 * and the commands on the selected items. The document must be set before setViews, which finds
 * the array controller through it, builds the widgets and connects them. After that, selection
 * changes, tab clicks and divider moves update selectedTab_, collapsed_ and userRequestsEditing_,
 * and editingStateMayHaveChanged works out from these whether the fields take typing. Actions
 * arrive by name, are validated against facts gathered once per validation run, and edits to items
 * end in saveChanges.
 */
#include "LibraryDocumentDetailsHelper.h"

#include "AttributeDescription.h"
#include "BKDetailTextField.h"
#include "EntityDescription.h"
#include "BKExtensions.h"
#include "CatalogueStores.h"
#include "FetchKind.h"
#include "KeyPathBinding.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryWindowActions.h"
#include "LocalizedStrings.h"
#include "ManagedObjectModel.h"
#include "QUCoverImageManagedObject.h"
#include "QUDetailsDetailFieldsHoldingView.h"
#include "QUFriend.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUDetailsBox.h"
#include "QUDetailsCautionBarView.h"
#include "QUDetailsHeaderTextField.h"
#include "QULoanView.h"
#include "QUMediumKeyPathHolder.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "QUOutBadgeView.h"
#include "QUReviewsView.h"
#include "QUSimilarView.h"
#include "QUSynopsesView.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "UndoManager.h"
#include "WindowLogging.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QFileInfo>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <numeric>

namespace {

const QString AsinKey = QStringLiteral("asin");
const QString TitleKey = QStringLiteral("title");
const QString CreatorsKey = QStringLiteral("creatorsCompositeString");
// The badge is a square across the header's corner.
constexpr int QUOutBadgeViewSide = 64;

// Segments of the widths the pane gives them, rather than of their text.
class SegmentedTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;
    // An unchanged list returns early, so a resize that leaves the widths as they were costs no
    // new layout of the bar. A changed list is stored before updateGeometry, because the size
    // hints are computed from widths_.
    void setSegmentWidths(const QList<int>& widths)
    {
        if (widths == widths_)
            return;
        widths_ = widths;
        updateGeometry();
        // The bar measures its tabs again only when told they changed.
        setIconSize(iconSize());
    }

protected:
    QSize tabSizeHint(int index) const override
    {
        // The width given by the pane replaces the width of the text, while the height stays the
        // one QTabBar worked out. A tab without a positive entry keeps its text width: when the
        // bar goes from two tabs to five, tabs 2 to 4 have no entry until setSegmentWidths is
        // called again.
        QSize size = QTabBar::tabSizeHint(index);
        if (index >= 0 && index < widths_.size() && widths_.at(index) > 0)
            size.setWidth(widths_.at(index));
        return size;
    }
    // QTabBar may squeeze a tab down to this size when room is short, so giving the full hint here
    // makes the tabs keep the widths they were given.
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

private:
    QList<int> widths_;
};

QString tabLabel(int tab)
{
    // Localized once and kept: they never change while we run.
    static const std::array<QString, LibraryDocumentDetailsHelper::TabCount> labels{
        QULocalizedString("Synopsis"), QULocalizedString("Details"), QULocalizedString("Reviews"),
        QULocalizedString("Similar"), QULocalizedString("Loan")};
    // at() throws for a number outside 0 to TabCount - 1, so this takes a real tab number and not
    // the -1 that selectedTab_ holds before the first tab is chosen.
    return labels.at(size_t(tab));
}

// Gives the kind of catalogue fetch that fills a tab. The Loan tab and numbers that are no tab,
// such as -1, take the default branch, and refreshNetworkDataForSelectedMediaAndSelectedTab then
// fetches nothing.
QString fetchTypeForTab(int tab)
{
    switch (tab) {
    case LibraryDocumentDetailsHelper::SynopsisTab:
        return QUAmazonFetchTypeFetchSynopses;
    case LibraryDocumentDetailsHelper::DetailsTab:
        return QUAmazonFetchTypeFetchBasicAttributes;
    case LibraryDocumentDetailsHelper::ReviewsTab:
        return QUAmazonFetchTypeFetchReviews;
    case LibraryDocumentDetailsHelper::SimilarTab:
        return QUAmazonFetchTypeFetchRecommendations;
    default:
        return {};
    }
}

bool hasASIN(const QUMedia* medium)
{
    return !medium->stringValue(AsinKey).isEmpty();
}

// Gives null for an object of another class as well as for null, so a caller can filter a mixed
// list by testing the result.
QUMedia* asMedium(ManagedObject* object)
{
    return dynamic_cast<QUMedia*>(object);
}

// The answer kept in `answer`, worked out the first time it is asked.
template <typename Work>
bool keptAnswer(std::optional<bool>& answer, Work work)
{
    // The test is whether an answer is held, not whether it is true, so a kept false is not worked
    // out again.
    if (!answer)
        answer = work();
    return *answer;
}

}  // namespace

// Ties the action names to member functions. The closure made by add drops the sender, since those
// commands work on the pane or the current selection. The tab action is added separately because
// its sender carries the tab number; a sender that cannot be read as a number gives 0 from toInt,
// which is the first tab.
LibraryDocumentDetailsHelper::LibraryDocumentDetailsHelper(QObject* parent) : LibraryDocumentHelper(parent)
{
    const auto add = [this](const QString& name, void (LibraryDocumentDetailsHelper::*method)()) {
        addAction(name, [this, method](const QVariant&) { (this->*method)(); });
    };
    add(ShowDetailsPanelAction, &LibraryDocumentDetailsHelper::showDetailsPanel);
    add(HideDetailsPanelAction, &LibraryDocumentDetailsHelper::hideDetailsPanel);
    add(ToggleDetailsPanelAction, &LibraryDocumentDetailsHelper::toggleDetailsPanel);
    add(EditSelectedMediumAction, &LibraryDocumentDetailsHelper::editSelectedMedium);
    addAction(TakeDetailTabIndexAction,
              [this](const QVariant& sender) { takeDetailTabIndexFromSenderTag(sender.toInt()); });
    add(OpenBestAssociatedURLAction, &LibraryDocumentDetailsHelper::openBestAssociatedURLForSelectedMedia);
    add(RevealBestAssociatedURLAction, &LibraryDocumentDetailsHelper::revealInFinderBestAssociatedURLForSelectedMedia);
    add(RefreshDetailsAction, &LibraryDocumentDetailsHelper::refreshDetailsFromAmazonForSelectedMedia);
    add(OverwriteDetailsAction, &LibraryDocumentDetailsHelper::overwriteDetailsFromAmazonForSelectedMedia);
    add(BuyAction, &LibraryDocumentDetailsHelper::buySelectedMediaOnAmazon);
    add(ViewAction, &LibraryDocumentDetailsHelper::viewSelectedMediaOnAmazon);
    add(SellAction, &LibraryDocumentDetailsHelper::sellSelectedMediaOnAmazon);
    add(ViewOtherEditionsAction, &LibraryDocumentDetailsHelper::viewOtherEditionsOfSelectedMediaOnAmazon);
    add(SearchForCoverArtAction, &LibraryDocumentDetailsHelper::searchForCoverArtForSelectedMedia);
    add(RemoveCustomCoverAction, &LibraryDocumentDetailsHelper::removeCustomCoverFromSelectedMedia);
    add(CheckInAction, &LibraryDocumentDetailsHelper::checkInSelectedMedia);
    add(ShowBorrowerShelfAction, &LibraryDocumentDetailsHelper::showSelectedMediumBorrowerShelf);
    add(ShowBorrowerVCardAction, &LibraryDocumentDetailsHelper::showSelectedMediumBorrowerVCard);
}

LibraryDocumentDetailsHelper::~LibraryDocumentDetailsHelper() = default;

void LibraryDocumentDetailsHelper::setLibraryDocument(LibraryDocument* document)
{
    LibraryDocumentHelper::setLibraryDocument(document);
}

// Cuts the signals that reach this helper from the controller and the splitter, so that a later
// selection change or divider drag no longer calls into it. The controller is found through the
// document, so this comes before the base class does its own part.
void LibraryDocumentDetailsHelper::invalidate()
{
    if (QUMediaArrayController* controller = shelfMediaArrayController())
        disconnect(controller, nullptr, this, nullptr);
    if (splitView_)
        disconnect(splitView_, nullptr, this, nullptr);
    LibraryDocumentHelper::invalidate();
}

// Looked up on each call rather than kept. No document, no media helper and no controller all give
// null, and the callers here test for it.
QUMediaArrayController* LibraryDocumentDetailsHelper::shelfMediaArrayController() const
{
    LibraryDocument* document = libraryDocument();
    LibraryDocumentMediaHelper* media = document ? document->helper<LibraryDocumentMediaHelper>() : nullptr;
    return media ? media->shelfMediaArrayController() : nullptr;
}

// Keeps the controller's order and leaves out objects that are no media. The list is built anew on
// each call, so code that asks several questions about the selection holds on to one list, as the
// validation code does through selectionFacts.
QList<QUMedia*> LibraryDocumentDetailsHelper::selectedMedia() const
{
    QList<QUMedia*> media;
    if (QUMediaArrayController* controller = shelfMediaArrayController()) {
        for (ManagedObject* object : controller->selectedObjects()) {
            if (QUMedia* medium = asMedium(object))
                media.append(medium);
        }
    }
    return media;
}

// Builds the pane. It must run once, after the document is set: without a controller nothing is
// built. The order inside matters. Widgets and bindings come first, then the signal connections,
// then collapsed_ is read from the splitter, and the first tab is selected last, because that step
// already uses the pages, the tab bar and collapsed_.
void LibraryDocumentDetailsHelper::setViews(QSplitter* splitView, QWidget* pane)
{
    QUMediaArrayController* controller = shelfMediaArrayController();
    Q_ASSERT_X(splitView && pane && controller, "LibraryDocumentDetailsHelper", "nib hooked up wrong");
    if (!splitView || !pane || !controller)
        return;
    splitView_ = splitView;
    pane_ = pane;
    // The pane is never narrower than its least width while shown: a drag
    // of the divider stops there (or, past half of it, collapses the pane).
    // Collapsed, it has no least width, so that the splitter leaves it shut.
    pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A narrowing window narrows the pane too, not only its divider.
    pane->installEventFilter(this);

    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the title and the creators under it (both as tall as their
    // text), the rating, the loan badge in the corner, and the button of
    // the action menu. The box moves what lies below a field that grows.
    auto* header = new QUDetailsBox(pane);
    header_ = header;
    header->setObjectName(QStringLiteral("detailsHeader"));
    header->setAccessibleName(QULocalizedString("Item"));
    header->resize(HeaderLayoutWidth, 100);

    titleTextField_ = new QUDetailsHeaderTextField(header);
    titleTextField_->setObjectName(QStringLiteral("titleTextField"));
    titleTextField_->setAccessibleName(QUMediumKeyPathHolder::humanReadableNameForKey(TitleKey));
    QFont titleFont = titleTextField_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleTextField_->setFont(titleFont);
    auto* titleBinding = new KeyPathBinding(titleTextField_, "objectValue", controller, TitleKey, titleTextField_);
    titleBinding->setNullPlaceholder(
        BKExtensions::iCapitalizedString(QUMediumKeyPathHolder::humanReadableNameForKey(TitleKey)));
    titleBinding->setMultipleValuesPlaceholder(
        QUMediumKeyPathHolder::humanReadableMultipleValuesStringForKey(TitleKey));
    titleBinding->setNoSelectionPlaceholder(QULocalizedString("No Selection"));
    titleBinding->setPlaceholderProperty("placeholderText");

    // The creators, one name per line ("by" before the first).
    creatorsPrefix_ = new QLabel(QULocalizedString("by"), header);
    creatorsPrefix_->setObjectName(QStringLiteral("creatorsPrefix"));
    creatorsTextField_ = new QUDetailsHeaderTextField(header);
    creatorsTextField_->setObjectName(QStringLiteral("creatorsTextField"));
    creatorsTextField_->setAccessibleName(QULocalizedString("Creators"));
    creatorsTextField_->setMultiLine(true);
    creatorsPrefix_->setBuddy(creatorsTextField_);
    // updateHeaderForSelection looks at this field's text and its placeholderText to decide
    // whether the creators line shows, so the placeholders set here also decide when the line
    // appears.
    auto* creatorsBinding =
        new KeyPathBinding(creatorsTextField_, "objectValue", controller, CreatorsKey, creatorsTextField_);
    creatorsBinding->setNullPlaceholder(QString());
    creatorsBinding->setNoSelectionPlaceholder(QString());
    creatorsBinding->setMultipleValuesPlaceholder(
        QUMediumKeyPathHolder::humanReadableMultipleValuesStringForKey(CreatorsKey));
    creatorsBinding->setPlaceholderProperty("placeholderText");

    ratingLevelIndicator_ = new QUOpaqueBackgroundRatingLevelIndicator(header);
    ratingLevelIndicator_->setObjectName(QStringLiteral("ratingLevelIndicator"));
    ratingLevelIndicator_->setStarsAreLarge(true);
    ratingLevelIndicator_->setMaximumValue(QUMediaMaximumRating);
    ratingLevelIndicator_->setAllowsHalfStars(QUMedia::ratingAllowsHalfStars());
    auto* ratingBinding =
        new KeyPathBinding(ratingLevelIndicator_, "value", controller, QUMediaRatingAttributeKey, ratingLevelIndicator_);
    // The cases without one rating to show are given 0, so a selection of items rated differently
    // looks like an unrated one.
    ratingBinding->setNullPlaceholder(0.0);
    ratingBinding->setNoSelectionPlaceholder(0.0);
    ratingBinding->setMultipleValuesPlaceholder(0.0);
    ratingBinding->setNotApplicablePlaceholder(0.0);
    // The value in stars is converted to its stored form before the binding writes it to the
    // selection. A rating is saved at once and needs no edit mode; updateHeaderForSelection
    // decides whether the indicator takes clicks at all.
    connect(ratingLevelIndicator_, &QUOpaqueBackgroundRatingLevelIndicator::valueEdited, this,
            [this, ratingBinding] {
                ratingBinding->setValue(QUMedia::storedRatingForStars(ratingLevelIndicator_->value()));
                saveChanges();
            });

    actionButton_ = new QToolButton(header);
    actionButton_->setObjectName(QStringLiteral("actionPopUpButton"));
    actionButton_->setAccessibleName(QULocalizedString("Action"));
    actionButton_->setToolTip(QULocalizedString("Action"));
    actionButton_->setText(QStringLiteral("\u2699"));
    actionButton_->setPopupMode(QToolButton::InstantPopup);
    auto* actionMenuHolder = new QMenu(actionButton_);
    actionButton_->setMenu(actionMenuHolder);
    // Rebuilt every time it opens, for the selection of that moment.
    connect(actionMenuHolder, &QMenu::aboutToShow, this, [this, actionMenuHolder] {
        actionMenuHolder->clear();
        // The Alt key is read while the menu opens, so pressing or letting go of it afterwards
        // does not change the items shown.
        QMenu* fresh = actionMenu(actionMenuHolder, QApplication::queryKeyboardModifiers() & Qt::AltModifier);
        // The items still belong to the fresh menu; adding them to the holder only shows them
        // there. The fresh menu must therefore live as long as the holder shows its items, which
        // its parent sees to.
        for (QAction* item : fresh->actions())
            actionMenuHolder->addAction(item);
        fresh->setParent(actionMenuHolder);
    });

    outBadgeView_ = new QUOutBadgeView(header);
    outBadgeView_->bindDueDate(controller, QStringLiteral("loan.dueDate"));

    // Laid out once at a known width; the fields keep the room they leave
    // on the right, the badge and the button keep to the right edge.
    constexpr int margin = 12;
    // The fields keep clear of the badge across the corner.
    constexpr int rightRoom = QUOutBadgeViewSide + 4;
    constexpr int lineGap = 2;
    const int prefixWidth = creatorsPrefix_->sizeHint().width() + 4;
    const QSize stars = ratingLevelIndicator_->sizeHint();
    const QSize button = actionButton_->sizeHint();
    // The stars sit below the two text lines at their starting heights: 12 for the margin, 24 for
    // the title, 2 for the gap, 18 for the creators and 6 more give 62. When a field grows with
    // its text, the box moves the stars down from there.
    const int starsTop = margin + 24 + lineGap + 18 + 6;
    ratingLevelIndicator_->setGeometry(QRect(QPoint(margin, starsTop), stars));
    // The button ends 8 points before the right edge and is centred on the stars. With stars 20
    // high and a button 26 high, the offset is (20 - 26) / 2 = -3, so the button starts 3 points
    // above them.
    actionButton_->setGeometry(
        QRect(QPoint(HeaderLayoutWidth - 8 - button.width(), starsTop + (stars.height() - button.height()) / 2), button));
    header->setPinnedToRight(actionButton_, true);
    outBadgeView_->setGeometry(HeaderLayoutWidth - QUOutBadgeViewSide, 0, QUOutBadgeViewSide, QUOutBadgeViewSide);
    header->setPinnedToRight(outBadgeView_, true);
    header->setVerticalResizing(outBadgeView_, QUDetailsBox::Vertical::FlexibleTop);
    creatorsPrefix_->setGeometry(margin, margin + 24 + lineGap, prefixWidth, creatorsPrefix_->sizeHint().height());
    // The taller of stars and button sets the height, with 8 points below it: for heights of 20
    // and 26 that is 62 + 26 + 8 = 96. A fixed height also sets the minimum height, which is why
    // the resize that follows can read it back.
    header->setFixedHeight(starsTop + std::max(stars.height(), button.height()) + 8);
    header->resize(HeaderLayoutWidth, header->minimumHeight());
    // Everything in place first: sizing the title moves what lies below it.
    creatorsTextField_->setGeometry(margin + prefixWidth, margin + 24 + lineGap,
                                    HeaderLayoutWidth - margin - prefixWidth - rightRoom, 18);
    titleTextField_->setInitialFrame(QRect(margin, margin, HeaderLayoutWidth - margin - rightRoom, 24));
    // Read back from the widget instead of being computed again, because sizing the title just
    // before may have moved this field down.
    creatorsTextField_->setInitialFrame(creatorsTextField_->geometry());
    // The badge covers the corner, so it is raised above its siblings to be drawn over whatever
    // reaches under it.
    outBadgeView_->raise();
    column->addWidget(header);
    // Tab order of the header: title, creators, rating, action button.
    QWidget::setTabOrder(titleTextField_, creatorsTextField_);
    QWidget::setTabOrder(creatorsTextField_, ratingLevelIndicator_);
    QWidget::setTabOrder(ratingLevelIndicator_, actionButton_);

    auto* tabs = new SegmentedTabBar(pane);
    tabBar_ = tabs;
    tabBar_->setObjectName(QStringLiteral("detailsTabBar"));
    tabBar_->setAccessibleName(QULocalizedString("Details Tabs"));
    tabBar_->setDocumentMode(true);
    tabBar_->setDrawBase(false);
    tabBar_->setUsesScrollButtons(false);
    tabBar_->setElideMode(Qt::ElideRight);
    column->addWidget(tabBar_);
    // A click is listened for, rather than a change of the current tab, because a click on the tab
    // already shown must count too: it closes the pane. The bar holds only the tabs that apply, so
    // its index is not the tab number, which is kept in the tab's data. With Synopsis, Details and
    // Loan in the bar, index 2 carries tab 4. Clicks beside the tabs arrive as -1 and are ignored.
    connect(tabBar_, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0 && !updatingTabBar_)
            takeDetailTabIndexFromSenderTag(tabBar_->tabData(index).toInt());
    });

    tabView_ = new QStackedWidget(pane);
    tabView_->setObjectName(QStringLiteral("detailsTabView"));
    // A page is made for each tab number, in order, whether or not the tab applies to the
    // selection. The index of a page in the stack is thus its tab number, and
    // setDetailTabViewSelectedIndex relies on that when it switches pages.
    for (int tab = 0; tab < TabCount; ++tab) {
        QWidget* page = nullptr;
        if (tab == DetailsTab) {
            fieldsScrollArea_ = new QScrollArea(tabView_);
            fieldsScrollArea_->setObjectName(QStringLiteral("detailsScrollView"));
            fieldsScrollArea_->setWidgetResizable(false);
            fieldsScrollArea_->setFrameShape(QFrame::NoFrame);
            fieldsScrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Tab goes from field to field, not to the scroll area.
            fieldsScrollArea_->setFocusPolicy(Qt::NoFocus);
            // Made without a parent; setWidget hands it to the scroll area, which then owns and
            // deletes it. The view is told of its scroll area only after it has been placed there.
            fieldsView_ = new QUDetailsDetailFieldsHoldingView(controller);
            fieldsScrollArea_->setWidget(fieldsView_);
            fieldsView_->setScrollArea(fieldsScrollArea_);
            page = fieldsScrollArea_;
        } else if (tab == LoanTab) {
            loanView_ = new QULoanView(controller, tabView_);
            connect(loanView_, &QULoanView::checkInRequested, this,
                    &LibraryDocumentDetailsHelper::checkInSelectedMedia);
            connect(loanView_, &QULoanView::loanEdited, this, &LibraryDocumentDetailsHelper::saveChanges);
            page = loanView_;
        } else {
            auto* area = new QScrollArea(tabView_);
            area->setObjectName(tab == SynopsisTab      ? QStringLiteral("synopsesScrollView")
                                    : tab == ReviewsTab ? QStringLiteral("reviewsScrollView")
                                                        : QStringLiteral("similarScrollView"));
            area->setWidgetResizable(false);
            area->setFrameShape(QFrame::NoFrame);
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            QUSimpleStackingCollectionView* view = nullptr;
            if (tab == SynopsisTab) {
                synopsesView_ = new QUSynopsesView;
                synopsesView_->setDetailsHelper(this);
                synopsesView_->setController(controller);
                view = synopsesView_;
            } else if (tab == ReviewsTab) {
                view = reviewsView_ = new QUReviewsView;
                view->setController(controller);
            } else {
                view = similarView_ = new QUSimilarView;
                view->setController(controller);
            }
            // Once placed, the view can be matched to its page through enclosingScrollArea, which
            // the handler for changed objects uses to find the view on show.
            view->placeInScrollArea(area);
            page = area;
        }
        page->setAccessibleName(tabLabel(tab));
        tabView_->addWidget(page);
    }
    // While the fields take typing, a striped bar above them says so.
    cautionBar_ = new QUDetailsCautionBarView(pane);
    cautionBar_->setFixedHeight(CautionBarHeight);
    cautionBar_->setDetailsView(fieldsScrollArea_);
    cautionBar_->hide();
    // The bar is made after the pages because it needs the scroll area of the fields, yet it
    // stands above them: the layout follows the order of the addWidget calls, which is header, tab
    // bar, caution bar, pages.
    column->addWidget(cautionBar_);
    column->addWidget(tabView_, 1);

    // Edits to the fields, the title and the creators are saved as they are reported, so there is
    // no separate save step when edit mode ends.
    connect(fieldsView_, &BKDetailFieldsHoldingView::valueEdited, this, &LibraryDocumentDetailsHelper::saveChanges);
    connect(fieldsView_, &QUDetailsDetailFieldsHoldingView::mediaChangedByAction, this,
            &LibraryDocumentDetailsHelper::saveChanges);
    connect(titleTextField_, &BKDetailTextField::objectValueEdited, this, &LibraryDocumentDetailsHelper::saveChanges);
    connect(creatorsTextField_, &BKDetailTextField::objectValueEdited, this,
            &LibraryDocumentDetailsHelper::saveChanges);
    // Return ends edit mode; a double click on a value starts it.
    const auto leave = [this] { setUserRequestsEditingDetailView(false); };
    connect(fieldsView_, &BKDetailFieldsHoldingView::returnPressedInField, this, leave);
    connect(titleTextField_, &BKDetailTextField::returnPressed, this, leave);
    connect(creatorsTextField_, &BKDetailTextField::returnPressed, this, leave);
    // A double click is only a request. If the selection or the tab does not allow editing,
    // editingStateMayHaveChanged leaves the fields as they are and withdraws the request after the
    // current event.
    const auto enter = [this] {
        if (!userRequestsEditing_)
            setUserRequestsEditingDetailView(true);
    };
    connect(fieldsView_, &BKDetailFieldsHoldingView::doubleClickOnTextField, this, enter);
    connect(titleTextField_, &BKDetailTextField::doubleClicked, this, enter);
    connect(creatorsTextField_, &BKDetailTextField::doubleClicked, this, enter);
    // Tab leaves the title for the first field shown.
    connect(fieldsView_, &BKDetailFieldsHoldingView::didRelayout, this, [this] {
        // keyOrder holds row indexes in the order the rows were placed, and the same index finds
        // the row in orderedDetailFields. The link from the action button is set again after each
        // relayout, because another selection may put another field first.
        const QList<int>& order = fieldsView_->lastLayout().keyOrder;
        if (!order.isEmpty())
            QWidget::setTabOrder(actionButton_, fieldsView_->orderedDetailFields().at(order.first()).valueView);
    });

    connect(controller, &ArrayController::selectionChanged, this, &LibraryDocumentDetailsHelper::selectionChanged);
    if (LibraryDocument* document = libraryDocument(); document && document->libraryManagedObjectContext()) {
        // Reviews, descriptions and similar items arrive from the catalogue
        // after the selection: the tab shown reads its items again (the
        // others do when they next show).
        connect(document->libraryManagedObjectContext(), &ManagedObjectContext::objectsDidChange, this, [this] {
            if (!tabView_)
                return;
            // A loan edited by itself: the badge and the Loan tab read it again.
            if (outBadgeView_)
                outBadgeView_->refreshDueDate();
            if (loanView_ && tabView_->currentWidget() == loanView_)
                loanView_->refresh();
            QWidget* shown = tabView_->currentWidget();
            // The casts give three different view types one common pointer type for the loop. The
            // view that sits in the page on show reads its items again, and the other two are left
            // alone.
            for (QUSimpleStackingCollectionView* view : {static_cast<QUSimpleStackingCollectionView*>(synopsesView_),
                                                         static_cast<QUSimpleStackingCollectionView*>(reviewsView_),
                                                         static_cast<QUSimpleStackingCollectionView*>(similarView_)}) {
                if (view && view->enclosingScrollArea() == shown)
                    view->resetCollectionViewItems();
            }
        });
    }
    connect(controller, &ArrayController::selectedObjectsChanged, this, [this] {
        // A selected item's ASIN or loan may have come or gone.
        if (!collapsed_)
            updateSegmentControllerSegmentsForSelectedMedia();
    });
    connect(splitView_, &QSplitter::splitterMoved, this, &LibraryDocumentDetailsHelper::splitterMoved);

    const QList<int> sizes = splitView_->sizes();
    // Fewer than two sizes, or a last size of 0, counts as collapsed; splitterMoved applies the
    // same test. A width above 0 is kept, so that the pane can return to it after being hidden.
    collapsed_ = sizes.size() < 2 || sizes.last() == 0;
    if (!collapsed_)
        lastPaneWidth_ = sizes.last();
    // This comes after the widgets are built, since it finds the bindings by searching the pane's
    // children, and after collapsed_ is known, since that decides whether they are suspended.
    suspendBindingsWhileCollapsed();
    applyPaneMinimumWidth();
    // One change to the first tab, with what follows from it.
    selectedTab_ = -1;
    setDetailTabViewSelectedIndex(0);
    // The bar is still empty at this point and gets its tabs here. If the first tab does not apply
    // to the selection, this call also moves on to the lowest one that does.
    updateSegmentControllerSegmentsForSelectedMedia();
    editingStateMayHaveChanged();
    updateHeaderForSelection();
}

void LibraryDocumentDetailsHelper::registerActions(LibraryWindowActions* actions)
{
    if (!actions)
        return;
    using Row = LibraryWindowActions::Row;
    using State = LibraryWindowActions::State;
    // The window's table outlives a helper whose document was replaced (a
    // restore): a gone helper's rows are disabled.
    const auto state = [guard = QPointer<LibraryDocumentDetailsHelper>(this)](const QString& action) {
        // The action name is copied into the closure, so it does not depend on the caller's
        // string. One call answers both whether the row is enabled and what its title is now.
        return [guard, action] {
            if (!guard)
                return State{false, {}};
            return State{guard->validateUserInterfaceItem(action), guard->titleForAction(action)};
        };
    };
    actions->addRow({.action = EditSelectedMediumAction,
                     .menu = LibraryWindowActions::ItemMenu,
                     .title = QULocalizedString("Edit Item"),
                     .shortcut = QKeySequence(Qt::CTRL | Qt::Key_E),
                     .separatorBefore = true,
                     .validate = state(EditSelectedMediumAction)});
    actions->addRow({.action = ToggleDetailsPanelAction,
                     .menu = LibraryWindowActions::ViewMenu,
                     .title = QULocalizedString("Show Item Details"),
                     .shortcut = QKeySequence(Qt::CTRL | Qt::Key_I),
                     .separatorBefore = true,
                     .validate = state(ToggleDetailsPanelAction)});
    actions->addRow({.action = ShowDetailsPanelAction, .title = QULocalizedString("Show Item Details")});
    actions->addRow({.action = HideDetailsPanelAction, .title = QULocalizedString("Hide Item Details")});
    // Titles with "%@" have a place for the store's name. titleForAction gives the filled-in title
    // when the row is validated, because the name depends on the items selected at that moment.
    const struct {
        const QString& action;
        const char* title;
    } itemRows[] = {
        {OpenBestAssociatedURLAction, "Play"},
        {RevealBestAssociatedURLAction, "Reveal in Finder"},
        {CheckInAction, "Check In"},
        {RemoveCustomCoverAction, "Remove Custom Cover Art"},
        {SearchForCoverArtAction, "Search for Cover Art"},
        {RefreshDetailsAction, "Refresh Details from %@"},
        {OverwriteDetailsAction, "Revert All Details from %@"},
        {BuyAction, "Buy on %@"},
        {SellAction, "Sell Used on %@"},
        {ViewAction, "View on %@"},
        {ViewOtherEditionsAction, "View Other Editions on %@"},
        {ShowBorrowerShelfAction, "Show Borrower's Shelf"},
        {ShowBorrowerVCardAction, "Show Borrower's Card"},
    };
    for (const auto& row : itemRows)
        actions->addRow(
            Row{.action = row.action, .title = QULocalizedString(row.title), .validate = state(row.action)});
    // The title or state of some rows depends on edit mode and on whether the pane is open, so a
    // change of either has the rows validated again.
    connect(this, &LibraryDocumentDetailsHelper::isEditingDetailViewChanged, actions,
            &LibraryWindowActions::validateAll);
    connect(this, &LibraryDocumentDetailsHelper::detailsViewIsCollapsedChanged, actions,
            &LibraryWindowActions::validateAll);
}

// ---- State -------------------------------------------------------------------

void LibraryDocumentDetailsHelper::setDetailTabViewSelectedIndex(int index)
{
    // TabCount is a legal argument and means that no tab applies:
    // updateSegmentControllerSegmentsForSelectedMedia passes it when its search finds none. It is
    // turned into 0 first, so with nothing selected the pane rests on the first page, and repeated
    // calls end at the comparison with selectedTab_.
    if (index == TabCount)
        index = 0;
    if (index < 0 || index > TabCount || index == selectedTab_)
        return;
    // Stored before the widgets and listeners are told. A call for the same index that comes back
    // during those steps then returns at once.
    selectedTab_ = index;
    if (tabView_)
        tabView_->setCurrentIndex(index);
    if (tabBar_) {
        // While the flag is set, the click handler ignores the bar. The tab is searched by its
        // data because its place in the bar depends on which other tabs apply; if the bar does not
        // hold it, the bar's current tab stays as it is.
        const QScopedValueRollback<bool> guard(updatingTabBar_, true);
        for (int i = 0; i < tabBar_->count(); ++i) {
            if (tabBar_->tabData(i).toInt() == index)
                tabBar_->setCurrentIndex(i);
        }
    }
    // Changed objects refresh the loan page only while it is on show, so it may be out of date
    // when it comes to the front.
    if (index == LoanTab && loanView_)
        loanView_->refresh();
    emit detailTabViewSelectedIndexChanged(index);
    // Both steps read selectedTab_, so they come after the change. The fetch depends on the tab,
    // and moving to Reviews, Similar or Loan takes away the permission to edit.
    refreshNetworkDataForSelectedMediaAndSelectedTab();
    editingStateMayHaveChanged();
}

void LibraryDocumentDetailsHelper::setDetailsViewIsCollapsed(bool collapsed)
{
    if (collapsed == collapsed_)
        return;
    // The order counts here. The functions called below read collapsed_, so it is set first. The
    // bindings are resumed before the header is updated, because the header looks at the text they
    // put into the creators field.
    collapsed_ = collapsed;
    suspendBindingsWhileCollapsed();
    if (!collapsed)
        updateHeaderForSelection();
    applyPaneMinimumWidth();
    emit detailsViewIsCollapsedChanged(collapsed);
    // While the pane was closed, selection changes caused neither a fetch nor a new set of tabs,
    // so both are made up for on opening. The tab update may also move to another tab if the
    // selection no longer has the one shown before.
    if (!collapsed) {
        refreshNetworkDataForSelectedMediaAndSelectedTab();
        updateSegmentControllerSegmentsForSelectedMedia();
    } else {
        // Closing withdraws the request to edit, so opening the pane again does not bring edit
        // mode back by itself.
        setUserRequestsEditingDetailView(false);
    }
    editingStateMayHaveChanged();
}

void LibraryDocumentDetailsHelper::setUserRequestsEditingDetailView(bool requests)
{
    // This flag is only the user's wish. Whether the fields really take typing also depends on
    // editingIsAllowed, and isEditingDetailView combines the two.
    if (requests == userRequestsEditing_)
        return;
    // Asked while userRequestsEditing_ still has its old value. The two values differ here, so
    // this branch is entered only when edit mode is in force and being switched off. The fields
    // are then still editable and can hand over what was typed.
    if (isEditingDetailView()) {
        // What is being typed is kept before the fields stop taking it.
        if (fieldsView_)
            fieldsView_->commitEditing();
        if (titleTextField_)
            titleTextField_->commitEditing();
        if (creatorsTextField_)
            creatorsTextField_->commitEditing();
        // If a widget inside the pane has the keyboard, it passes to the tab view, so that a field
        // that stops being editable does not keep it. Focus elsewhere in the program is left where
        // it is.
        if (QWidget* focus = QApplication::focusWidget(); focus && tabView_ && pane_ && pane_->isAncestorOf(focus))
            tabView_->setFocus(Qt::OtherFocusReason);
    }
    userRequestsEditing_ = requests;
    editingStateMayHaveChanged();
}

LibraryDocumentDetailsHelper::SelectionFacts& LibraryDocumentDetailsHelper::selectionFacts() const
{
    // Facts are kept for one validation run, so that many menu items share one walk over the
    // selection. A run number of 0 is treated as no run, and then each call gathers the facts
    // anew. The reference returned is to the member itself: a later call outside a run empties and
    // refills the same object, so answers read earlier must not be expected to stay in it.
    const quint64 run = LibraryWindowActions::validationRun();
    if (run == 0 || run != facts_.run) {
        // Replacing the whole struct drops the kept answers and the host name together with the
        // old list; keeping one of them would mix two selections.
        facts_ = SelectionFacts();
        facts_.run = run;
        facts_.media = selectedMedia();
    }
    return facts_;
}

bool LibraryDocumentDetailsHelper::selectionIsEditable() const
{
    // True when each selected item has the document's own library as its root shelf. One item from
    // elsewhere is enough for false, and so is an empty selection, which all_of alone would let
    // through as true.
    SelectionFacts& facts = selectionFacts();
    return keptAnswer(facts.editable, [this, &media = facts.media] {
        LibraryDocument* document = libraryDocument();
        ManagedObject* library = document ? document->library() : nullptr;
        return library && !media.isEmpty()
            && std::all_of(media.cbegin(), media.cend(), [library](QUMedia* m) { return m->rootShelf() == library; });
    });
}

bool LibraryDocumentDetailsHelper::selectionHasLoan() const
{
    // One lent item is enough, so the answer for a mixed selection is true; checkInSelectedMedia
    // then leaves the items without a loan alone.
    SelectionFacts& facts = selectionFacts();
    return keptAnswer(facts.anyLoan, [&media = facts.media] {
        return std::any_of(media.cbegin(), media.cend(), [](QUMedia* m) { return m->loan() != nullptr; });
    });
}

bool LibraryDocumentDetailsHelper::selectionHasASIN() const
{
    // True as soon as one item has a catalogue number. Validation asks this first, since the kept
    // answer may save testing the items one by one.
    SelectionFacts& facts = selectionFacts();
    return keptAnswer(facts.anyASIN,
                      [&media = facts.media] { return std::any_of(media.cbegin(), media.cend(), hasASIN); });
}

bool LibraryDocumentDetailsHelper::canEditSelectedMedia() const
{
    return selectionIsEditable();
}

bool LibraryDocumentDetailsHelper::editingIsAllowed() const
{
    // Of the tabs, only Synopsis (0) and Details (1) lie below ReviewsTab. The two cheap tests
    // stand before the one that may have to walk the whole selection.
    return selectedTab_ < ReviewsTab && !collapsed_ && canEditSelectedMedia();
}

bool LibraryDocumentDetailsHelper::isEditingDetailView() const
{
    return userRequestsEditing_ && editingIsAllowed();
}

void LibraryDocumentDetailsHelper::editingStateMayHaveChanged()
{
    // The condition is tested again inside the timer, because by then the selection or tab may
    // allow editing once more, and the request then stands. The timer is bound to this helper and
    // does nothing if the helper is gone.
    if (userRequestsEditing_ && !editingIsAllowed()) {
        // Edit mode goes off by itself once the selection or the tab no
        // longer allows it, after the current event.
        QTimer::singleShot(0, this, [this] {
            if (userRequestsEditing_ && !editingIsAllowed())
                setUserRequestsEditingDetailView(false);
        });
    }
    // wasEditing_ is the state last passed to the widgets, and they are touched only when the
    // state differs. For example, a click on Reviews while editing makes this false at once and
    // locks the fields. The timer then clears the request, and its own call here finds no
    // difference and returns.
    const bool editing = isEditingDetailView();
    if (editing == wasEditing_)
        return;
    // Stored before the widgets and listeners hear of it, so that a call coming back from them
    // sees no further change.
    wasEditing_ = editing;
    if (fieldsView_)
        fieldsView_->setEditing(editing);
    if (titleTextField_)
        titleTextField_->setEditable(editing);
    if (creatorsTextField_)
        creatorsTextField_->setEditable(editing);
    if (cautionBar_)
        cautionBar_->setVisible(editing);
    updateHeaderForSelection();
    emit isEditingDetailViewChanged(editing);
}


void LibraryDocumentDetailsHelper::suspendBindingsWhileCollapsed()
{
    // Nobody sees a collapsed pane: its fields stop following the selection
    // (thousands of items after a select-all or a typed letter) and read it
    // once when the pane opens.
    if (!pane_)
        return;
    // This reaches the bindings that exist under the pane at this moment. One added later keeps
    // its own state until the pane is next opened or closed.
    for (KeyPathBinding* binding : pane_->findChildren<KeyPathBinding*>())
        binding->setSuspended(collapsed_);
}

void LibraryDocumentDetailsHelper::updateHeaderForSelection()
{
    // A collapsed pane's header is brought up to date when it opens.
    if (!header_ || collapsed_)
        return;
    // The rating takes clicks and keys only on the user's own items; the
    // creators line shows while there are creators or they are edited.
    ratingLevelIndicator_->setEditable(canEditSelectedMedia());
    // While editing, the creators line shows even when empty, because there would otherwise be no
    // field to type the first name into.
    const bool editing = isEditingDetailView();
    const bool hasCreators = !creatorsTextField_->toPlainText().isEmpty()
        || !creatorsTextField_->placeholderText().isEmpty();
    creatorsPrefix_->setVisible(editing || hasCreators);
    creatorsTextField_->setVisible(editing || hasCreators);
}

void LibraryDocumentDetailsHelper::selectionChanged()
{
    // The header and the tabs follow the new selection first, and the editing state is worked out
    // last, when the tab is settled. Moving from one editable item to another leaves the request
    // in place, so edit mode carries over.
    updateHeaderForSelection();
    if (!collapsed_) {
        updateSegmentControllerSegmentsForSelectedMedia();
        // An empty selection ends the user's request here and now, while one that merely cannot be
        // edited is left to the timer in editingStateMayHaveChanged.
        if (selectedMedia().isEmpty())
            setUserRequestsEditingDetailView(false);
        else
            refreshNetworkDataForSelectedMediaAndSelectedTab();
    }
    editingStateMayHaveChanged();
}

// ---- Tabs --------------------------------------------------------------------

LibraryDocumentDetailsHelper::Segments LibraryDocumentDetailsHelper::segmentsForMedia(const QList<QUMedia*>& media)
{
    // Says which tabs apply, as one flag per tab number, with all flags off at first. No selection
    // leaves them off; otherwise Details is on and the rest depends on whether one or several
    // items are selected.
    Segments segments{};
    if (media.isEmpty())
        return segments;
    segments[DetailsTab] = true;
    if (media.size() == 1) {
        QUMedia* medium = media.last();
        const bool asin = hasASIN(medium);
        // One item gets the Synopsis tab if it is in the user's library, so that a synopsis can be
        // written there, or if it has a synopsis of the user's or a catalogue number.
        segments[SynopsisTab] =
            medium->isInUsersPersonalLibrary() || medium->toOne(QUMediaUserSynopsisRelationshipKey) != nullptr || asin;
        // A missing net rating reads as 0 and does not bring up the tab by itself.
        segments[ReviewsTab] = medium->toOne(QUMediaUserReviewRelationshipKey) != nullptr
            || medium->valueForKey(QStringLiteral("netRating")).toDouble() > 0 || asin;
        segments[SimilarTab] = asin;
        segments[LoanTab] = medium->loan() != nullptr;
        return segments;
    }
    // Several: the catalogue tabs when they share one catalogue number.
    const QString first = media.first()->stringValue(AsinKey);
    // Items numbered X, X and X share the catalogue tabs; X, X and a blank do not, and neither do
    // items that are all blank. The rule is stricter than the one for a single item: two library
    // items without a number have no Synopsis tab, although each alone would.
    const bool oneASIN = !first.isEmpty() && std::all_of(media.cbegin(), media.cend(), [&first](QUMedia* medium) {
        return medium->stringValue(AsinKey) == first;
    });
    segments[SynopsisTab] = segments[ReviewsTab] = segments[SimilarTab] = oneASIN;
    // The Loan tab needs a loan on each of the selected items, whereas the check-in command is
    // content with one.
    segments[LoanTab] =
        std::all_of(media.cbegin(), media.cend(), [](QUMedia* medium) { return medium->loan() != nullptr; });
    return segments;
}

void LibraryDocumentDetailsHelper::updateSegmentControllerSegmentsForSelectedMedia()
{
    if (!tabBar_)
        return;
    const Segments segments = segmentsForMedia(selectedMedia());
    // segmentsKnown_ makes the first call fill the bar even if the flags equal the starting value
    // of segments_. After that the bar is rebuilt only when the set of tabs changes, so moving
    // between similar items leaves it untouched.
    if (!segmentsKnown_ || segments != segments_) {
        segmentsKnown_ = true;
        segments_ = segments;
        // Removing and adding tabs moves the bar's current tab about, and the flag keeps the click
        // handler out of it meanwhile. The tab number goes into the tab's data, since skipped tabs
        // make the bar's index differ from it.
        const QScopedValueRollback<bool> guard(updatingTabBar_, true);
        while (tabBar_->count() > 0)
            tabBar_->removeTab(0);
        for (int tab = 0; tab < TabCount; ++tab) {
            if (!segments[size_t(tab)])
                continue;
            const int index = tabBar_->addTab(tabLabel(tab));
            tabBar_->setTabData(index, tab);
            if (tab == selectedTab_)
                tabBar_->setCurrentIndex(index);
        }
        emit segmentsChanged();
    }
    // If the tab on show no longer applies, the lowest one that does takes its place. With Similar
    // (3) on show and a move to a library item without a catalogue number, that is Synopsis (0).
    // With nothing selected no flag is on, lowest stays at TabCount, and the setter turns that
    // into 0.
    if (selectedTab_ < 0 || selectedTab_ >= TabCount || !segments_[size_t(selectedTab_)]) {
        int lowest = TabCount;
        for (int tab = 0; tab < TabCount; ++tab) {
            if (segments_[size_t(tab)]) {
                lowest = tab;
                break;
            }
        }
        setDetailTabViewSelectedIndex(lowest);
    }
    // Done last and even when the tabs stayed the same, since the widths depend on both the number
    // of tabs and the width of the pane.
    resizeSegmentedControlSegmentsToFitDetailsView();
}

// Shares a width among the tabs in whole points, without letting the rounding add up. One point
// per tab and one more are left out first. Each end position is rounded up, and a tab gets the
// distance from the previous end.
QList<int> LibraryDocumentDetailsHelper::segmentWidths(double width, int count)
{
    QList<int> widths;
    if (count <= 0)
        return widths;
    // For a width of 300 and 4 tabs the share is (300 - 5) / 4 = 73.75. The ends 73.75, 147.5,
    // 221.25 and 295 round up to 74, 148, 222 and 295, so the widths are 74, 74, 74 and 73,
    // together 295. Rounding each share up by itself would give 296. A width too small for the
    // tabs gives entries of 0 or less, which tabSizeHint passes over.
    const double share = (width - (count + 1)) / count;
    double running = 0;
    int given = 0;
    for (int i = 0; i < count; ++i) {
        const int next = int(std::ceil(running + share)) - given;
        widths.append(next);
        running += share;
        given += next;
    }
    return widths;
}

void LibraryDocumentDetailsHelper::resizeSegmentedControlSegmentsToFitDetailsView()
{
    // The cast relies on setViews having put a SegmentedTabBar into tabBar_. Before that, or once
    // the pane is gone, there is nothing to size.
    if (auto* tabs = static_cast<SegmentedTabBar*>(tabBar_.data()); tabs && pane_)
        tabs->setSegmentWidths(segmentWidths(pane_->width(), tabs->count()));
}

bool LibraryDocumentDetailsHelper::eventFilter(QObject* watched, QEvent* event)
{
    // The tabs share the pane's width, whatever changed it.
    if (watched == pane_ && event->type() == QEvent::Resize)
        resizeSegmentedControlSegmentsToFitDetailsView();
    // The resize is only watched, not consumed: the event goes on to the base class, whose answer
    // decides whether the pane receives it.
    return LibraryDocumentHelper::eventFilter(watched, event);
}

void LibraryDocumentDetailsHelper::refreshNetworkDataForSelectedMediaAndSelectedTab()
{
    // Fetches what the tab on show needs, and only for a single item with a catalogue number; a
    // selection of several fetches nothing. A closed pane does not fetch either, and
    // setDetailsViewIsCollapsed makes up for it on opening.
    if (collapsed_)
        return;
    const QList<QUMedia*> media = selectedMedia();
    if (media.size() != 1 || !hasASIN(media.first()))
        return;
    const QString fetchType = fetchTypeForTab(selectedTab_);
    LibraryDocument* document = libraryDocument();
    auto* lookups = document ? document->helper<LibraryDocumentAmazonHelper>() : nullptr;
    if (fetchType.isEmpty() || !lookups)
        return;
    // Every tab shows its job at once, not only some of them.
    if (lookups->refreshAbstractAmazonAttributesHolder(media.first(), fetchType))
        document->libraryManagedObjectContext()->processPendingChanges();
}

void LibraryDocumentDetailsHelper::showFullDetailsAndSetDetailTabIndex(int index)
{
    // The tab is set before the pane opens. While the pane is closed, the tab change skips its
    // fetch and the opening then does it, so the fetch is asked for once and for the right tab.
    setDetailTabViewSelectedIndex(index);
    if (collapsed_)
        showDetailsPanel();
}

void LibraryDocumentDetailsHelper::editNewMedium(QUMedia* medium)
{
    if (!medium)
        return;
    LibraryDocument* document = libraryDocument();
    // The item is selected first, since the steps that follow work on the selection and not on the
    // item passed in. The test after it stops if that did not leave exactly one editable item
    // selected.
    if (auto* media = document ? document->helper<LibraryDocumentMediaHelper>() : nullptr)
        media->selectMedia({medium}, true);
    if (!canEditSelectedMedia() || selectedMedia().size() != 1)
        return;
    showFullDetailsAndSetDetailTabIndex(DetailsTab);
    // Edit mode is switched on before the title takes the keyboard, so that the field is already
    // editable. With its text selected, typing replaces the title.
    setUserRequestsEditingDetailView(true);
    if (titleTextField_) {
        titleTextField_->setFocus(Qt::OtherFocusReason);
        titleTextField_->selectAll();
    }
}

// ---- Split view --------------------------------------------------------------

void LibraryDocumentDetailsHelper::applyPaneMinimumWidth()
{
    if (pane_)
        pane_->setMinimumWidth(collapsed_ ? 0 : MinimumPaneWidth);
}

int LibraryDocumentDetailsHelper::minimumWidthOfMediaView() const
{
    return MinimumMediaWidth;
}

void LibraryDocumentDetailsHelper::showDetailsPanel()
{
    if (!collapsed_ || !splitView_)
        return;
    // With 1000 points in total, a kept pane width of 300 and both minimums smaller than their
    // parts, this gives 700 and 300. In a window too narrow for both minimums the two sizes add up
    // to more than the total, and the splitter scales them to fit.
    const QList<int> sizes = splitView_->sizes();
    const int total = std::accumulate(sizes.cbegin(), sizes.cend(), 0);
    const int pane = lastPaneWidth_ > 0 ? std::max(lastPaneWidth_, MinimumPaneWidth) : MinimumPaneWidth;
    const int media = std::max(minimumWidthOfMediaView(), total - pane);
    splitView_->setSizes({media, std::max(MinimumPaneWidth, total - media)});
    // setSizes does not raise splitterMoved, so the new state has to be set here. This also gives
    // the pane its least width back, now that it has been opened.
    setDetailsViewIsCollapsed(false);
}

void LibraryDocumentDetailsHelper::hideDetailsPanel()
{
    if (collapsed_ || !splitView_)
        return;
    // The width is noted before the pane closes, so that showDetailsPanel can bring it back.
    const QList<int> sizes = splitView_->sizes();
    if (sizes.size() >= 2 && sizes.last() > 0)
        lastPaneWidth_ = sizes.last();
    // The least width is lifted before the pane is set to 0. setDetailsViewIsCollapsed would lift
    // it too, but only after setSizes has already run against it.
    const int total = std::accumulate(sizes.cbegin(), sizes.cend(), 0);
    if (pane_)
        pane_->setMinimumWidth(0);
    splitView_->setSizes({total, 0});
    setDetailsViewIsCollapsed(true);
}

void LibraryDocumentDetailsHelper::toggleDetailsPanel()
{
    if (collapsed_)
        showDetailsPanel();
    else
        hideDetailsPanel();
}

void LibraryDocumentDetailsHelper::splitterMoved()
{
    const QList<int> sizes = splitView_->sizes();
    const bool collapsed = sizes.size() < 2 || sizes.last() == 0;
    // A drag that shuts the pane leaves the kept width at the last one seen while it was open, so
    // a later show has a width to return to. setDetailsViewIsCollapsed ignores repeated values, so
    // the steps of a drag that do not open or close the pane cost little.
    if (!collapsed)
        lastPaneWidth_ = sizes.last();
    setDetailsViewIsCollapsed(collapsed);
    resizeSegmentedControlSegmentsToFitDetailsView();
}

void LibraryDocumentDetailsHelper::takeDetailTabIndexFromSenderTag(int tag)
{
    // Choosing the tab already on show closes the pane, and choosing it again opens it on the same
    // tab. With Details on show, a tag of 1 hides the pane, while a tag of 0 switches to Synopsis.
    if (tag == selectedTab_ && !collapsed_)
        hideDetailsPanel();
    else
        showFullDetailsAndSetDetailTabIndex(tag);
}

void LibraryDocumentDetailsHelper::editSelectedMedium()
{
    // The command works as a switch and tests the user's request, not the state in force. It can
    // therefore take back a request even where the selection does not allow editing, which is also
    // why validation keeps it enabled then.
    if (userRequestsEditing_) {
        setUserRequestsEditingDetailView(false);
        return;
    }
    if (!canEditSelectedMedia())
        return;
    // Editing is requested after the Details tab is on show and the pane is open, because
    // editingIsAllowed needs both a tab that can be edited and an open pane.
    showFullDetailsAndSetDetailTabIndex(DetailsTab);
    setUserRequestsEditingDetailView(true);
}

// ---- Validation ----------------------------------------------------------------

bool LibraryDocumentDetailsHelper::validateUserInterfaceItem(const QString& action) const
{
    // The three panel commands depend on collapsed_ at most, so they are answered before the
    // selection is looked at.
    if (action == ShowDetailsPanelAction)
        return collapsed_;
    if (action == HideDetailsPanelAction)
        return !collapsed_;
    if (action == ToggleDetailsPanelAction)
        return true;
    // The rest ask about the selected items. any is false for an empty selection, so the commands
    // that use it are disabled when nothing is selected.
    const QList<QUMedia*>& media = selectionFacts().media;
    const auto any = [&media](auto test) { return std::any_of(media.cbegin(), media.cend(), test); };
    // Editable items are never none, and any item has the details tab.
    if (action == EditSelectedMediumAction)
        return userRequestsEditing_ || selectionIsEditable();
    // The kept answer comes first and spares the walk when no item has a catalogue number. The
    // walk is still needed, because the number must belong to an item that is not a collection.
    if (action == RefreshDetailsAction)
        return selectionHasASIN()
            && any([](QUMedia* m) { return hasASIN(m) && !QUiTunesAbstractCollectionMedia::isCollection(*m); });
    // Reverting writes over an item's details, so on top of the conditions for a refresh the same
    // item must be editable by the user.
    if (action == OverwriteDetailsAction)
        return selectionHasASIN() && any([](QUMedia* m) {
            return m->isEditableByUser() && hasASIN(m) && !QUiTunesAbstractCollectionMedia::isCollection(*m);
        });
    if (action == ViewAction || action == BuyAction || action == SellAction)
        return !media.isEmpty();
    // A loan need not have a borrower, so having a loan is not enough; one item with a borrower
    // enables both commands.
    if (action == ShowBorrowerShelfAction || action == ShowBorrowerVCardAction)
        return selectionHasLoan() && any([](QUMedia* m) {
                   auto* loan = dynamic_cast<QULoan*>(m->loan());
                   return loan && loan->borrower();
               });
    if (action == CheckInAction)
        return selectionHasLoan();
    // Both conditions must hold for the same item. An untitled library item next to a titled one
    // from elsewhere does not enable the search.
    if (action == SearchForCoverArtAction)
        return any([](QUMedia* m) { return m->isInUsersPersonalLibrary() && !m->stringValue(TitleKey).isEmpty(); });
    if (action == OpenBestAssociatedURLAction)
        return any([](QUMedia* m) { return !m->bestAssociatedURL().isEmpty(); });
    // An item's best address is its own, or else a web page: only items
    // with an address of their own can have a file to show.
    if (action == RevealBestAssociatedURLAction)
        return any([](QUMedia* m) {
            return !m->stringValue(QUMediaAssociatedURLAttributeKey).isEmpty() && m->bestAssociatedURL().isLocalFile();
        });
    if (action == RemoveCustomCoverAction || action == ViewOtherEditionsAction)
        return !media.isEmpty();
    return LibraryDocumentHelper::validateUserInterfaceItem(action);
}

QString LibraryDocumentDetailsHelper::titleForAction(const QString& action) const
{
    if (action == ToggleDetailsPanelAction)
        return collapsed_ ? QULocalizedString("Show Item Details") : QULocalizedString("Hide Item Details");
    // No selection and a single item both give the singular.
    if (action == EditSelectedMediumAction)
        return selectionFacts().media.size() < 2 ? QULocalizedString("Edit Item") : QULocalizedString("Edit Items");
    // Read from every selected item: only for the titles that name it.
    const bool namesHost = action == ViewAction || action == BuyAction || action == SellAction
        || action == RefreshDetailsAction || action == OverwriteDetailsAction || action == ViewOtherEditionsAction;
    if (!namesHost)
        return {};
    const QString host = displayHostname();
    if (action == ViewAction)
        return QUDetailsDetailFieldsHoldingView::titleWithHost("View on %@", host);
    if (action == BuyAction)
        return QUDetailsDetailFieldsHoldingView::titleWithHost("Buy on %@", host, "Buy from %@");
    if (action == SellAction)
        return QUDetailsDetailFieldsHoldingView::titleWithHost("Sell Used on %@", host);
    if (action == RefreshDetailsAction)
        return QUDetailsDetailFieldsHoldingView::titleWithHost("Refresh Details from %@", host);
    if (action == OverwriteDetailsAction)
        return QUDetailsDetailFieldsHoldingView::titleWithHost("Revert All Details from %@", host);
    if (action == ViewOtherEditionsAction)
        return QUDetailsDetailFieldsHoldingView::titleWithHost("View Other Editions on %@", host);
    return {};
}

QString LibraryDocumentDetailsHelper::displayHostname() const
{
    // Finding the host looks at the selected items, so the result is kept with the other facts. In
    // one validation run the six titles that name the host share a single lookup.
    SelectionFacts& facts = selectionFacts();
    if (!facts.host)
        facts.host = QUDetailsDetailFieldsHoldingView::displayHostnameForMedia(facts.media);
    return *facts.host;
}

// ---- The action menu ------------------------------------------------------------

QMenu* LibraryDocumentDetailsHelper::actionMenu(QWidget* parent, bool alternate)
{
    // Builds the menu for the current selection and gives it to parent. An empty selection gives
    // an empty menu, not null. The flags are gathered first in one pass, each saying whether at
    // least one item has the property, and they decide which entries and separators appear.
    auto* menu = new QMenu(parent);
    const QList<QUMedia*> media = selectedMedia();
    if (media.isEmpty())
        return menu;
    LibraryDocument* document = libraryDocument();
    ManagedObject* library = document ? document->library() : nullptr;
    bool hasLink = false, hasFileLink = false, hasLoan = false, hasCustomCover = false, canSearchCover = false,
         hasAsin = false;
    for (QUMedia* medium : media) {
        const QUrl link = medium->bestAssociatedURL();
        hasLink = hasLink || !link.isEmpty();
        hasFileLink = hasFileLink || link.isLocalFile();
        hasLoan = hasLoan || medium->loan();
        const bool inLibrary = library && medium->rootShelf() == library;
        // Once one custom cover is found, the lookups are skipped for the remaining items.
        if (inLibrary && !hasCustomCover) {
            ManagedObject* cover = medium->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
            ManagedObject* entry = medium->amazonPerCountryCacheEntry();
            const bool draggedIn = cover && cover->valueForKey(QUCoverImageIsCoverImageDraggedInAttributeKey).toBool();
            // The cover also counts as custom when a catalogue entry exists and its cover is
            // another object than the item's. Item cover A against entry cover B is custom; the
            // same cover on both, or none on both, is not, unless it was dragged in. Without an
            // entry only the dragged-in mark decides.
            const bool notTheCatalogues =
                entry && entry->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey) != cover;
            hasCustomCover = draggedIn || notTheCatalogues;
        }
        canSearchCover = canSearchCover || (inLibrary && !medium->stringValue(TitleKey).isEmpty());
        hasAsin = hasAsin || hasASIN(medium);
    }
    const QString host = displayHostname();
    const auto add = [this, menu](const QString& title, const QString& action, const QKeySequence& shortcut = {}) {
        QAction* item = menu->addAction(title);
        item->setData(action);
        item->setShortcut(shortcut);
        // An action that this helper does not handle is left enabled here, because its own
        // validation cannot speak for it; performMenuAction passes such an action to the document.
        // The helper's own actions follow validateUserInterfaceItem.
        item->setEnabled(validateUserInterfaceItem(action) || !respondsToAction(action));
        connect(item, &QAction::triggered, this, [this, action] { performMenuAction(action); });
        return item;
    };
    if (media.size() > 1) {
        add(QULocalizedString("New Shelf from Selection"), MakeNewShelfAction);
        menu->addSeparator();
    }
    if (hasLink) {
        QAction* play = add(QULocalizedString("Play"), OpenBestAssociatedURLAction);
        play->setIcon(QApplication::style()->standardIcon(QStyle::SP_MediaPlay));
        if (hasFileLink)
            add(QULocalizedString("Reveal in Finder"), RevealBestAssociatedURLAction);
    }
    if (hasLoan)
        add(QULocalizedString("Check In"), CheckInAction);
    if (hasCustomCover)
        add(QULocalizedString("Remove Custom Cover Art"), RemoveCustomCoverAction);
    // The separator is added only when the group above it has an entry, so the menu does not get
    // two in a row here.
    if (hasLink || hasLoan || hasCustomCover)
        menu->addSeparator();
    add(QULocalizedString("E-mail to a Friend") + BKExtensions::ellipsisString(), EmailAction);
    if (canSearchCover)
        add(QULocalizedString("Search for Cover Art"), SearchForCoverArtAction);
    menu->addSeparator();
    if (hasAsin) {
        // Alt held: the revert takes the refresh's place.
        if (alternate)
            add(QUDetailsDetailFieldsHoldingView::titleWithHost("Revert All Details from %@", host),
                OverwriteDetailsAction, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
        else
            add(QUDetailsDetailFieldsHoldingView::titleWithHost("Refresh Details from %@", host), RefreshDetailsAction,
                QKeySequence(Qt::CTRL | Qt::Key_R));
    }
    add(media.size() > 1 ? QULocalizedString("Duplicate Items") : QULocalizedString("Duplicate Item"), DuplicateAction,
        QKeySequence(Qt::CTRL | Qt::Key_D));
    add(media.size() > 1 ? QULocalizedString("Delete Items") : QULocalizedString("Delete Item"), DeleteAction,
        QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    menu->addSeparator();
    // Buying and selling are offered only if an item has a catalogue number, while the View entry
    // after them is there for any selection.
    if (hasAsin) {
        add(QUDetailsDetailFieldsHoldingView::titleWithHost("Buy on %@", host, "Buy from %@"), BuyAction,
            QKeySequence(Qt::CTRL | Qt::Key_Plus));
        add(QUDetailsDetailFieldsHoldingView::titleWithHost("Sell Used on %@", host), SellAction,
            QKeySequence(Qt::CTRL | Qt::Key_Dollar));
    }
    add(QUDetailsDetailFieldsHoldingView::titleWithHost("View on %@", host), ViewAction);
    return menu;
}

bool LibraryDocumentDetailsHelper::performMenuAction(const QString& action)
{
    // The helper's own actions come first. Others, such as Duplicate or Delete when they are not
    // handled here, go to the document. The result is false if there is no document to pass them
    // to.
    if (respondsToAction(action))
        return performAction(action);
    LibraryDocument* document = libraryDocument();
    return document && document->performAction(action);
}

// ---- Item actions -----------------------------------------------------------------

void LibraryDocumentDetailsHelper::saveChanges()
{
    // The shared last step of the commands and edits that change items. Without a document, or
    // after it has closed, nothing is saved; an edit reported late by a field then ends here.
    LibraryDocument* document = libraryDocument();
    if (document && !document->isClosed())
        document->libraryManagedObjectContext()->processPendingChangesAndSave();
}

void LibraryDocumentDetailsHelper::openBestAssociatedURLForSelectedMedia()
{
    for (QUMedia* medium : selectedMedia())
        medium->openBestAssociatedURL();
}

void LibraryDocumentDetailsHelper::showItemsInFileManager(const QList<QUrl>& urls)
{
    QStringList uris;
    QList<QUrl> folders;
    // The folders are gathered for the fallback and listed once each: two files in one folder give
    // two URIs but a single folder to open.
    for (const QUrl& url : urls) {
        uris.append(url.toString());
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath());
        if (!folders.contains(folder))
            folders.append(folder);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asked without waiting: a file manager slow to answer must not hold
    // the window. Without one on the bus, the folders open.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        for (const QUrl& folder : std::as_const(folders))
            QUMedia::openURL(folder);
        return;
    }
    // The call gets 5000 milliseconds; running out of time counts as an error, just like a missing
    // service. The watcher is a child of this helper, so if the helper goes first, the reply is no
    // longer waited for.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, folders] {
        watcher->deleteLater();
        // A good reply means the file manager has taken over. Otherwise the folders open, without
        // the files being selected in them.
        if (!watcher->isError())
            return;
        for (const QUrl& folder : folders)
            QUMedia::openURL(folder);
    });
}

void LibraryDocumentDetailsHelper::revealInFinderBestAssociatedURLForSelectedMedia()
{
    QList<QUrl> files;
    // Items whose best address is a web page are passed over, so a mixed selection shows just its
    // files.
    for (QUMedia* medium : selectedMedia()) {
        const QUrl url = medium->bestAssociatedURL();
        if (url.isLocalFile())
            files.append(url);
    }
    // The file manager shows each file selected in its folder.
    if (!files.isEmpty())
        showItemsInFileManager(files);
}

void LibraryDocumentDetailsHelper::refreshDetailsFromAmazonForSelectedMedia()
{
    // The items are refreshed one after the other and saved together at the end. Unlike the
    // validation, this does not filter them; an item that cannot be refreshed is left to its own
    // method.
    for (QUMedia* medium : selectedMedia())
        medium->refreshDetailsUsingBestMethod();
    saveChanges();
}

void LibraryDocumentDetailsHelper::overwriteDetailsFromAmazonForSelectedMedia()
{
    for (QUMedia* medium : selectedMedia())
        medium->overwriteDetailsUsingASIN();
    saveChanges();
}

void LibraryDocumentDetailsHelper::buySelectedMediaOnAmazon()
{
    for (QUMedia* medium : selectedMedia())
        medium->buyOnAmazon();
}

void LibraryDocumentDetailsHelper::viewSelectedMediaOnAmazon()
{
    for (QUMedia* medium : selectedMedia())
        medium->viewOnAmazon();
}

void LibraryDocumentDetailsHelper::sellSelectedMediaOnAmazon()
{
    // Items without a catalogue number are passed over, since the page is found by that number.
    // The country code is taken from each item, so one selection can open pages of different
    // stores.
    for (QUMedia* medium : selectedMedia()) {
        if (hasASIN(medium))
            QUAbstractAmazonAttributesHolderManagedObject::openURL(
                QUrl(CatalogueStores::urlToListMediumForSaleOnAmazonWithASIN(medium->stringValue(AsinKey),
                                                                             medium->countryCode())));
    }
}

void LibraryDocumentDetailsHelper::viewOtherEditionsOfSelectedMediaOnAmazon()
{
    // As with selling, one page opens for each item that has a catalogue number, in the store of
    // that item's country.
    for (QUMedia* medium : selectedMedia()) {
        if (hasASIN(medium))
            QUAbstractAmazonAttributesHolderManagedObject::openURL(
                QUrl(CatalogueStores::urlToViewOtherEditionsOnAmazonWithASIN(medium->stringValue(AsinKey),
                                                                             medium->countryCode())));
    }
}

QUrl LibraryDocumentDetailsHelper::coverArtSearchURL(const QString& title)
{
    // The whole title is one escaped value between quotes: an "&", "#" or
    // "+" in it is part of the title, not of the query.
    const QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(title));
    // "Rock & Roll" is escaped to Rock%20%26%20Roll and stands between two %22, the escaped
    // quotes. The string is fully escaped by now, so it is parsed strictly, without the repairs
    // that the tolerant mode would try.
    return QUrl(QStringLiteral("https://images.google.com/images?q=%22") + escaped
                    + QStringLiteral("%22&gbv=2&svnum=10&safe=active&sa=G&imgsz=small%7Cmedium%7Clarge%7Cxlarge"),
                QUrl::StrictMode);
}

void LibraryDocumentDetailsHelper::searchForCoverArtForSelectedMedia()
{
    for (QUMedia* medium : selectedMedia()) {
        // One search opens per titled item. Items without a title are skipped, as there would be
        // nothing to search for.
        const QString title = medium->stringValue(TitleKey);
        if (title.isEmpty())
            continue;
        const QUrl url = coverArtSearchURL(title);
        if (url.isValid())
            QUAbstractAmazonAttributesHolderManagedObject::openURL(url);
    }
}

void LibraryDocumentDetailsHelper::removeCustomCoverFromSelectedMedia()
{
    int removed = 0;
    // removeCustomCover reports whether it removed something, and only those items are counted.
    // The count decides both on the wording of the undo step and on whether there is anything to
    // save.
    for (QUMedia* medium : selectedMedia())
        removed += medium->removeCustomCover() ? 1 : 0;
    LibraryDocument* document = libraryDocument();
    // The plural name is set only when two or more covers went; for a single one, whatever undo
    // name is already in place stays.
    if (removed > 1 && document && document->undoManager())
        document->undoManager()->setActionName(QULocalizedString("Remove Custom Cover from Items"));
    if (removed > 0)
        saveChanges();
}

void LibraryDocumentDetailsHelper::checkInSelectedMedia()
{
    // Only lent items have a loan to end; the others are left alone.
    QList<QUMedia*> lent;
    for (QUMedia* medium : selectedMedia()) {
        if (medium->loan())
            lent.append(medium);
    }
    // The lent items are collected before a loan is touched. Afterwards their loans may be gone,
    // and the list is still needed to name the undo step.
    if (lent.isEmpty())
        return;
    for (QUMedia* medium : std::as_const(lent)) {
        if (auto* loan = dynamic_cast<QULoan*>(medium->loan()))
            loan->userRequestsDelete();
    }
    LibraryDocument* document = libraryDocument();
    if (document && document->undoManager()) {
        // The list is not empty here, so fewer than two means exactly one, and its title goes into
        // the name. Several items share a general name.
        document->undoManager()->setActionName(
            lent.size() < 2 ? QString(QULocalizedString("Check-in %@"))
                                  .replace(QStringLiteral("%@"), lent.last()->bestKnownTitleWithMediumType())
                            : QULocalizedString("Check-in Items"));
    }
    saveChanges();
}

void LibraryDocumentDetailsHelper::showSelectedMediumBorrowerShelf()
{
    QList<ManagedObject*> borrowers;
    QList<QUMedia*> items;
    // Two lists are built: the borrowers, listed once each, and the items that have one. Three
    // items lent to two friends give two shelves and three items. Lent items without a borrower
    // are in neither list.
    for (QUMedia* medium : selectedMedia()) {
        auto* loan = dynamic_cast<QULoan*>(medium->loan());
        ManagedObject* borrower = loan ? loan->borrower() : nullptr;
        if (!borrower)
            continue;
        if (!borrowers.contains(borrower))
            borrowers.append(borrower);
        items.append(medium);
    }
    LibraryDocument* document = libraryDocument();
    if (borrowers.isEmpty() || !document)
        return;
    // The shelves are selected first, because the second step selects items on the shelves that
    // are current by then.
    if (auto* shelves = document->helper<LibraryDocumentShelvesHelper>())
        shelves->setSelectedShelves(borrowers);
    if (auto* media = document->helper<LibraryDocumentMediaHelper>())
        media->selectMediaOnCurrentShelves(QList<ManagedObject*>(items.cbegin(), items.cend()));
}

void LibraryDocumentDetailsHelper::showSelectedMediumBorrowerVCard()
{
    // Opens a single card, that of the first selected item whose borrower is a QUFriend with an
    // address book record, and then stops. Items without a loan, a friend or a record are passed
    // over, and if none qualifies nothing happens.
    for (QUMedia* medium : selectedMedia()) {
        auto* loan = dynamic_cast<QULoan*>(medium->loan());
        auto* borrower = loan ? dynamic_cast<QUFriend*>(loan->borrower()) : nullptr;
        const QUrl card = borrower ? borrower->urlToAddressBookRecord() : QUrl();
        if (!card.isEmpty()) {
            QUAbstractAmazonAttributesHolderManagedObject::openURL(card);
            return;
        }
    }
}
