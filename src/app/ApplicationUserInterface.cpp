#include "ApplicationUserInterface.h"

#include <QMessageBox>
#include <QPushButton>

int ApplicationUserInterface::alert(AlertStyle style, const QString& messageText, const QString& informativeText,
                                    const QStringList& buttons)
{
    QMessageBox box(window_);
    switch (style) {
    case AlertStyle::Warning: box.setIcon(QMessageBox::Warning); break;
    case AlertStyle::Informational: box.setIcon(QMessageBox::Information); break;
    case AlertStyle::Critical: box.setIcon(QMessageBox::Critical); break;
    }
    box.setText(messageText);
    box.setInformativeText(informativeText);
    const QStringList names = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    QList<QAbstractButton*> made;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QPushButton* button = box.addButton(names.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0)
            box.setDefaultButton(button);
        made.append(button);
    }
    box.exec();
    const qsizetype chosen = made.indexOf(box.clickedButton());
    // Closing the box without a button counts as the last (the cancelling) one.
    return int(chosen >= 0 ? chosen : made.size() - 1);
}

