#pragma once

#include <QString>

#include <optional>

class QObject;
class QWidget;

// Translates a window or dialog after it has been built in English. Each
// form has a strings table named after it, mapping every English text of
// the form to its translation in the user's language; the code that builds
// a form calls localizeWindow() once the widget tree stands.
//
// What is translated, walking the tree from the root:
//   window and dock titles, tool tips, group-box titles, button texts (and
//   a button's "alternateTitle" property when it has one), line-edit texts
//   and placeholders, label texts, combo-box items, tab labels, menu titles
//   and action texts, submenus included, and the actions of menu bars,
//   tool bars and tool buttons.
// What is left alone:
//   an object whose dynamic property "shouldLocalize" is false, and
//   everything beneath it; buttons that show only an icon; empty texts;
//   texts the table has no entry for; dialogs and main windows that are
//   children of the root (their own forms translate them).
// Nothing happens when the table does not exist or is the English one.
namespace BKLocalizedNibBundle {

// Translates `root` and everything beneath it from the table `tableName`.
void localizeWindow(QWidget* root, const QString& tableName);

// The same, with the table named after the root's objectName (which the
// form sets to its own name); nothing happens when it has none.
void localizeWindow(QWidget* root);

// Walks one object with `tableName` whatever the table's language; the
// part of localizeWindow() that does the work.
void localizeStringsInObject(QObject* object, const QString& tableName);

// The translation of `string`, the string itself when the table has none,
// or nullopt for an empty string (which is never looked up).
std::optional<QString> localizedStringForString(const QString& string, const QString& tableName);

}  // namespace BKLocalizedNibBundle
