/*
 * Gives marked buttons an accessible interface whose press action performs a real click. install()
 * registers a factory with Qt and marks the button with a property; when Qt next asks for the
 * button's interface, the factory sees the mark and makes this class.
 */
#include "CheckableButtonAccessible.h"

#include <QAbstractButton>

namespace {

const char* const ClicksProperty = "accessibleActionClicks";

QAccessibleInterface* factory(const QString&, QObject* object)
{
    if (object && object->isWidgetType() && object->property(ClicksProperty).toBool()) {
        if (auto* button = qobject_cast<QAbstractButton*>(object))
            return new CheckableButtonAccessible(button);
    }
    // Null tells Qt to go on to its other factories, so unmarked buttons keep their usual
    // interface.
    return nullptr;
}

}  // namespace

CheckableButtonAccessible::CheckableButtonAccessible(QAbstractButton* button)
    : QAccessibleWidget(button, QAccessible::CheckBox)
{
}

void CheckableButtonAccessible::install(QAbstractButton* button)
{
    // A function-local static runs its initialiser once, so many buttons share one registered
    // factory.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
    // Must be set before the query below, which may already run the factory.
    button->setProperty(ClicksProperty, true);
    // An interface Qt made already is dropped, so that the next question
    // makes this one.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button);
        made && !dynamic_cast<CheckableButtonAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

QString CheckableButtonAccessible::shownTitle(const QString& title)
{
    QString shown;
    for (qsizetype i = 0; i < title.size(); ++i) {
        // Skips the mark and takes whatever follows: "&Open" gives "Open", "A && B" gives "A & B".
        // An ampersand at the very end has nothing to mark and stays.
        if (title.at(i) == u'&' && i + 1 < title.size())
            ++i;
        shown.append(title.at(i));
    }
    return shown;
}

QString CheckableButtonAccessible::text(QAccessible::Text kind) const
{
    const QString own = QAccessibleWidget::text(kind);
    // A name set on the widget wins; the title only fills in for an empty one.
    if (kind != QAccessible::Name || !own.isEmpty())
        return own;
    return shownTitle(button()->text());
}

QAccessible::State CheckableButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = button()->isChecked();
    return state;
}

QStringList CheckableButtonAccessible::actionNames() const
{
    return button()->isEnabled() ? QStringList{pressAction()} : QStringList();
}

void CheckableButtonAccessible::doAction(const QString& name)
{
    // A client that asks for the toggle it knew of gets the click too.
    if ((name == pressAction() || name == toggleAction()) && button()->isEnabled())
        button()->click();
}

QAbstractButton* CheckableButtonAccessible::button() const
{
    return static_cast<QAbstractButton*>(widget());
}
