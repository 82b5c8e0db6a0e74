// A smart shelf's stored query shown as the rule rows of its editor. The
// stored text is any bytes (a library from elsewhere, an older version);
// the rows the editor gets are rows it has kinds for (each comparison of
// a known template with one of that template's operators), they stand for
// exactly the stored query, and saving them unchanged stores the same
// query again and shows the same rows.
//
// The first byte picks the input's kind: even, the smart shelf's stored
// text; odd, rows built from the bytes as a user's edits make them (see
// RowBuilder), saved and shown again.

#include "FuzzSupport.h"
#include "LocalizedSimplifiedHumanReadableDescription.h"
#include "PredicateArchive.h"
#include "SmartShelfQuery.h"

#include <QDateTime>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using SmartShelfQuery::Row;

// False for values that are not equal to themselves (NaN), which no
// comparison of rows can find again.
bool comparable(const Row& row)
{
    if (row.kind == Row::Kind::Compound) {
        for (const Row& child : row.children)
            if (!comparable(child))
                return false;
        return true;
    }
    return row.value == row.value;
}

void requireKnownRows(const Row& row, int depth = 0)
{
    FUZZ_REQUIRE(depth < 10000);
    if (row.kind == Row::Kind::Compound) {
        FUZZ_REQUIRE(row.compound == Predicate::Kind::And || row.compound == Predicate::Kind::Or
                     || row.compound == Predicate::Kind::Not);
        for (const Row& child : row.children)
            requireKnownRows(child, depth + 1);
        return;
    }
    const QList<SmartShelfQuery::RowTemplate>& templates = SmartShelfQuery::rowTemplates();
    FUZZ_REQUIRE(row.templateIndex >= 0 && row.templateIndex < templates.size());
    FUZZ_REQUIRE(templates.at(row.templateIndex).operators.contains(row.op));
}

// What saving rows does, and showing them again: the same query and the
// same rows.
void requireRoundTrip(const Row& rows)
{
    FUZZ_REQUIRE(rows.kind == Row::Kind::Compound);
    requireKnownRows(rows);
    const Predicate predicate = SmartShelfQuery::predicateForRow(rows);
    (void)LocalizedSimplifiedHumanReadableDescription::localizedSimplifiedHumanReadableDescription(predicate);
    Error error;
    const std::optional<QByteArray> archive = PredicateArchive::archive(predicate, &error);
    if (!archive) {
        FUZZ_REQUIRE(!error.isNull());
        return;
    }
    // Stored as text in the library.
    const std::optional<Predicate> stored = PredicateArchive::unarchive(QString::fromUtf8(*archive).toUtf8(), &error);
    FUZZ_REQUIRE(stored.has_value());
    const std::optional<Row> shown = SmartShelfQuery::rowForPredicate(*stored);
    FUZZ_REQUIRE(shown.has_value());
    if (comparable(rows)) {
        FUZZ_REQUIRE(*stored == predicate);
        FUZZ_REQUIRE(*shown == rows);
    }
    FUZZ_REQUIRE(SmartShelfQuery::comparisonRows(*shown).size() == SmartShelfQuery::comparisonRows(rows).size());
}

// Rows as a user's edits make them: a byte per row decides between a
// compound row (all, any or none of up to three rows) and a comparison
// row of one of the templates, with one of its operators and a value of
// its kind, or now and then of another kind.
class RowBuilder {
public:
    explicit RowBuilder(fuzzsupport::Input& input) : input_(input) { }

    Row compound(int depth)
    {
        const std::uint8_t byte = input_.takeByte();
        static const Predicate::Kind kinds[] = {Predicate::Kind::And, Predicate::Kind::Or, Predicate::Kind::Not};
        Row row = Row::compoundRow(kinds[byte % 3], {});
        const int count = (byte >> 2) % 4;
        for (int index = 0; index < count; ++index) {
            const std::uint8_t next = input_.takeByte();
            row.children.append(depth < 6 && next % 5 == 0 ? compound(depth + 1) : comparison(next));
        }
        return row;
    }

private:
    Row comparison(std::uint8_t byte)
    {
        const QList<SmartShelfQuery::RowTemplate>& templates = SmartShelfQuery::rowTemplates();
        const int index = int((byte | (input_.takeByte() << 8)) % templates.size());
        const SmartShelfQuery::RowTemplate& kind = templates.at(index);
        Row row = Row::comparisonRow(index);
        row.op = kind.operators.value(input_.takeByte() % qMax<qsizetype>(1, kind.operators.size()));
        const std::uint8_t valueByte = input_.takeByte();
        SmartShelfQuery::ValueKind valueKind = kind.valueKind;
        if (valueByte % 8 == 7)
            valueKind = SmartShelfQuery::ValueKind(valueByte / 8 % 4);
        switch (valueKind) {
        case SmartShelfQuery::ValueKind::Text:
            row.value = text();
            break;
        case SmartShelfQuery::ValueKind::Number:
            row.value = valueByte & 16 ? QVariant(number()) : QVariant(qint32(wholeNumber()));
            break;
        case SmartShelfQuery::ValueKind::Date:
            row.value = QDateTime::fromSecsSinceEpoch(qint64(wholeNumber()) * 97, Qt::UTC);
            break;
        case SmartShelfQuery::ValueKind::Choice:
            if (!kind.choices.isEmpty())
                row.value = kind.choices.at(valueByte % kind.choices.size());
            break;
        }
        return row;
    }

    QString text()
    {
        QByteArray bytes;
        for (std::uint8_t length = input_.takeByte() % 24; length > 0; --length)
            bytes.append(char(input_.takeByte()));
        return QString::fromUtf8(bytes);
    }
    quint32 wholeNumber()
    {
        quint32 value = 0;
        for (int index = 0; index < 4; ++index)
            value = value << 8 | input_.takeByte();
        return value;
    }
    double number()
    {
        const quint64 bits = quint64(wholeNumber()) << 32 | wholeNumber();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    fuzzsupport::Input& input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    if (input.takeByte() % 2 == 1) {
        RowBuilder builder(input);
        requireRoundTrip(builder.compound(0));
        return 0;
    }

    // The smart shelf keeps its query as text.
    const QByteArray stored = input.restAsUtf8().toUtf8();
    Error error;
    const std::optional<Predicate> predicate = PredicateArchive::unarchive(stored, &error);
    if (!predicate)
        return 0;
    (void)LocalizedSimplifiedHumanReadableDescription::localizedSimplifiedHumanReadableDescription(*predicate);
    const std::optional<Row> rows = SmartShelfQuery::rowForPredicate(*predicate);
    if (!rows)
        return 0;
    // The rows stand for exactly the stored query (a lone rule shows
    // under "all").
    if (comparable(*rows)) {
        const Predicate shown = SmartShelfQuery::predicateForRow(*rows);
        FUZZ_REQUIRE(predicate->isNull() || shown == *predicate || shown == Predicate::andPredicate({*predicate}));
    }
    requireRoundTrip(*rows);
    return 0;
}
