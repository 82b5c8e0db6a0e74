/*
 * Builds the attribute menu in one pass: the kinds found among the items select the entries, and
 * each entry becomes a separator, a disabled title or a tickable item. A choice reaches the caller
 * only through the callback.
 */
#include "QUMediumAttributesMenu.h"

#include "ManagedObject.h"
#include "QUMediumKeyPathHolder.h"

#include <QMenu>
#include <QSet>

QMenu* mediumAttributesPopUpMenu(const QStringList& selectedKeyPaths, const QList<ManagedObject*>& media,
                                 const std::function<void(const QString& keyPath)>& chosen, QWidget* parent)
{
    QSet<QString> types;
    for (ManagedObject* object : media) {
        const QString type = object->valueForKey(QStringLiteral("type")).toString();
        if (!type.isEmpty())
            types.insert(type);
    }
    auto* menu = new QMenu(parent);
    QFont font = menu->font();
    font.setPointSizeF(9);
    menu->setFont(font);
    // With no items, or none with a type, nullopt is passed in place of an empty set, so the entry
    // list can tell "no kinds known" from a set of kinds.
    const std::optional<QSet<QString>> present = types.isEmpty() ? std::nullopt : std::optional(types);
    for (const QUMediumKeyPathHolder::MenuEntry& entry :
         QUMediumKeyPathHolder::mediumAttributesMenuEntries(selectedKeyPaths, present)) {
        switch (entry.kind) {
        case QUMediumKeyPathHolder::MenuEntry::Kind::Separator:
            menu->addSeparator();
            break;
        case QUMediumKeyPathHolder::MenuEntry::Kind::Title:
            menu->addAction(entry.title)->setEnabled(false);
            break;
        case QUMediumKeyPathHolder::MenuEntry::Kind::Attribute: {
            const QString key = entry.holder ? entry.holder->keyPath() : QString();
            // Indentation is three spaces a level in the text itself: level 2 puts six before the
            // title.
            QAction* item = menu->addAction(QString(entry.indentationLevel * 3, u' ') + entry.title);
            item->setCheckable(true);
            item->setChecked(entry.isOn);
            item->setData(key);
            // With the menu as context, the connection and its copies of the callback and key go
            // when the menu is deleted.
            QObject::connect(item, &QAction::triggered, menu, [chosen, key] { chosen(key); });
            break;
        }
        }
    }
    return menu;
}
