#pragma once

#include <QString>

// What the scanners that type or talk over a serial line need of the
// application, which implements it with its widgets (tests with a fake).
class ScannerHost {
public:
    virtual ~ScannerHost() = default;

    virtual bool applicationIsActive() const = 0;
    // Whether the focused widget takes typed text (a line or text editor).
    virtual bool textInputHasFocus() const = 0;
    // Types the text into the focused text input, then Return when
    // `pressReturn` (the scanner ended its text with Return).
    virtual void typeIntoFocusedTextInput(const QString& text, bool pressReturn) = 0;
    // One code for the current library.
    virtual void processBarcode(const QString& code) = 0;
};
