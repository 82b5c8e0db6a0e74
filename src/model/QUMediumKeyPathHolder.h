#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class EntityDescription;

inline const QString QUAttributeListSeparatorMarker = QStringLiteral("QUSeparatorMarker");
inline const QString QUAttributeListSingleTypeOnlyMarker = QStringLiteral("QUSingleTypeOnlyMarker");

// The program's vocabulary of item attributes: the ordered list of key
// paths users see, sort by, show as columns and edit, in display groups,
// and for each key path its value type, its names and the words for its
// sort directions.
//
// Holders are uniqued, one per key path, and live as long as the process,
// so that menus and columns can carry them and compare them by address.
// Any thread may ask for one.
class QUMediumKeyPathHolder {
public:
    enum ValueType : int {
        NoValueType = -1,
        TextValueType = 0,
        TextListValueType = 1,
        MediumTypeValueType = 2,
        DecimalNumberValueType = 3,
        WholeNumberValueType = 4,
        YesNoValueType = 5,
        RatingValueType = 6,
        DateValueType = 7,
        ColorValueType = 8,
    };

    // The holder of `keyPath`, made on first request; nullptr for a null
    // key path.
    static const QUMediumKeyPathHolder* mediumKeyPathHolderWithKeyPath(const QString& keyPath);

    const QString& keyPath() const { return keyPath_; }
    // Decided from the key path's form, then from the item entity's
    // attribute of that name.
    int valueType() const;

    // The entity whose attributes decide value types: the library model's
    // item entity (the catalogue-attributes holder while the model has no
    // item entity), unless another one is set; nullptr goes back to it.
    static void setItemEntity(const EntityDescription* entity);
    static const EntityDescription* itemEntity();

    static QString humanReadableNameForKey(const QString& key);
    static QString humanReadablePluralNameForKey(const QString& key);
    static QString humanReadableMultipleValuesStringForKey(const QString& key);
    static QString humanReadableNameOfSortDirectionForKeyPath(const QString& keyPath, bool ascending);

    // The attribute list with its group and type markers; the same list
    // object on every call.
    static const QStringList& interestingAttributeKeysSeparatedByMarkers();
    // The key paths of that list without markers and arguments, each once.
    static QStringList interestingKeyPaths();

    // One line of the attribute menu, for the interface to turn into its
    // menu items: a separator, a disabled title, or an attribute with its
    // holder, ticked when selected, indented one level.
    struct MenuEntry {
        enum class Kind { Separator, Title, Attribute };
        Kind kind = Kind::Separator;
        QString title;
        const QUMediumKeyPathHolder* holder = nullptr;
        bool isOn = false;
        int indentationLevel = 0;
    };
    // The attribute menu for items of `typesPresent` (every type when
    // none are given): the list's groups, the single-type groups of the
    // types present, then the selected key paths not shown yet under
    // "other types".
    static QList<MenuEntry> mediumAttributesMenuEntries(const QStringList& selectedKeyPaths,
                                                        const std::optional<QSet<QString>>& typesPresent);

    QUMediumKeyPathHolder(const QUMediumKeyPathHolder&) = delete;
    QUMediumKeyPathHolder& operator=(const QUMediumKeyPathHolder&) = delete;

private:
    explicit QUMediumKeyPathHolder(QString keyPath) : keyPath_(std::move(keyPath)) { }
    ~QUMediumKeyPathHolder();

    const QString keyPath_;
};
