#include "QUSheetWindowController.h"

#include "BKViewHierarchy.h"
#include "CheckableButtonAccessible.h"
#include "LibraryDocument.h"
#include "QUSheetContentBorderView.h"
#include "SheetContentBorder.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizePolicy>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QUuid>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace {

// How far down the window its own menu bar reaches; none for a menu bar the
// desktop shows elsewhere.
int menuBarHeight(const QWidget* window)
{
    const auto* main = qobject_cast<const QMainWindow*>(window);
    const QWidget* bar = main ? main->menuWidget() : nullptr;
    return bar && bar->isVisible() ? std::max(0, bar->geometry().bottom() + 1) : 0;
}

const char* const IdentifierProperty = "sheetItemIdentifier";
const char* const PaneButtonProperty = "sheetPaneButton";

// A pane's button as a screen reader sees it: a page tab, selected while
// its pane shows, that the press action chooses. Qt shows a checkable tool
// button as a check box whose toggle action it never performs, so a screen
// reader could not change panes at all.
class PaneButtonAccessible : public QAccessibleWidget {
public:
    explicit PaneButtonAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::PageTab) { }

    QString text(QAccessible::Text kind) const override
    {
        const QString own = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !own.isEmpty())
            return own;
        return CheckableButtonAccessible::shownTitle(button()->text());
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override
    {
        return button()->isEnabled() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && button()->isEnabled())
            button()->click();
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

QAccessibleInterface* paneButtonFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QToolButton") && object && object->property(PaneButtonProperty).toBool())
        return new PaneButtonAccessible(static_cast<QToolButton*>(object));
    return nullptr;
}

QString identifierOf(const QAction* item)
{
    return item->property(IdentifierProperty).toString();
}

bool widthSizable(const QWidget* view)
{
    return view && (view->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag);
}

bool heightSizable(const QWidget* view)
{
    return view && (view->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag);
}

// The least height of a pane at `width`. A pane holding text that wraps
// (a note under a list) needs more lines the narrower it is, which its
// width-blind minimum size hint does not count: below this, the layout
// lays its rows over one another.
int leastPaneHeight(const QWidget* view, int width)
{
    int least = view->minimumSizeHint().height();
    if (const QLayout* layout = view->layout(); layout && layout->hasHeightForWidth())
        least = std::max(least, layout->totalMinimumHeightForWidth(width));
    return least;
}

// The height a pane asks for at `width`, as above.
int paneHeight(const QWidget* view, int width)
{
    int height = view->sizeHint().height();
    if (const QLayout* layout = view->layout(); layout && layout->hasHeightForWidth())
        height = layout->totalHeightForWidth(width);
    return std::max(height, leastPaneHeight(view, width));
}

}  // namespace

