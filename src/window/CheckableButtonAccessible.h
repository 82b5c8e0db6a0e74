#pragma once

#include <QAccessibleWidget>

class QAbstractButton;

// A checkable button whose work hangs on its click, as a screen reader sees
// it: a check box, checked while the button is, whose one action ("Press")
// clicks it as the mouse does. Qt offers such a button only a "Toggle"
// action that flips its check mark without a click, so the work the click
// does (choosing a choice, opening its details, showing a pane) never
// happens for a screen reader.
class CheckableButtonAccessible : public QAccessibleWidget {
public:
    explicit CheckableButtonAccessible(QAbstractButton* button);

    // Gives `button` this interface, in place of any Qt made for it before.
    static void install(QAbstractButton* button);

    // A button's title as it shows: "&&" is one ampersand, "&x" marks a
    // mnemonic.
    static QString shownTitle(const QString& title);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;

private:
    QAbstractButton* button() const;
};
