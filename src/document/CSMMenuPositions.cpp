/*
 * Converts between menu positions and places in a menu: tagForPosition stores a script item's
 * position as a whole number, and insertionIndex reads it back when a later item is placed.
 */
#include "CSMMenuPositions.h"

#include <cmath>

int CSMMenuPositions::tagForPosition(double position)
{
    return int(std::lround(position * TagScale));
}

qsizetype CSMMenuPositions::insertionIndex(const QList<Item>& items, double position)
{
    if (position < 0)
        return items.size();
    // With two ordinary items and a script tagged 25000 the places run 1, 2, 2.5, so position 2
    // gives index 2. An equal position goes behind the script already there.
    double running = 0;
    for (qsizetype index = 0; index < items.size(); ++index) {
        const Item& item = items.at(index);
        if (item.isScriptItem && item.tag >= 0)
            running = double(item.tag) / TagScale;
        else
            running += 1;
        if (running > position)
            return index;
    }
    return items.size();
}

qsizetype CSMMenuPositions::matchingSubmenu(const QList<Item>& items, const CSMControlLines::MenuEntry& component)
{
    for (qsizetype index = 0; index < items.size(); ++index) {
        const Item& item = items.at(index);
        if (!item.hasSubmenu)
            continue;
        // A title that matches nothing gives -1 even with a position. Without a title, position 3
        // takes the first submenu at or after the third item.
        if (!component.title.isEmpty()) {
            if (item.title == component.title)
                return index;
        } else if (component.position >= 0 && double(index + 1) >= component.position) {
            return index;
        }
    }
    return -1;
}
