#pragma once

#include "ArrayController.h"
#include "MediaSearchIndex.h"
#include "Predicate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// What the search field over the shown items does, without the field: its
// three categories ("Title or Person", "Descriptions", "Numbers"), the
// filter that typed text makes in the chosen category, set on the items'
// array controller, and the field's placeholder and tool tip. The window
// gives it the field's text and shows what it says. Main thread only.
class QUTargetForMediaSearchField : public QObject {
    Q_OBJECT

public:
    // The variable every attribute predicate compares with: the typed word.
    static inline const QString ValueVariable = QStringLiteral("_value");

    struct SearchCategory {
        QString title;  // localized
        // Comparisons of an attribute of the item with $_value, in the
        // order the tool tip names them.
        QList<Predicate> attributePredicates;
    };

    // The three categories, built once per process.
    static const QList<SearchCategory>& searchCategoryDictionaries();
    static qsizetype categoryCount() { return searchCategoryDictionaries().size(); }

    // The filter for `text` in a category: for each word (a double-quoted
    // phrase is one word) the OR of the category's predicates with the
    // word, and the AND of those over the words in their order; one word
    // gives its OR alone; no word gives the null predicate (every item
    // shows). An index outside the table gives the null predicate.
    static Predicate predicateForSearchString(const QString& text, int categoryIndex);
    // The words of typed text.
    static QStringList searchWords(const QString& text);
    // The attribute keys the category compares, in table order: a function's
    // operand stands for the function, and a path to a text's "string" is
    // named by the relationship ("userSynopsis").
    static QStringList attributeKeysForCategory(int categoryIndex);
    // "Search by Title, Subtitle, …" with the keys' names for people.
    static QString toolTipForCategory(int categoryIndex);

    explicit QUTargetForMediaSearchField(QObject* parent = nullptr);
    ~QUTargetForMediaSearchField() override;

    ArrayController* shelfMediaArrayController() const { return shelfMediaArrayController_; }
    void setShelfMediaArrayController(ArrayController* controller) { shelfMediaArrayController_ = controller; }
    // An index that answers the filter faster; told every query before the
    // filter is set on the controller.
    MediaSearchIndex* searchIndex() const { return searchIndex_; }
    void setSearchIndex(MediaSearchIndex* index) { searchIndex_ = index; }

    int categoryIndex() const { return categoryIndex_; }
    // The field's placeholder: the chosen category's title.
    QString placeholderString() const;
    QString toolTip() const { return toolTipForCategory(categoryIndex_); }
    // The text last searched for.
    QString searchString() const { return searchString_; }

    // Chooses a category (a menu item's tag) and filters again at once with
    // the text last searched for. An index outside the table is refused
    // (logged) and changes nothing.
    void setSearchCategory(int categoryIndex);
    // The field's action: sets the controller's filter for `text`.
    void search(const QString& text);

signals:
    // The placeholder and the tool tip changed with the category.
    void searchCategoryChanged(int categoryIndex);

private:
    QPointer<ArrayController> shelfMediaArrayController_;
    QPointer<MediaSearchIndex> searchIndex_;
    int categoryIndex_ = 0;
    QString searchString_;
};
