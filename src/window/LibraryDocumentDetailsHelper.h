#pragma once

#include "LibraryDocumentHelper.h"

#include "BKDetailTextField.h"
#include "QUDetailsBox.h"
#include "QUDetailsCautionBarView.h"
#include "QUDetailsHeaderTextField.h"
#include "QULoanView.h"
#include "QUOpaqueBackgroundRatingLevelIndicator.h"
#include "QUOutBadgeView.h"
#include "QUDetailsDetailFieldsHoldingView.h"
#include "QUReviewsView.h"
#include "QUSimilarView.h"
#include "QUSynopsesView.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QString>
#include <QTabBar>
#include <QToolButton>

#include <array>
#include <optional>

class LibraryWindowActions;
class ManagedObject;
class QMenu;
class QUMedia;
class QUMediaArrayController;
class QWidget;

// Runs the details pane at the right of the window: the split between the
// items and the pane, the pane's five tabs (only those that have something
// to show for the selection get a segment), its header (the item's title),
// and edit mode, in which the fields take typing. It also builds the menu
// of actions on the selected items (the pane's action button, and the
// context menu of the item views and the source list) and carries them out.
class LibraryDocumentDetailsHelper : public LibraryDocumentHelper {
    Q_OBJECT

public:
    enum Tab { SynopsisTab = 0, DetailsTab, ReviewsTab, SimilarTab, LoanTab, TabCount };
    using Segments = std::array<bool, TabCount>;

    static constexpr int MinimumPaneWidth = 280;
    static constexpr int MinimumMediaWidth = 374;
    // The width the header is first laid out at.
    static constexpr int HeaderLayoutWidth = MinimumPaneWidth;
    static constexpr int CautionBarHeight = 8;

    static inline const QString ShowDetailsPanelAction = QStringLiteral("showDetailsPanel:");
    static inline const QString HideDetailsPanelAction = QStringLiteral("hideDetailsPanel:");
    static inline const QString ToggleDetailsPanelAction = QStringLiteral("toggleDetailsPanel:");
    static inline const QString TakeDetailTabIndexAction = QStringLiteral("takeDetailTabIndexFromSenderTag:");
    static inline const QString EditSelectedMediumAction = QStringLiteral("editSelectedMedium:");
    static inline const QString OpenBestAssociatedURLAction = QStringLiteral("openBestAssociatedURLForSelectedMedia:");
    static inline const QString RevealBestAssociatedURLAction =
        QStringLiteral("revealInFinderBestAssociatedURLForSelectedMedia:");
    static inline const QString RefreshDetailsAction = QStringLiteral("refreshDetailsFromAmazonForSelectedMedia:");
    static inline const QString OverwriteDetailsAction = QStringLiteral("overwriteDetailsFromAmazonForSelectedMedia:");
    static inline const QString BuyAction = QStringLiteral("buySelectedMediaOnAmazon:");
    static inline const QString ViewAction = QStringLiteral("viewSelectedMediaOnAmazon:");
    static inline const QString SellAction = QStringLiteral("sellSelectedMediaOnAmazon:");
    static inline const QString ViewOtherEditionsAction = QStringLiteral("viewOtherEditionsOfSelectedMediaOnAmazon:");
    static inline const QString SearchForCoverArtAction = QStringLiteral("searchForCoverArtForSelectedMedia:");
    static inline const QString RemoveCustomCoverAction = QStringLiteral("removeCustomCoverFromSelectedMedia:");
    static inline const QString CheckInAction = QStringLiteral("checkInSelectedMedia:");
    static inline const QString ShowBorrowerShelfAction = QStringLiteral("showSelectedMediumBorrowerShelf:");
    static inline const QString ShowBorrowerVCardAction = QStringLiteral("showSelectedMediumBorrowerVCard:");
    static inline const QString MakeNewShelfAction = QStringLiteral("makeNewShelfFromSelectedMedia:");
    static inline const QString EmailAction = QStringLiteral("emailSelectedMedia:");
    static inline const QString DuplicateAction = QStringLiteral("duplicateSelectedMedia:");
    static inline const QString DeleteAction = QStringLiteral("deleteSelectedMedia:");

    explicit LibraryDocumentDetailsHelper(QObject* parent = nullptr);
    ~LibraryDocumentDetailsHelper() override;

    void setLibraryDocument(LibraryDocument* document) override;
    void invalidate() override;

    // Builds the pane's contents into `pane`, the last widget of `splitView`.
    void setViews(QSplitter* splitView, QWidget* pane);
    void registerActions(LibraryWindowActions* actions);

    QUMediaArrayController* shelfMediaArrayController() const;
    QList<QUMedia*> selectedMedia() const;

    QSplitter* detailsSplitView() const { return splitView_; }
    QTabBar* segmentedControl() const { return tabBar_; }
    QStackedWidget* tabView() const { return tabView_; }
    QUDetailsHeaderTextField* titleTextField() const { return titleTextField_; }
    QUDetailsHeaderTextField* creatorsTextField() const { return creatorsTextField_; }
    QLabel* creatorsPrefix() const { return creatorsPrefix_; }
    QUDetailsBox* headerBox() const { return header_; }
    QUOpaqueBackgroundRatingLevelIndicator* ratingLevelIndicator() const { return ratingLevelIndicator_; }
    QUOutBadgeView* outBadgeView() const { return outBadgeView_; }
    QULoanView* loanView() const { return loanView_; }
    QUDetailsCautionBarView* cautionBar() const { return cautionBar_; }
    QUDetailsDetailFieldsHoldingView* detailFieldsView() const { return fieldsView_; }
    QToolButton* actionPopUpButton() const { return actionButton_; }
    QUSynopsesView* synopsesView() const { return synopsesView_; }
    QUReviewsView* reviewsView() const { return reviewsView_; }
    QUSimilarView* similarView() const { return similarView_; }

