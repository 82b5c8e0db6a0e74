/*
 * Shows a row of picture buttons and, below it, the details of the chosen one. The chosen
 * identifier comes from the subclass; this code turns it into a pane by comparing identifiers, and
 * layoutItems() redraws the buttons and details from that pane and the flag for open details.
 * Changes to either end in layoutItems(), which may run at any time before teardown. The lists of
 * panes and buttons run in parallel, so index i in one belongs to index i in the other. The row
 * owns its panes and deletes them when they are replaced or when it is taken apart.
 */
#include "QUAbstractPickAndConfigureViewController.h"
#include "LocalizedStrings.h"

#include "QUAbstractConfigurationDetailsViewController.h"
#include "QUSheetWindowController.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace {

constexpr int ItemIconSide = 48;

// The chosen choice stands on a rounded plate of translucent white with a
// lighter border and a faint shadow, a little narrower than its button and
// reaching past its picture and title above and below; its picture is
// brightened (a gamma of 0.65) and glows a pale blue.
constexpr double PlateCornerRadius = 7;
constexpr int PlateInset = 2;
constexpr int PlateOutset = 2;
constexpr double PlateShadowOpacity = 0.3;
constexpr double ChosenPictureGamma = 0.65;
const QColor PlateFill(255, 255, 255, 102);    // white at 0.4
const QColor PlateBorder(255, 255, 255, 204);  // white at 0.8
const QColor ChosenGlow(230, 230, 255, 128);   // (0.9, 0.9, 1.0) at 0.5

// `picture` brightened and with a glow of about two pixels around what it
// shows.
QPixmap chosenPicture(const QPixmap& picture)
{
    if (picture.isNull())
        return picture;
    // This format keeps colours unmultiplied by alpha, so the brightening works on the true colour
    // of translucent pixels. Its 32-bit pixels also match the QRgb lines read below.
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    std::array<uchar, 256> brighter{};
    // A table saves a power function per channel and pixel. Black and full white stay as they are
    // and the middle rises: 128 becomes 163.
    for (size_t i = 0; i < brighter.size(); ++i)
        brighter[i] = uchar(std::lround(255.0 * std::pow(double(i) / 255.0, ChosenPictureGamma)));
    QImage glow(image.size(), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        auto* glowLine = reinterpret_cast<QRgb*>(glow.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            line[x] = qRgba(brighter[size_t(qRed(pixel))], brighter[size_t(qGreen(pixel))],
                            brighter[size_t(qBlue(pixel))], qAlpha(pixel));
            // The glow has one colour and takes its shape from the picture's alpha: an opaque
            // pixel gets 255 * 128 / 255 = 128, a clear one 0.
            glowLine[x] = qRgba(ChosenGlow.red(), ChosenGlow.green(), ChosenGlow.blue(),
                                qAlpha(pixel) * ChosenGlow.alpha() / 255);
        }
    }
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(picture.devicePixelRatio());
    // A new QImage holds uninitialised memory, so it must be cleared before anything is blended
    // into it.
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        // The glow: the picture's shape spread a pixel or two each way.
        painter.setOpacity(0.35);
        for (const QPoint offset : {QPoint(-2, 0), QPoint(2, 0), QPoint(0, -2), QPoint(0, 2), QPoint(-1, -1),
                                    QPoint(1, -1), QPoint(-1, 1), QPoint(1, 1)})
            painter.drawImage(offset, glow);
        painter.setOpacity(1);
        // Drawn last, so the glow shows around the picture and through its translucent parts but
        // does not tint the opaque ones.
        painter.drawImage(0, 0, image);
    }
    return QPixmap::fromImage(result);
}

// A choice of the row, drawn as the row shows whether it is chosen.
class ChoiceButton : public QToolButton {
public:
    using QToolButton::QToolButton;

