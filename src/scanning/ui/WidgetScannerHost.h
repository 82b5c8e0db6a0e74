#pragma once

#include "ScannerHost.h"

#include <functional>

// The application's side of the scanners that type or talk over a serial
// line: whether it is active, whether the focused widget takes text, typing
// into it, and where codes go.
class WidgetScannerHost : public ScannerHost {
public:
    explicit WidgetScannerHost(std::function<void(const QString&)> processBarcode);

    bool applicationIsActive() const override;
    bool textInputHasFocus() const override;
    void typeIntoFocusedTextInput(const QString& text, bool pressReturn) override;
    void processBarcode(const QString& code) override;

private:
    std::function<void(const QString&)> processBarcode_;
};
