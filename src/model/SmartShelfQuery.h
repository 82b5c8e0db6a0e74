#pragma once

#include "Predicate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The rules of a smart shelf as its query editor shows them: a tree of rows,
// compound rows (all, any or none of the rows under them) and comparison
// rows (an attribute, an operator and a value), and the one predicate over
// the item entity that the tree stands for. The kinds of comparison rows
// come from the program's attribute list; the editor widget only shows and
// edits the tree.
namespace SmartShelfQuery {

// What a comparison row's value is typed as.
enum class ValueKind { Text, Number, Date, Choice };

// One kind of comparison row: the attribute it compares, how, and which
// operators and values it offers.
struct RowTemplate {
    // The attribute list's key path ("rating", "loan.daysOverdue").
    QString key;
    // The key path compared: the key, or a value step after it
    // ("genresCompositeString.componentsSeparatedByLinefeed").
    QString leftKeyPath;
    ValueKind valueKind = ValueKind::Text;
    Predicate::Modifier modifier = Predicate::Modifier::Direct;
    QList<Predicate::Operator> operators;
    int options = 0;
    // The values a choice row offers, in order.
    QVariantList choices;
    // The value field completes from the values already in the library.
    bool autocompletes = false;
};

// Every kind of row, in the attribute list's order; made once. Keys whose
// property the item entity does not have are left out (with a warning).
const QList<RowTemplate>& rowTemplates();
// The template of a comparison (same compared key path, modifier and an
// operator it offers), or -1.
int templateIndexForComparison(const Predicate& comparison);

struct Row {
    enum class Kind { Compound, Comparison };
    Kind kind = Kind::Comparison;
    // A compound row: And (all), Or (any) or Not (none) of its children.
    Predicate::Kind compound = Predicate::Kind::And;
    QList<Row> children;
    // A comparison row.
    int templateIndex = 0;
    Predicate::Operator op = Predicate::Operator::Contains;
    QVariant value;

    static Row compoundRow(Predicate::Kind compound, QList<Row> children);
    // A row of a template with its first operator and an empty value.
    static Row comparisonRow(int templateIndex);
    bool operator==(const Row& other) const;
};

// The value a row of `templateIndex` starts with (empty text, 0, today,
// the first choice).
QVariant initialValue(int templateIndex);

// The query of a new smart shelf: all of one row of the first kind.
Row emptyQuery();
Predicate predicateForRow(const Row& row);
// The rows of a stored query. The editor's top row is always a compound:
// a lone comparison is put under "all". nullopt when some part of the
// predicate fits no row kind.
std::optional<Row> rowForPredicate(const Predicate& predicate);
// The comparison rows top down, the order they are numbered in.
QList<const Row*> comparisonRows(const Row& root);

// The ISO 3166 two-letter country codes in lower case, sorted; read once.
const QStringList& countryCodes();

}  // namespace SmartShelfQuery