    int detailTabViewSelectedIndex() const { return selectedTab_; }
    // 5 (none has a segment) is taken as 0.
    void setDetailTabViewSelectedIndex(int index);
    bool detailsViewIsCollapsed() const { return collapsed_; }
    void setDetailsViewIsCollapsed(bool collapsed);
    bool userRequestsEditingDetailView() const { return userRequestsEditing_; }
    // Switching off commits the field being edited.
    void setUserRequestsEditingDetailView(bool requests);
    bool canEditSelectedMedia() const;
    bool editingIsAllowed() const;
    bool isEditingDetailView() const;

    // Which tabs have a segment for these items; `asinOfSelection` is the
    // selection's single ASIN (empty when they differ).
    static Segments segmentsForMedia(const QList<QUMedia*>& media);
    Segments segments() const { return segments_; }
    // Whole widths of `count` segments sharing `width`: each takes
    // (width - (count + 1)) / count, rounded so the total is rounded up.
    static QList<int> segmentWidths(double width, int count);

    void showFullDetailsAndSetDetailTabIndex(int index);
    void editNewMedium(QUMedia* medium);
    void showDetailsPanel();
    void hideDetailsPanel();
    void toggleDetailsPanel();
    void takeDetailTabIndexFromSenderTag(int tag);
    void editSelectedMedium();

    // The menu of actions on the selected items (empty without any).
    // `alternate`: the Alt-held variant (Revert in place of Refresh).
    QMenu* actionMenu(QWidget* parent, bool alternate = false);
    // Where the action menu sends its items: the document's routing.
    bool performMenuAction(const QString& action);

    bool validateUserInterfaceItem(const QString& action) const override;
    // A menu item's title for now ("Edit Items" for several).
    QString titleForAction(const QString& action) const;

    // The cover-art search for a title: the title a single query value.
    static QUrl coverArtSearchURL(const QString& title);

    // Item actions.
    void openBestAssociatedURLForSelectedMedia();
    void revealInFinderBestAssociatedURLForSelectedMedia();
    void refreshDetailsFromAmazonForSelectedMedia();
    void overwriteDetailsFromAmazonForSelectedMedia();
    void buySelectedMediaOnAmazon();
    void viewSelectedMediaOnAmazon();
    void sellSelectedMediaOnAmazon();
    void viewOtherEditionsOfSelectedMediaOnAmazon();
    void searchForCoverArtForSelectedMedia();
    void removeCustomCoverFromSelectedMedia();
    void checkInSelectedMedia();
    void showSelectedMediumBorrowerShelf();
    void showSelectedMediumBorrowerVCard();

    // Saves the library (one committed edit, one save).
    void saveChanges();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void isEditingDetailViewChanged(bool editing);
    void detailTabViewSelectedIndexChanged(int index);
    void detailsViewIsCollapsedChanged(bool collapsed);
    void segmentsChanged();

private:
    // What the commands ask of the selected items, kept through one
    // validation run of the window's commands (LibraryWindowActions::
    // validationRun()): a selection of thousands of items is listed once
    // per run, and each answer more than one command shares is worked out
    // once, instead of once per command. Outside a run nothing is kept.
    struct SelectionFacts {
        quint64 run = 0;
        QList<QUMedia*> media;
        std::optional<bool> editable;
        std::optional<bool> anyLoan;
        std::optional<bool> anyASIN;
        std::optional<QString> host;
    };
    SelectionFacts& selectionFacts() const;
    bool selectionIsEditable() const;
    bool selectionHasLoan() const;
    bool selectionHasASIN() const;

    void selectionChanged();
    void suspendBindingsWhileCollapsed();
    void updateHeaderForSelection();
    void updateSegmentControllerSegmentsForSelectedMedia();
    void refreshNetworkDataForSelectedMediaAndSelectedTab();
    void editingStateMayHaveChanged();
    void resizeSegmentedControlSegmentsToFitDetailsView();
    void splitterMoved();
    int minimumWidthOfMediaView() const;
    void applyPaneMinimumWidth();
    QString displayHostname() const;
    void showItemsInFileManager(const QList<QUrl>& urls);

    // The views belong to the window, which may close before the document.
    QPointer<QSplitter> splitView_;
    QPointer<QWidget> pane_;
    QPointer<QTabBar> tabBar_;
    QPointer<QStackedWidget> tabView_;
    QPointer<QUDetailsBox> header_;
    QPointer<QUDetailsHeaderTextField> titleTextField_;
    QPointer<QUDetailsHeaderTextField> creatorsTextField_;
    QPointer<QLabel> creatorsPrefix_;
    QPointer<QUOpaqueBackgroundRatingLevelIndicator> ratingLevelIndicator_;
    QPointer<QUOutBadgeView> outBadgeView_;
    QPointer<QULoanView> loanView_;
    QPointer<QUDetailsCautionBarView> cautionBar_;
    QPointer<QUDetailsDetailFieldsHoldingView> fieldsView_;
    QPointer<QScrollArea> fieldsScrollArea_;
    QPointer<QToolButton> actionButton_;
    QPointer<QUSynopsesView> synopsesView_;
    QPointer<QUReviewsView> reviewsView_;
    QPointer<QUSimilarView> similarView_;
    Segments segments_{};
    bool segmentsKnown_ = false;
    int selectedTab_ = 0;
    bool collapsed_ = true;
    bool userRequestsEditing_ = false;
    bool wasEditing_ = false;
    int lastPaneWidth_ = 0;
    bool updatingTabBar_ = false;
    mutable SelectionFacts facts_;
};
