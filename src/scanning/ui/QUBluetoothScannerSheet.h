#pragma once

#include "LibraryDocument.h"
#include "QUSheetWindowController.h"

#include <QPointer>

class QLabel;
class QPushButton;
class QUBluetoothScannerController;
class QUBluetoothScannerPictureView;

// The sheet that guides the user through Bluetooth scanning, on one of
// three pages the controller chooses: add a scanner (while searching), wake
// a paired scanner, or turn Bluetooth on. The pictures' LEDs blink as the
// real scanners' do; the status line says what is going on. Done ends the
// sheet and turns scanning off; a scanner that connects ends it with
// scanning left on.
class QUBluetoothScannerSheet : public QUSheetWindowController {
    Q_OBJECT

public:
    static inline const QString AddScannerIdentifier = QStringLiteral("addScanner");
    static inline const QString WakeScannerIdentifier = QStringLiteral("wakeScanner");
    static inline const QString TurnBluetoothOnIdentifier = QStringLiteral("turnBluetoothOn");

    QUBluetoothScannerSheet(QUBluetoothScannerController* controller, LibraryDocument* document, QWidget* window);
    ~QUBluetoothScannerSheet() override;

    QStringList toolbarSelectableItemIdentifiers() const override;

    // Opens the desktop's Bluetooth settings; false when none is installed.
    static bool openBluetoothPreferences();

private:
    struct Page;
    QWidget* makePage(const QString& identifier, const QString& instructions, Page& page);
    void refresh();
    void controllerEndedSheet(int returnCode);

    QPointer<QUBluetoothScannerController> controller_;
    QList<QUBluetoothScannerPictureView*> penPictures_;
    QList<QUBluetoothScannerPictureView*> cordlessPictures_;
    QList<QLabel*> statusLabels_;
    QWidget* wakeSeparator_ = nullptr;
    QUBluetoothScannerPictureView* wakePen_ = nullptr;
    QUBluetoothScannerPictureView* wakeCordless_ = nullptr;
    QLabel* preferencesProblem_ = nullptr;
    bool ending_ = false;
};
