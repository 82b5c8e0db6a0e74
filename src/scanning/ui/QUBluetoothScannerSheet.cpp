/*
 * Builds a sheet of three pages that holds almost no state of its own. The constructor makes the
 * pages once, and refresh() then copies the controller's title, page index, lamp states and status
 * text into the widgets each time the controller reports a change. makePage() gives the pages
 * their common form and hands back the rows where page-specific widgets go. The end can come from
 * the controller's sheetDidEnd or from the dialog's own finished signal, and ending_ keeps one
 * from setting off the other. The controller sits in a QPointer, so it is tested before use.
 */
#include "QUBluetoothScannerSheet.h"

#include "LocalizedStrings.h"
#include "QUBluetoothScannerController.h"
#include "QUBluetoothScannerPictureView.h"
#include "SheetContentBorder.h"
#include "ui_QUBluetoothScannerSheetPage.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolBar>
#include <QWidget>

namespace {

QString localized(const char* text)
{
    return LocalizedStrings::localizedString(QString::fromUtf8(text));
}

}  // namespace

// Carries two rows of a freshly made form back from makePage(). The layouts belong to the page's
// widget, so a Page can be a local that dies with the constructor.
struct QUBluetoothScannerSheet::Page {
    QHBoxLayout* pictures = nullptr;
    QHBoxLayout* buttons = nullptr;
};

QUBluetoothScannerSheet::QUBluetoothScannerSheet(QUBluetoothScannerController* controller, LibraryDocument* document,
                                                 QWidget* window)
    : QUSheetWindowController(document, window), controller_(controller)
{
    setObjectName(QStringLiteral("bluetoothScannerSheet"));
    // The controller chooses the page: no toolbar to choose one.
    toolbar()->hide();

    Page add;
    makePage(AddScannerIdentifier,
             localized("Turn your Bluetooth scanner on and keep it near the computer. When it is found it is paired "
                       "and connected."),
             add);
    // Each picture is also filed by family, so that refresh() switches it together with the wake
    // page's picture of the same family.
    for (auto family : {QUBluetoothScannerPictureView::PenFamily, QUBluetoothScannerPictureView::CordlessFamily}) {
        auto* picture = new QUBluetoothScannerPictureView(family);
        (family == QUBluetoothScannerPictureView::PenFamily ? penPictures_ : cordlessPictures_).append(picture);
        add.pictures->addWidget(picture);
    }

    Page wake;
    makePage(WakeScannerIdentifier, localized("Press the trigger of your Bluetooth scanner to wake it."), wake);
    wakePen_ = new QUBluetoothScannerPictureView(QUBluetoothScannerPictureView::PenFamily);
    wakeCordless_ = new QUBluetoothScannerPictureView(QUBluetoothScannerPictureView::CordlessFamily);
    penPictures_.append(wakePen_);
    cordlessPictures_.append(wakeCordless_);
    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    // Kept as a member because refresh() shows the line only while there is a picture on both
    // sides of it.
    wakeSeparator_ = separator;
    wake.pictures->addWidget(wakePen_);
    wake.pictures->addWidget(separator);
    wake.pictures->addWidget(wakeCordless_);
    auto* findMore = new QPushButton(localized("Find More Scanners"));
    findMore->setObjectName(QStringLiteral("findMoreScannersButton"));
    connect(findMore, &QPushButton::clicked, this, [this] {
        if (controller_)
            controller_->findMoreScanners();
    });
    // Index 0 puts the button ahead of whatever the shared form already has in that row.
    wake.buttons->insertWidget(0, findMore);

    Page radio;
    makePage(TurnBluetoothOnIdentifier,
             localized("Bluetooth is off, or this computer has no Bluetooth. Turn Bluetooth on in the Bluetooth "
                       "settings."),
             radio);
    auto* preferences = new QPushButton(localized("Bluetooth Preferences\u2026"));
    preferences->setObjectName(QStringLiteral("bluetoothPreferencesButton"));
    preferencesProblem_ = new QLabel;
    preferencesProblem_->setWordWrap(true);
    // Takes no room until opening the settings has failed.
    preferencesProblem_->hide();
    radio.pictures->addWidget(preferencesProblem_);
    connect(preferences, &QPushButton::clicked, this, [this] {
        if (!openBluetoothPreferences()) {
            preferencesProblem_->setText(localized("No Bluetooth settings program is installed."));
            preferencesProblem_->show();
        }
    });
    radio.buttons->insertWidget(0, preferences);

    awakeFromNib();
    // The band behind the buttons, once the sheet has its size.
    adjustSize();
    // The band needs a sheet taller than itself; a lower one goes without.
    if (height() > SheetContentBorder::StandardThickness)
        setContentBorderThickness(SheetContentBorder::StandardThickness);
    // Without a controller the sheet still opens, but nothing updates it and Done simply rejects
    // the dialog.
    if (controller_) {
        connect(controller_, &QUBluetoothScannerController::changed, this, &QUBluetoothScannerSheet::refresh);
        connect(controller_, &QUBluetoothScannerController::sheetDidEnd, this,
                &QUBluetoothScannerSheet::controllerEndedSheet);
    }
    // Escape or the window closing is Done.
    connect(this, &QDialog::finished, this, [this] {
        // done() called from controllerEndedSheet() also arrives here, with ending_ already true,
        // and is ignored. On the other path ending_ is set before endSheet(), so a sheetDidEnd
        // that comes back from it does not call done() a second time.
        if (!ending_ && controller_ && controller_->isSheetUp()) {
            ending_ = true;
            controller_->endSheet(0);
        }
    });
    // The signal reports later changes only, so the first values are fetched here.
    refresh();
}

