#pragma once

#include <QList>
#include <QString>

// The control lines of a script: comment lines that say where its menu
// item goes, what it is titled and which keys choose it.
//
//     # Menu Title: [2] Export to "Web"
//     # Menu Path: File, [3] Export
//     # Menu Keyboard Shortcut: command-shift-e
//
// The prefix is the comment syntax of the script's kind ("#", "//").
// Prefix and keywords match in any case, with any white space between
// their words. A menu entry is an optional position in square brackets
// (a decimal number; fractions order scripts among themselves) and a
// title, quoted with " or ' (the quote doubled stands for itself) or
// unquoted up to the next ",". A malformed line is reported and skipped;
// the lines after it still count.
class CSMControlLines {
public:
    static constexpr double NoPosition = -1;

    struct MenuEntry {
        QString title;
        double position = NoPosition;
        friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
    };

    struct ParseError {
        QString keyword;  // "Menu Title:", "Menu Path:" or "Menu Keyboard Shortcut:"
        int line = 0;  // from 1, empty lines not counted
        int character = 0;  // from 0 within the line
        friend bool operator==(const ParseError&, const ParseError&) = default;
    };

    // Modifiers as written; the menu maps them to the desktop's keys.
    enum Modifier { Shift = 1, Control = 2, Option = 4, Command = 8 };

    bool hasTitle = false;
    MenuEntry title;
    // Set only by a well-formed path line with at least one entry; it then
    // starts at the main menu bar instead of the Scripts menu.
    bool hasPath = false;
    QList<MenuEntry> path;
    QString keyEquivalent;
    int modifiers = 0;
    QList<ParseError> errors;

    static CSMControlLines parse(const QString& text, const QString& commentPrefix);

    // "Script '<path>': parsing error on '<keyword>' line <n> at character <i>"
    static QString errorDescription(const QString& filePath, const ParseError& error);
};
