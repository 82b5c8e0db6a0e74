#pragma once

#include <QString>
#include <QStringList>

// What code below the user interface may ask of the user. The application
// implements it with real dialogs; tests use a recording fake.
class UserInterface {
public:
    enum class AlertStyle { Warning, Informational, Critical };

    virtual ~UserInterface() = default;

    // Shows an alert with `buttons` (the first is the default one) and
    // returns the index of the button chosen.
    virtual int alert(AlertStyle style, const QString& messageText, const QString& informativeText,
                      const QStringList& buttons) = 0;
};