QUBluetoothScannerSheet::~QUBluetoothScannerSheet() = default;

QStringList QUBluetoothScannerSheet::toolbarSelectableItemIdentifiers() const
{
    // The order is the mapping from the controller's tab index to a page: 0 adds a scanner, 1
    // wakes one, 2 asks for Bluetooth. Moving an entry makes refresh() show the wrong page.
    return {AddScannerIdentifier, WakeScannerIdentifier, TurnBluetoothOnIdentifier};
}

QWidget* QUBluetoothScannerSheet::makePage(const QString& identifier, const QString& instructions, Page& page)
{
    // The three pages share one form; their controls are named after the page.
    auto* view = new QWidget(this);
    // Only a set of pointers: the widgets are children of view and outlive this local.
    Ui::QUBluetoothScannerSheetPage form;
    form.setupUi(view);
    view->setObjectName(identifier + QStringLiteral("View"));
    page.pictures = form.pictures;
    page.buttons = form.buttons;
    form.instructions->setText(instructions);
    form.status->setObjectName(identifier + QStringLiteral("Status"));
    form.status->setAccessibleName(localized("Status"));
    // Every page has its own status label, and refresh() writes the same text to all of them, so a
    // page is up to date the moment it is chosen.
    statusLabels_.append(form.status);
    form.done->setObjectName(identifier + QStringLiteral("DoneButton"));
    form.done->setText(localized("Done"));
    // Done leaves it to the controller to end the sheet, which then comes down through
    // controllerEndedSheet().
    connect(form.done, &QPushButton::clicked, this, [this] {
        if (controller_)
            controller_->sheetDone();
        else
            reject();
    });
    return view;
}

void QUBluetoothScannerSheet::refresh()
{
    if (!controller_)
        return;
    const QString title = controller_->bluetoothScanningSheetTitleString();
    setWindowTitle(title);
    setAccessibleName(title);
    // value() gives an empty string for an index outside the list, such as -1 or 3, and the test
    // below then leaves the current page alone.
    const QString page =
        toolbarSelectableItemIdentifiers().value(int(controller_->bluetoothScannersSetupPanelTabIndex()));
    if (!page.isEmpty() && page != selectedIdentifier())
        setSelectedIdentifier(page);
    for (QUBluetoothScannerPictureView* picture : std::as_const(penPictures_))
        picture->setGlowing(controller_->flashOPNLEDBlue());
    for (QUBluetoothScannerPictureView* picture : std::as_const(cordlessPictures_))
        picture->setGlowing(controller_->flashROVLEDBlue());
    const bool pen = controller_->wakePageShowsPenScanner();
    const bool cordless = controller_->wakePageShowsCordlessScanner();
    wakePen_->setVisible(pen);
    wakeCordless_->setVisible(cordless);
    wakeSeparator_->setVisible(pen && cordless);
    const QString status = controller_->bluetoothScanningStatusTextFieldValueString();
    for (QLabel* label : std::as_const(statusLabels_))
        label->setText(status);
}

// Does nothing when the dialog closed first. Otherwise ending_ must be set before done(), whose
// finished signal could else send the controller another endSheet().
void QUBluetoothScannerSheet::controllerEndedSheet(int returnCode)
{
    if (ending_)
        return;
    ending_ = true;
    done(returnCode);
}

bool QUBluetoothScannerSheet::openBluetoothPreferences()
{
    const QList<QPair<QString, QStringList>> programs{
        {QStringLiteral("gnome-control-center"), {QStringLiteral("bluetooth")}},
        {QStringLiteral("blueman-manager"), {}},
    };
    // Tried in order until one is both found and started; a program that is found but fails to
    // start does not stop the search. A detached process keeps running after the application
    // quits.
    for (const auto& [program, arguments] : programs) {
        const QString path = QStandardPaths::findExecutable(program);
        if (!path.isEmpty() && QProcess::startDetached(path, arguments))
            return true;
    }
    return false;
}
