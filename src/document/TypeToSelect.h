#pragma once

#include <QList>
#include <QString>
#include <Qt>

#include <vector>

class ManagedObject;

// Jumping to items by typing the start of the value they are sorted by.
// Keys typed within PauseMilliseconds of each other (by the events' own
// time stamps) extend one prefix; every shown item whose sorting value
// begins with it, in any case, is selected. A space after a pause asks for
// the details panel instead.
//
// The shown items are indexed once per arrangement by their case-folded
// sorting values, so each key costs a binary search and the matches.
class TypeToSelect {
public:
    static constexpr quint64 PauseMilliseconds = 750;

    enum class Outcome {
        Ignored,
        ToggleDetailsPanel,
        ScrollToTop,
        ScrollToBottom,
        Selected,
        NoMatch,
    };

    // Whether the item views give the key to type-to-select rather than
    // handle it themselves: not with Ctrl or Meta held, not Tab, Backtab,
    // Delete or Backspace, and of the keys without text only Home and End.
    static bool wantsKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);

    // Takes one key with its time stamp (milliseconds). `arranged` are the
    // shown items in order, `sortKey` the key they are sorted by; on
    // Selected `matches` holds the items to select, in shown order.
    Outcome keyDown(int key, const QString& text, quint64 timestamp, const QList<ManagedObject*>& arranged,
                    const QString& sortKey, QList<ManagedObject*>* matches);

    // The items of `arranged` whose value at `sortKey` + "ForSorting"
    // begins with `prefix`, ignoring case, in shown order.
    QList<ManagedObject*> matchingMedia(const QList<ManagedObject*>& arranged, const QString& sortKey,
                                        const QString& prefix);

    // The value compared: the sorting form of the key, or its plain value
    // when the item has none; numbers by their text.
    static QString sortingText(const ManagedObject* item, const QString& sortKey);

    QString prefix() const { return prefix_; }
    // Forgets the index (the shown items changed).
    void invalidate();

private:
    void buildIndex(const QList<ManagedObject*>& arranged, const QString& sortKey);

    struct Entry {
        QString folded;
        qsizetype row;
    };
    std::vector<Entry> index_;
    // The arrangement the index was made for.
    QList<ManagedObject*> indexed_;
    QString indexedKey_;
    QString prefix_;
    bool typing_ = false;
    quint64 lastKeyTimestamp_ = 0;
};
