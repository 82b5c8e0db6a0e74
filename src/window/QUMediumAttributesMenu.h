#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class ManagedObject;
class QMenu;
class QWidget;

// The menu of item attributes (for columns, for sorting): the attribute
// list's groups for the kinds of the items given, the selected ones ticked,
// group titles disabled. Choosing an attribute calls `chosen` with its key
// path. The caller owns the menu.
QMenu* mediumAttributesPopUpMenu(const QStringList& selectedKeyPaths, const QList<ManagedObject*>& media,
                                 const std::function<void(const QString& keyPath)>& chosen, QWidget* parent);