QUSheetWindowController::QUSheetWindowController(LibraryDocument* document, QWidget* window)
    : KeyboardReturningDialog(window, Qt::Sheet), libraryDocument_(document)
{
    setWindowModality(Qt::WindowModal);
    static const bool accessible = [] {
        QAccessible::installFactory(paneButtonFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    toolbar_ = new QToolBar(this);
    // A toolbar of its own per sheet: nothing of one sheet's toolbar is
    // shared with another's or kept between runs.
    toolbar_->setObjectName(QUuid::createUuid().toString(QUuid::WithoutBraces));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    paneGroup_ = new QActionGroup(this);
    paneGroup_->setExclusive(true);
    // An item's icon can come after the sheet is laid out (the desktop is
    // asked for it without waiting); the pane moves down with the taller
    // toolbar instead of the toolbar squeezing its buttons.
    toolbar_->installEventFilter(this);
    scroller_ = new QScrollArea(this);
    scroller_->setObjectName(QStringLiteral("sheetScroller"));
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The pane area is sized by hand (layoutContent), not by the scroller.
    scroller_->setWidgetResizable(false);
    paneHost_ = new QWidget;
    paneHost_->setObjectName(QStringLiteral("sheetContent"));
    scroller_->setWidget(paneHost_);
    connect(this, &QDialog::finished, this, &QUSheetWindowController::sheetDidEnd);
}

QUSheetWindowController::~QUSheetWindowController() = default;

void QUSheetWindowController::showSheet()
{
    open();
}

void QUSheetWindowController::sheetDidEnd(int)
{
    // Whatever is being typed is taken before the sheet goes.
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
    hide();
    restoreGrownWindow();
    deleteLater();
}

void QUSheetWindowController::restoreGrownWindow()
{
    QWidget* window = grownWindow_;
    grownWindow_ = nullptr;
    // A window the user has moved or resized since keeps what the user did.
    if (!window || window->geometry() != windowGrownTo_
        || (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    window->setGeometry(windowBeforeGrowing_);
}

QStringList QUSheetWindowController::toolbarSelectableItemIdentifiers() const
{
    return {};
}

QStringList QUSheetWindowController::toolbarDefaultItemIdentifiers() const
{
    QStringList identifiers{FlexibleSpaceItemIdentifier};
    identifiers += toolbarSelectableItemIdentifiers();
    identifiers += FlexibleSpaceItemIdentifier;
    return identifiers;
}

QStringList QUSheetWindowController::toolbarItemIdentifiers() const
{
    QStringList identifiers;
    for (const QAction* item : toolbar_->actions()) {
        identifiers += identifierOf(item);
    }
    return identifiers;
}

QAction* QUSheetWindowController::toolbarItemForItemIdentifier(const QString& identifier)
{
    if (identifier == FlexibleSpaceItemIdentifier) {
        auto* spacer = new QWidget;
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* item = new QWidgetAction(toolbar_);
        item->setDefaultWidget(spacer);
        return item;
    }
    return nullptr;
}

QAction* QUSheetWindowController::makeItem(const QString& identifier)
{
    QAction* item = toolbarItemForItemIdentifier(identifier);
    if (!item) {
        return nullptr;
    }
    item->setProperty(IdentifierProperty, identifier);
    if (identifier != FlexibleSpaceItemIdentifier) {
        item->setObjectName(identifier);
        item->setCheckable(true);
        paneGroup_->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { toolbarItemDidChange(item); });
    }
    return item;
}

void QUSheetWindowController::insertItem(QAction* item, int index)
{
    const QList<QAction*> items = toolbar_->actions();
    toolbar_->insertAction(index < items.size() ? items.at(index) : nullptr, item);
    // Tests and scripts find a pane's button by the pane's name.
    if (QWidget* button = toolbar_->widgetForAction(item); button && !item->objectName().isEmpty()) {
        button->setObjectName(item->objectName());
        if (item->isCheckable()) {
            button->setProperty(PaneButtonProperty, true);
            // Qt may have made the plain button's interface while the
            // toolbar made the button: it is dropped so that the next
            // question makes the pane's.
            if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button);
                made && made->role() != QAccessible::PageTab)
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        }
    }
}

void QUSheetWindowController::toolbarItemDidChange(QAction* item)
{
    setSelectedIdentifier(identifierOf(item));
}

QWidget* QUSheetWindowController::viewForIdentifier(const QString& identifier) const
{
    if (identifier.isEmpty()) {
        return nullptr;
    }
    return findChild<QWidget*>(identifier + QStringLiteral("View"));
}

QWidget* QUSheetWindowController::selectedView() const
{
    return viewForIdentifier(selectedIdentifier_);
}

void QUSheetWindowController::awakeFromNib()
{
    for (const QString& identifier : toolbarSelectableItemIdentifiers()) {
        if (QWidget* view = viewForIdentifier(identifier)) {
            view->hide();
        }
    }
    for (const QString& identifier : toolbarDefaultItemIdentifiers()) {
        if (QAction* item = makeItem(identifier)) {
            insertItem(item, int(toolbar_->actions().size()));
        }
    }
    const QStringList panes = toolbarSelectableItemIdentifiers();
    if (!panes.isEmpty()) {
        setSelectedIdentifier(panes.first());
    } else {
        layoutContent();
    }
}

void QUSheetWindowController::updateToolbarToReflectNewSelectableItemIdentifiers()
{
    const QStringList expected = toolbarDefaultItemIdentifiers();
    int position = 0;
    qsizetype next = 0;
    while (next < expected.size()) {
        const QList<QAction*> items = toolbar_->actions();
        if (position >= items.size()) {
            break;
        }
        QAction* item = items.at(position);
        const QString identifier = identifierOf(item);
        if (identifier == expected.at(next)) {
            ++position;
            ++next;
        } else if (!expected.contains(identifier)) {
            toolbar_->removeAction(item);
            item->deleteLater();
        } else {
            if (QAction* inserted = makeItem(expected.at(next))) {
                insertItem(inserted, position);
                ++position;
            }
            ++next;
        }
    }
    // Panes beyond the items the toolbar had are added at its end: a pane
    // added last must show too.
    for (; next < expected.size(); ++next) {
        if (QAction* item = makeItem(expected.at(next))) {
            insertItem(item, int(toolbar_->actions().size()));
        }
    }
    // Items past the last expected one are no longer wanted either.
    const QList<QAction*> items = toolbar_->actions();
    for (qsizetype index = position; index < items.size(); ++index) {
        toolbar_->removeAction(items.at(index));
        items.at(index)->deleteLater();
    }
}

bool QUSheetWindowController::endEditing()
{
    QWidget* focused = focusWidget();
    if (!focused) {
        return true;
    }
    if (const auto* field = qobject_cast<QLineEdit*>(focused); field && !field->hasAcceptableInput()) {
        return false;
    }
    focused->clearFocus();
    return true;
}

void QUSheetWindowController::setSelectedIdentifier(const QString& requested)
{
    // The pane in the sheet now (a refused one never got there).
    QWidget* oldView = shownView_;
    const QString oldIdentifier = selectedIdentifier_;
    QString identifier = requested;
    if (!endEditing()) {
        identifier = oldIdentifier;
    }
    const bool same = !identifier.isNull() && !oldIdentifier.isNull() && identifier == oldIdentifier;
    if (!same) {
        selectedIdentifier_ = identifier;
        emit selectedIdentifierChanged(selectedIdentifier_);
    }
    // The toolbar shows the pane that is selected now (a refused switch
    // snaps back).
    QAction* checked = paneGroup_->checkedAction();
    if (!checked || identifierOf(checked) != selectedIdentifier_) {
        bool found = false;
        for (QAction* item : paneGroup_->actions()) {
            if (identifierOf(item) == selectedIdentifier_) {
                item->setChecked(true);
                found = true;
                break;
            }
        }
        if (!found && checked) {
            paneGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
            checked->setChecked(false);
            paneGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
        }
    }

    QWidget* view = selectedView();
    const QRect old = geometry();
    const int barHeight = toolbarHeight();
    // A pane never sized has a placeholder size (100 by 30): it gets the
    // size its layout asks for. No pane is ever smaller than its layout
    // allows, whatever size it was left at.
    QSize viewSize(old.width(), 0);
    if (view) {
        viewSize =
            (view->testAttribute(Qt::WA_Resized) ? view->size() : view->sizeHint()).expandedTo(view->minimumSizeHint());
        viewSize.setHeight(std::max(viewSize.height(), view->testAttribute(Qt::WA_Resized)
                                                           ? leastPaneHeight(view, viewSize.width())
                                                           : paneHeight(view, viewSize.width())));
    }
    // Every pane button stays in sight: a pane narrower than the row of
    // buttons would hide the last ones behind the toolbar's overflow arrow.
    const QSize size(std::max(viewSize.width(), leastToolbarWidth()), barHeight + viewSize.height());
    // The sheet keeps its top edge and its centre line.
    const int left = int(std::rint(old.x() + old.width() * 0.5 - size.width() * 0.5));
    if (view != oldView && oldView) {
        oldView->hide();
        BKViewHierarchy::addSubview(this, oldView);
    }
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (isVisible()) {
        setGeometry(QRect(QPoint(left, old.y()), size));
    } else {
        // Not placed yet: the dialog is put over its window when it opens.
        resize(size);
    }
    // A pane that holds the sheet itself would make a loop of widgets,
    // which hangs every walk of them: it is refused (and logged) instead.
    if (view != oldView && view) {
        if (BKViewHierarchy::addSubview(paneHost_, view)) {
            view->move(0, 0);
            view->show();
        } else {
            view = nullptr;
        }
    }
    if (oldView && oldView != view)
        oldView->removeEventFilter(this);
    if (view)
        view->installEventFilter(this);
    shownView_ = view;
    layoutContent();
    applyResizeLimits();
    keepWithinWindow();
    if (view) {
        focusFirstField(view);
    }
}

void QUSheetWindowController::focusFirstField(QWidget* view)
{
    for (QWidget* widget = view->nextInFocusChain(); widget && widget != view; widget = widget->nextInFocusChain()) {
        if (view->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()
            && !widget->isHidden()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

QSize QUSheetWindowController::windowWillResize(const QSize& proposed) const
{
    const QWidget* view = selectedView();
    return QSize(widthSizable(view) ? proposed.width() : width(), heightSizable(view) ? proposed.height() : height());
}

void QUSheetWindowController::applyResizeLimits()
{
    const QWidget* view = selectedView();
    const int barHeight = toolbarHeight();
    if (widthSizable(view)) {
        setMinimumWidth(std::max(view->minimumSizeHint().width(), leastToolbarWidth()));
        setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        setFixedWidth(width());
    }
    if (heightSizable(view)) {
        setMinimumHeight(barHeight + leastPaneHeight(view, width()));
        setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        setFixedHeight(height());
    }
}

int QUSheetWindowController::leastToolbarWidth() const
{
    if (toolbar_->isHidden())
        return 0;
    const QStyle* style = toolbar_->style();
    const int spacing = style->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, toolbar_);
    const int margin = style->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, toolbar_)
                       + style->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, toolbar_);
    const QMargins contents = toolbar_->contentsMargins();
    int width = 2 * margin + contents.left() + contents.right();
    int items = 0;
    for (QAction* item : toolbar_->actions()) {
        if (!item->isVisible())
            continue;
        ++items;
        if (identifierOf(item) == FlexibleSpaceItemIdentifier)
            continue;
        if (const QWidget* button = toolbar_->widgetForAction(item))
            width += std::max(button->sizeHint().width(), button->minimumSizeHint().width());
    }
    return width + std::max(0, items - 1) * spacing;
}

int QUSheetWindowController::toolbarHeight() const
{
    // A sheet that shows one pane only may hide its toolbar.
    return toolbar_->isHidden() ? 0 : toolbar_->sizeHint().height();
}

void QUSheetWindowController::layoutContent()
{
    const int barHeight = toolbarHeight();
    toolbar_->setGeometry(0, 0, width(), barHeight);
    const int area = std::max(0, height() - barHeight);
    scroller_->setGeometry(0, barHeight, width(), area);
    // The pane fills the area; one lower than its layout allows (the sheet
    // is held to its window) keeps its height, beside a scroll bar.
    QSize pane(width(), area);
    if (shownView_ && leastPaneHeight(shownView_, width()) > area) {
        pane.setWidth(std::max(0, width() - scroller_->verticalScrollBar()->sizeHint().width()));
        pane.setHeight(leastPaneHeight(shownView_, pane.width()));
    }
    paneHost_->resize(pane);
    if (shownView_) {
        shownView_->setGeometry(paneHost_->rect());
    }
}

// A pane whose content grows while it is shown (details opened under a
// choice) asks its layout for more room; the sheet sizes its panes by hand,
// so without this the new rows would be squeezed into the old height.
void QUSheetWindowController::growToFitShownView()
{
    QWidget* view = shownView_;
    if (!view)
        return;
    const int barHeight = toolbarHeight();
    const int paneHeightNow = std::max(0, height() - barHeight);
    const int leastWidth = std::max(view->minimumSizeHint().width(), leastToolbarWidth());
    const int newWidth = std::max(this->width(), leastWidth);
    const int least = leastPaneHeight(view, newWidth);
    if (least <= paneHeightNow && newWidth == this->width())
        return;
    if (held_ && newWidth == this->width()) {
        // As tall as the window lets it be: the taller pane scrolls.
        layoutContent();
        return;
    }
    const QSize size(newWidth, barHeight + std::max(paneHeightNow, least));
    // The sheet keeps its top edge and its centre line, as on a pane switch.
    const int left = int(std::rint(x() + this->width() * 0.5 - size.width() * 0.5));
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (isVisible())
        setGeometry(QRect(QPoint(left, y()), size));
    else
        resize(size);
    layoutContent();
    applyResizeLimits();
    keepWithinWindow();
}

// A sheet stands inside its window. One that has grown past the window's
// edges (details opened under a choice) grows the window, as far as the
// screen allows, and moves inside it: hanging below the window, its lower
// rows and its buttons could end up off the screen or over other windows.
void QUSheetWindowController::keepWithinWindow()
{
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window || !isVisible() || !window->isVisible())
        return;
    const QRect sheet = frameGeometry();
    QRect host = window->geometry();
    // The window's menu bar stays in sight above the sheet: a sheet held to
    // a window on a small screen would otherwise cover it.
    const int bar = menuBarHeight(window);
    if (!host.adjusted(0, bar, 0, 0).contains(sheet)
        && !(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        // Down and to the right as far as the sheet reaches where it
        // stands, and never smaller than the sheet and the menu bar.
        QRect grown = host;
        grown.setRight(std::max(host.right(), sheet.right()));
        grown.setBottom(std::max(host.bottom(), sheet.bottom()));
        grown.setSize(grown.size().expandedTo(sheet.size() + QSize(0, bar)));
        if (const QScreen* screen = window->screen()) {
            // The window's frame stays on the screen too.
            const QRect frame = window->frameGeometry();
            const QMargins margins(host.left() - frame.left(), host.top() - frame.top(),
                                   frame.right() - host.right(), frame.bottom() - host.bottom());
            const QRect room = screen->availableGeometry().marginsRemoved(margins);
            if (grown.bottom() > room.bottom())
                grown.moveBottom(room.bottom());
            if (grown.right() > room.right())
                grown.moveRight(room.right());
            grown = grown.intersected(room);
        }
        if (grown != host) {
            // The window goes back to the user's size when the sheet ends.
            if (grownWindow_ != window) {
                grownWindow_ = window;
                windowBeforeGrowing_ = host;
            }
            window->setGeometry(grown);
            windowGrownTo_ = grown;
            host = grown;
        }
    }
    QRect area = host.adjusted(0, std::min(bar, host.height()), 0, 0);
    // Of a window taller than the screen, only what the screen shows.
    if (const QScreen* screen = window->screen()) {
        const QRect shown = area.intersected(screen->availableGeometry());
        if (!shown.isEmpty())
            area = shown;
    }
    // Taller than the window can grow on the screen: the sheet is held to
    // the window's height below its menu bar, and its pane scrolls, so that
    // its lower rows and its buttons stay within reach.
    const int frameHeight = sheet.height() - height();
    const int room = area.height() - frameHeight;
    const int wanted = shownView_ ? toolbarHeight() + leastPaneHeight(shownView_, width()) : height();
    held_ = std::max(height(), wanted) > room && room > toolbarHeight();
    if (held_ && height() != room) {
        setMinimumHeight(0);
        setMaximumHeight(room);
        resize(width(), room);
        layoutContent();
    }
    const QSize outer(sheet.width(), height() + frameHeight);
    // Where the screen is too small for both, the sheet's top stays in sight.
    const QPoint inside(std::clamp(sheet.left(), area.left(), std::max(area.left(), area.right() - outer.width() + 1)),
                        std::clamp(sheet.top(), area.top(), std::max(area.top(), area.bottom() - outer.height() + 1)));
    if (inside != sheet.topLeft())
        move(inside);
}

bool QUSheetWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == shownView_ && event->type() == QEvent::LayoutRequest)
        growToFitShownView();
    if (watched == toolbar_ && event->type() == QEvent::LayoutRequest && shownView_
        && (toolbar_->geometry().height() != toolbarHeight() || width() < leastToolbarWidth())) {
        const QSize pane = shownView_->size();
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(std::max(width(), leastToolbarWidth()), toolbarHeight() + pane.height());
        layoutContent();
        applyResizeLimits();
        keepWithinWindow();
    }
    return KeyboardReturningDialog::eventFilter(watched, event);
}

void QUSheetWindowController::showEvent(QShowEvent* event)
{
    KeyboardReturningDialog::showEvent(event);
    // Placed over its window by now, at the size of its first pane.
    keepWithinWindow();
}

void QUSheetWindowController::resizeEvent(QResizeEvent* event)
{
    KeyboardReturningDialog::resizeEvent(event);
    layoutContent();
}

QUSheetContentBorderView* QUSheetWindowController::setContentBorderThickness(int thickness)
{
    return SheetContentBorder::setContentBorderThicknessForSheet(paneHost_, thickness);
}