    // Room above and below the picture and title for the plate.
    QSize sizeHint() const override { return QToolButton::sizeHint() + QSize(0, 2 * PlateOutset); }

protected:
    // Paints the plate first and then lets the style draw the button over it. Only the local
    // option is changed for a chosen button; the button keeps its checked state and its own icon.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        if (isChecked()) {
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF plate = QRectF(rect()).adjusted(PlateInset, 0, -PlateInset, 0);
            // One pixel in from the plate on each side, because the border pen is 2 wide and
            // centred on the path: its outer edge then falls on the plate's edge.
            const QRectF inside = plate.adjusted(1, 1, -1, -1);
            // The shadow falls a little below the plate.
            painter.setPen(Qt::NoPen);
            // Half the shadow's opacity, as an alpha of int(255 * 0.3 / 2) = 38.
            painter.setBrush(QColor(0, 0, 0, int(255 * PlateShadowOpacity / 2)));
            painter.drawRoundedRect(inside.translated(0, 1.5), PlateCornerRadius, PlateCornerRadius);
            painter.setBrush(PlateFill);
            painter.setPen(QPen(PlateBorder, 2));
            painter.drawRoundedRect(inside, PlateCornerRadius, PlateCornerRadius);
            painter.setRenderHint(QPainter::Antialiasing, false);
            // The plate says it is chosen; the style draws no pressed panel.
            option.state &= ~(QStyle::State_On | QStyle::State_Sunken | QStyle::State_Raised);
            option.icon = QIcon(chosenPicture(icon().pixmap(iconSize(), devicePixelRatioF())));
        }
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

}  // namespace

// Builds only the empty frame. The title and the choices come from virtual methods, which would
// not reach the subclass from this constructor, so awakeFromNib() fetches them later.
QUAbstractPickAndConfigureViewController::QUAbstractPickAndConfigureViewController(
    QUSheetWindowController* windowController, QWidget* parent)
    : QWidget(parent), windowController_(windowController)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("pickerLabel"));
    layout->addWidget(label_);
    optionsDisplayView_ = new QWidget(this);
    optionsLayout_ = new QHBoxLayout(optionsDisplayView_);
    optionsLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(optionsDisplayView_);
    configurationDetailsHoldingBox_ = new QWidget(this);
    configurationDetailsHoldingBox_->setObjectName(QStringLiteral("configurationDetails"));
    auto* detailsLayout = new QVBoxLayout(configurationDetailsHoldingBox_);
    detailsLayout->setContentsMargins(12, 4, 12, 4);
    // Hidden until there are details to show, so its margins take no room in the row.
    configurationDetailsHoldingBox_->hide();
    layout->addWidget(configurationDetailsHoldingBox_);
}

// The subclass part is already destroyed here, so this call reaches only the base tearDown(). A
// subclass with its own teardown work needs tearDown() called before the row is deleted.
QUAbstractPickAndConfigureViewController::~QUAbstractPickAndConfigureViewController()
{
    // A row is taken apart by its sheet before it goes; if the sheet did
    // not, its choices still let go of what they point to.
    if (!tornDown_)
        tearDown();
}

QString QUAbstractPickAndConfigureViewController::label() const
{
    // Seen on screen only when a subclass does not override label().
    return QStringLiteral("programming error");
}

// The identifier is not used here: the layout reads chosenIdentifier() again, so a subclass must
// store the new value before it calls this. The signal is sent even when the value is the same as
// before.
void QUAbstractPickAndConfigureViewController::setChosenIdentifier(const QString&)
{
    emit chosenIdentifierChanged();
    layoutItems();
}

// Takes ownership of the panes. Those that are in both lists survive with their state, and those
// missing from the new list are torn down and deleted.
void QUAbstractPickAndConfigureViewController::setConfigurationDetailsViewControllers(
    const QList<QUAbstractConfigurationDetailsViewController*>& panes)
{
    if (panes == panes_)
        return;
    const QList<QUAbstractConfigurationDetailsViewController*> old = panes_;
    // Done while the old panes are still in the list, so that open details are detached from the
    // row before their pane can go.
    setUserIsConfiguringDetails(false);
    panes_ = panes;
    for (QUAbstractConfigurationDetailsViewController* pane : old) {
        if (!panes_.contains(pane)) {
            pane->tearDown();
            // Deleted from the event loop, not at once, because the change may have been set off
            // by a signal from this very pane.
            pane->deleteLater();
        }
    }
    rebuildButtons();
}

