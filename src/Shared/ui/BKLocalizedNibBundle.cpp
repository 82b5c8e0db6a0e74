/*
 * Walks a tree of Qt objects and replaces their texts with entries from a strings table.
 * localizeWindow() first makes sure that the table exists and is not in the development language,
 * while localizeStringsInObject() starts the walk directly. Walker chooses by type between menus,
 * actions and widgets and hands each text with a matching setter to translate(). It remembers the
 * objects it has visited, so that none is translated twice.
 */
#include "BKLocalizedNibBundle.h"

#include "LocalizedStrings.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <functional>

namespace {

const char* const kShouldLocalizeProperty = "shouldLocalize";
const char* const kAlternateTitleProperty = "alternateTitle";

// The separator belongs to the prefix test, so that a longer code that merely begins with the same
// letters is not taken for a regional form.
bool isDevelopmentLanguage(const QString& language)
{
    const QString lower = language.toLower();
    return lower == LocalizedStrings::DevelopmentLanguage || lower == QLatin1String("english")
        || lower.startsWith(LocalizedStrings::DevelopmentLanguage + QLatin1Char('_'))
        || lower.startsWith(LocalizedStrings::DevelopmentLanguage + QLatin1Char('-'));
}

// For a tool button the style decides, as it may hold a text it does not display. Other buttons
// count as icon-only when their text is empty.
bool showsOnlyAnIcon(const QAbstractButton* button)
{
    if (button->icon().isNull())
        return false;
    if (const auto* tool = qobject_cast<const QToolButton*>(button))
        return tool->toolButtonStyle() == Qt::ToolButtonIconOnly;
    return button->text().isEmpty();
}

// Meant for a single walk: visited_ holds plain pointers, so a walker kept longer could take a new
// object at a reused address for one already seen.
class Walker {
public:
    explicit Walker(const QString& table) : table_(table) { }

    void walk(QObject* object, bool isRoot = false)
    {
        // The same action can hang in a menu and a tool bar. A second visit would look up the
        // translated text as if it were an English key. Null is accepted, so callers can pass a
        // button's menu unchecked.
        if (!object || visited_.contains(object))
            return;
        visited_.insert(object);
        // One object answering "no" keeps everything beneath it untouched.
        const QVariant shouldLocalize = object->property(kShouldLocalizeProperty);
        if (shouldLocalize.isValid() && !shouldLocalize.toBool())
            return;

        // A QMenu is also a QWidget, so this test has to come before the widget part. Returning
        // early means that a menu's title and actions are handled, but not its tool tip or
        // children.
        if (auto* menu = qobject_cast<QMenu*>(object)) {
            translate(menu->title(), [menu](const QString& s) { menu->setTitle(s); });
            for (QAction* action : menu->actions())
                walk(action);
            return;
        }
        if (auto* action = qobject_cast<QAction*>(object)) {
            // A submenu's item shows the submenu's title: translating both
            // would look the translation up again.
            if (QMenu* submenu = action->menu())
                walk(submenu);
            else
                translate(action->text(), [action](const QString& s) { action->setText(s); });
            return;
        }
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget)
            return;
        // Another form's window that happens to hang below this one.
        if (!isRoot && widget->isWindow() && (qobject_cast<QDialog*>(widget) || qobject_cast<QMainWindow*>(widget)))
            return;

        if (widget->isWindow() || qobject_cast<QDockWidget*>(widget))
            translate(widget->windowTitle(), [widget](const QString& s) { widget->setWindowTitle(s); });
        translate(widget->toolTip(), [widget](const QString& s) { widget->setToolTip(s); });
        walkWidgetTexts(widget);

        // An action that is also a child of the widget turns up in both loops; visited_ makes the
        // second meeting do nothing.
        for (QAction* action : widget->actions())
            walk(action);
        for (QObject* child : widget->children())
            walk(child);
    }

private:
    void translate(const QString& text, const std::function<void(const QString&)>& set)
    {
        // A text without an entry comes back unchanged and an empty one as nullopt. In both cases
        // the setter is not called, which spares the object a needless change.
        if (auto translated = BKLocalizedNibBundle::localizedStringForString(text, table_);
            translated && *translated != text)
            set(*translated);
    }

    void walkWidgetTexts(QWidget* widget)
    {
        if (auto* box = qobject_cast<QGroupBox*>(widget)) {
            translate(box->title(), [box](const QString& s) { box->setTitle(s); });
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // Items are renamed in place, so their order, their user data and the current index
            // stay as they were.
            for (int i = 0; i < combo->count(); ++i)
                translate(combo->itemText(i), [combo, i](const QString& s) { combo->setItemText(i, s); });
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            walkButton(button);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            translate(edit->text(), [edit](const QString& s) { edit->setText(s); });
            translate(edit->placeholderText(), [edit](const QString& s) { edit->setPlaceholderText(s); });
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            translate(label->text(), [label](const QString& s) { label->setText(s); });
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                translate(tabs->tabText(i), [tabs, i](const QString& s) { tabs->setTabText(i, s); });
        }
    }

    void walkButton(QAbstractButton* button)
    {
        auto* tool = qobject_cast<QToolButton*>(button);
        if (tool && tool->defaultAction()) {
            walk(tool->defaultAction());  // the button shows its action's text
        } else if (!showsOnlyAnIcon(button)) {
            translate(button->text(), [button](const QString& s) { button->setText(s); });
            // Reached only for a button that shows its own text; one with a default action or only
            // an icon keeps its alternate title.
            const QVariant alternate = button->property(kAlternateTitleProperty);
            if (alternate.metaType().id() == QMetaType::QString)
                translate(alternate.toString(),
                          [button](const QString& s) { button->setProperty(kAlternateTitleProperty, s); });
        }
        // Menus are walked for icon-only buttons too, since their items still show text.
        if (tool)
            walk(tool->menu());
        else if (auto* push = qobject_cast<QPushButton*>(button))
            walk(push->menu());
    }

    QString table_;
    QSet<const QObject*> visited_;
};

}  // namespace

namespace BKLocalizedNibBundle {

void localizeWindow(QWidget* root, const QString& tableName)
{
    if (!root || tableName.isEmpty())
        return;
    // The forms are written in English: no table, or the English one,
    // means there is nothing to translate.
    if (LocalizedStrings::tablePath(tableName).isEmpty()
        || isDevelopmentLanguage(LocalizedStrings::tableLanguage(tableName)))
        return;
    Walker(tableName).walk(root, true);
}

void localizeWindow(QWidget* root)
{
    if (root)
        localizeWindow(root, root->objectName());
}

void localizeStringsInObject(QObject* object, const QString& tableName)
{
    // Marked as root, so that a dialog or main window passed here is not skipped as another form's
    // window.
    Walker(tableName).walk(object, true);
}

std::optional<QString> localizedStringForString(const QString& string, const QString& tableName)
{
    if (string.isEmpty())
        return std::nullopt;
    return LocalizedStrings::lookup(string, tableName).value_or(string);
}

}  // namespace BKLocalizedNibBundle
