#pragma once

#include "ScannerHost.h"

#include <QStringList>

// The application's side of the scanners for tests: always active, no text
// field focused, the codes handed over kept in order.
class RecordingScannerHost : public ScannerHost {
public:
    QStringList barcodes;
    bool applicationIsActive() const override { return true; }
    bool textInputHasFocus() const override { return false; }
    void typeIntoFocusedTextInput(const QString&, bool) override { }
    void processBarcode(const QString& code) override { barcodes.append(code); }
};