// Null both when the identifier is a null string and when no pane carries it, for instance before
// the panes are made. userHasChosen() is then false.
QUAbstractConfigurationDetailsViewController* QUAbstractPickAndConfigureViewController::
    chosenConfigurationDetailsViewController() const
{
    const QString chosen = chosenIdentifier();
    if (chosen.isNull())
        return nullptr;
    for (QUAbstractConfigurationDetailsViewController* pane : panes_) {
        if (pane->identifier() == chosen)
            return pane;
    }
    return nullptr;
}

void QUAbstractPickAndConfigureViewController::setUserIsConfiguringDetails(bool configuring)
{
    if (configuring == configuring_)
        return;
    configuring_ = configuring;
    // Listeners run before the layout, so they see the new flag while the buttons and details
    // still stand as before.
    emit userIsConfiguringDetailsChanged(configuring);
    layoutItems();
}

// A press means one of three things: close the open details, open those of the chosen choice, or
// choose another. With A chosen, pressing B chooses B and opens its details only if B has
// warnings; a second press on B opens them if they are closed.
void QUAbstractPickAndConfigureViewController::itemWasPressed(QUAbstractConfigurationDetailsViewController* pane)
{
    if (!pane || tornDown_)
        return;
    // While details are open only the chosen button is visible, so a press can only mean closing
    // them.
    if (configuring_) {
        setUserIsConfiguringDetails(false);
    } else {
        // Unfinished typing in the details is dropped.
        if (QWidget* focused = focusWidget(); focused && configurationDetailsHoldingBox_->isAncestorOf(focused))
            focused->clearFocus();
        const QUAbstractConfigurationDetailsViewController* chosen = chosenConfigurationDetailsViewController();
        // Copied before the choice changes, since a subclass may replace the panes while it stores
        // the new one.
        const QString identifier = pane->identifier();
        if (chosen && chosen->identifier() == identifier) {
            setUserIsConfiguringDetails(true);
        } else {
            setChosenIdentifier(identifier);
            // Looked up again, not taken from the pressed pane, because the subclass decides what
            // the choice now is.
            const QUAbstractConfigurationDetailsViewController* now = chosenConfigurationDetailsViewController();
            setUserIsConfiguringDetails(now && now->hasWarnings());
        }
    }
    // A choice without details may have been set to open above; this closes it again, so the row
    // does not stay folded to one button with nothing below it.
    const QUAbstractConfigurationDetailsViewController* chosen = chosenConfigurationDetailsViewController();
    if (chosen && !chosen->hasDetailsToInspect())
        setUserIsConfiguringDetails(false);
    // A click toggles a checkable button by itself, so pressing the chosen one would leave it
    // unchecked. This sets the checks from the chosen identifier again.
    layoutItems();
}

// Null for a pane that is not in the row, and for one whose button has not been built.
QToolButton* QUAbstractPickAndConfigureViewController::buttonForPane(
    const QUAbstractConfigurationDetailsViewController* pane) const
{
    const qsizetype index = panes_.indexOf(const_cast<QUAbstractConfigurationDetailsViewController*>(pane));
    return index >= 0 && index < buttons_.size() ? buttons_.at(index) : nullptr;
}

void QUAbstractPickAndConfigureViewController::awakeFromNib()
{
    label_->setText(label());
    resetConfigurationDetailsViewControllers();
    // Needed for a row without choices too: setting an empty list over an empty one returns early
    // and lays nothing out.
    layoutItems();
}

void QUAbstractPickAndConfigureViewController::rebuildButtons()
{
    for (QToolButton* button : std::as_const(buttons_))
        delete button;
    buttons_.clear();
    // takeAt() gives up ownership of the item, so each one left in the layout, such as a stretch,
    // must be deleted here.
    while (QLayoutItem* item = optionsLayout_->takeAt(0))
        delete item;
    // With the matching stretch after the last button, this keeps the buttons centred.
    optionsLayout_->addStretch();
    for (QUAbstractConfigurationDetailsViewController* pane : std::as_const(panes_)) {
        auto* button = new ChoiceButton(optionsDisplayView_);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(ItemIconSide, ItemIconSide));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setObjectName(QStringLiteral("choice-") + pane->identifier());
        // The captured pane is a bare pointer, so a button must not outlive its pane. Replacing
        // the panes rebuilds the buttons before the deferred deletes run, and tearDown() deletes
        // the buttons first.
        connect(button, &QToolButton::clicked, this, [this, pane] {
            itemWasPressed(pane);
        });
        connect(pane, &QUAbstractConfigurationDetailsViewController::appearanceChanged, this,
                &QUAbstractPickAndConfigureViewController::layoutItems);
        optionsLayout_->addWidget(button);
        buttons_.append(button);
    }
    optionsLayout_->addStretch();
    layoutItems();
}

