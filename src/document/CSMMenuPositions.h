#pragma once

#include "CSMControlLines.h"

#include <QList>
#include <QString>

// Where script items and their submenus go in a menu, worked out on a
// plain description of the menu's items so the rules hold for any menu.
// A script item carries its position times TagScale as its tag; other
// items count as one place each. Position n thus lands after the first n
// ordinary items, and fractional positions order scripts among
// themselves.
class CSMMenuPositions {
public:
    static constexpr int TagScale = 10000;

    struct Item {
        QString title;
        bool hasSubmenu = false;
        // Made by a script (its item or a submenu for it), with a tag.
        bool isScriptItem = false;
        int tag = 0;
    };

    // The tag of an item placed at `position` (NoPosition gives -10000).
    static int tagForPosition(double position);

    // The index an item wanted at `position` is inserted at; the number of
    // items (append) for a negative position or when no place comes first.
    static qsizetype insertionIndex(const QList<Item>& items, double position);

    // The first item with a submenu that `component` names: by title when
    // it has one, else by place (counted from 1) when it has a position;
    // -1 when none does.
    static qsizetype matchingSubmenu(const QList<Item>& items, const CSMControlLines::MenuEntry& component);
};