void QUAbstractPickAndConfigureViewController::layoutItems()
{
    // Panes can still send appearanceChanged() while they are being torn down; by then the buttons
    // are gone.
    if (tornDown_)
        return;
    label_->setText(label());
    const QUAbstractConfigurationDetailsViewController* chosen = chosenConfigurationDetailsViewController();
    for (qsizetype i = 0; i < panes_.size() && i < buttons_.size(); ++i) {
        QUAbstractConfigurationDetailsViewController* pane = panes_.at(i);
        QToolButton* button = buttons_.at(i);
        const bool isChosen = pane == chosen;
        const bool warns = pane->hasWarnings();
        button->setText(pane->label());
        button->setIcon(pane->image());
        button->setChecked(isChosen);
        // The accessible name is the choice's title, as the button shows it.
        button->setAccessibleName(pane->label());
        // A choice that cannot be made is shown disabled with the reason.
        const QString disabled = pane->disabledReason();
        // The chosen choice stays enabled even with a reason against it, so that its details can
        // still be opened and closed.
        button->setEnabled(disabled.isEmpty() || isChosen);
        if (!disabled.isEmpty()) {
            button->setAccessibleDescription(disabled);
            button->setToolTip(QStringLiteral("%1: %2").arg(pane->label(), disabled));
        } else {
            button->setAccessibleDescription(warns ? QULocalizedString("Needs your attention") : QString());
            button->setToolTip(warns ? QULocalizedString("%1: needs your attention").arg(pane->label())
                                     : pane->label());
        }
        // While its details are open, the row shows only the chosen one.
        button->setVisible(!configuring_ || isChosen);
    }
    // Details show only when they are open, a pane is chosen and it has some. view() is called
    // last because it may build the widget, which is put off until it is needed.
    QWidget* details = configuring_ && chosen && chosen->hasDetailsToInspect()
        ? const_cast<QUAbstractConfigurationDetailsViewController*>(chosen)->view()
        : nullptr;
    // The widget is moved only when it is a different one. A refresh while the user types, say
    // after a warning changes, thus leaves the field and its focus alone.
    if (shownDetails_ != details) {
        if (shownDetails_) {
            shownDetails_->hide();
            configurationDetailsHoldingBox_->layout()->removeWidget(shownDetails_);
            // Without a parent the widget outlives the holding box, and its pane can show it again
            // or delete it.
            shownDetails_->setParent(nullptr);
        }
        shownDetails_ = details;
        if (details) {
            details->setParent(configurationDetailsHoldingBox_);
            configurationDetailsHoldingBox_->layout()->addWidget(details);
            details->show();
        }
    }
    configurationDetailsHoldingBox_->setVisible(details != nullptr);
}

void QUAbstractPickAndConfigureViewController::tearDown()
{
    if (tornDown_)
        return;
    // The details are detached but not deleted, because the pane's tearDown() below may still have
    // to store what was typed in them.
    if (shownDetails_) {
        configurationDetailsHoldingBox_->layout()->removeWidget(shownDetails_);
        shownDetails_->setParent(nullptr);
        shownDetails_ = nullptr;
    }
    // Set before the panes are torn down: their last commit may send signals, and layoutItems()
    // must then leave the half-dismantled row alone.
    tornDown_ = true;
    for (QToolButton* button : std::as_const(buttons_))
        delete button;
    buttons_.clear();
    // All the panes let go of their objects before the first one is deleted, so none is freed
    // while another is still storing its edits.
    for (QUAbstractConfigurationDetailsViewController* pane : std::as_const(panes_))
        pane->tearDown();
    qDeleteAll(panes_);
    // The pointers are dead after the deletes; with the list empty, later lookups find no pane.
    panes_.clear();
    windowController_ = nullptr;
}
