/*
 * Shows a tree of query rows as lines of controls and writes each edit back into that tree. A
 * control's handler keeps the row's path of child indexes, finds the row again through rowAt,
 * alters it and calls changed. That rebuilds the lines when rows come or go or an attribute is
 * replaced, and then tells listeners. The lines are thrown away at each rebuild, while the combo
 * box models and their measured sizes stay with the editor and serve the new lines too.
 */
#include "QUQueryRowEditor.h"

#include "LocalizedStrings.h"
#include "QUMedia.h"
#include "QUMediumKeyPathHolder.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>
#include <memory>

using SmartShelfQuery::Row;
using SmartShelfQuery::RowTemplate;
using SmartShelfQuery::ValueKind;

namespace {

constexpr int IndentPerLevel = 20;

// An operator without a title of its own here shows the name Predicate gives it.
QString operatorTitle(Predicate::Operator op)
{
    switch (op) {
    case Predicate::Operator::Contains:
        return QULocalizedString("contains");
    case Predicate::Operator::EqualTo:
        return QULocalizedString("is");
    case Predicate::Operator::NotEqualTo:
        return QULocalizedString("is not");
    case Predicate::Operator::BeginsWith:
        return QULocalizedString("begins with");
    case Predicate::Operator::EndsWith:
        return QULocalizedString("ends with");
    case Predicate::Operator::Matches:
        return QULocalizedString("matches");
    case Predicate::Operator::LessThan:
        return QULocalizedString("is less than");
    case Predicate::Operator::GreaterThan:
        return QULocalizedString("is greater than");
    case Predicate::Operator::LessThanOrEqualTo:
        return QULocalizedString("is at most");
    case Predicate::Operator::GreaterThanOrEqualTo:
        return QULocalizedString("is at least");
    default:
        return Predicate::operatorName(op);
    }
}

// The modifier goes into the title so that templates with the same key but another modifier can be
// told apart in the attribute list.
QString templateTitle(const RowTemplate& row)
{
    const QString name = QUMediumKeyPathHolder::humanReadableNameForKey(row.key);
    switch (row.modifier) {
    case Predicate::Modifier::Any:
        return LocalizedStrings::stringWithFormat(QULocalizedString("%@ (any line)"), {name});
    case Predicate::Modifier::All:
        return LocalizedStrings::stringWithFormat(QULocalizedString("%@ (every line)"), {name});
    default:
        return name;
    }
}

QString choiceTitle(const RowTemplate& row, const QVariant& choice)
{
    // Tested by type before anything else, because QVariant would turn a bool into the
    // untranslated words "true" and "false".
    if (choice.metaType() == QMetaType::fromType<bool>()) {
        return QULocalizedString(choice.toBool() ? "true" : "false");
    }
    if (row.key == QLatin1String("type")) {
        return LocalizedStrings::localizedString(choice.toString(), choice.toString(),
                                                 QUHumanReadableNamesForMediaEntityNamesTable);
    }
    return choice.toString();
}

// A combo box over one of the editor's shared models. Qt measures every
// item's text for a combo box's size hints, once per box: with fifty rules
// that is fifty times the attribute names. Boxes over the same model, font
// and style have the same hints, so the first box's are kept for all.
class QueryRowSharedModelComboBox : public QComboBox {
public:
    QueryRowSharedModelComboBox(QAbstractItemModel* model, std::shared_ptr<QUQueryRowEditor::SharedComboBoxHints> hints,
                                QWidget* parent)
        : QComboBox(parent), hints_(std::move(hints))
    {
        setModel(model);
    }

    QSize sizeHint() const override
    {
        // A default QSize is invalid, and that marks a hint as not yet measured. The first box
        // asked fills it in, and later boxes get the stored size.
        if (!hints_->size.isValid())
            hints_->size = QComboBox::sizeHint();
        return hints_->size;
    }

    QSize minimumSizeHint() const override
    {
        if (!hints_->minimum.isValid())
            hints_->minimum = QComboBox::minimumSizeHint();
        return hints_->minimum;
    }

protected:
    void changeEvent(QEvent* event) override
    {
        // A new font or style measures again.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            *hints_ = QUQueryRowEditor::SharedComboBoxHints{};
        QComboBox::changeEvent(event);
    }

private:
    // Owned together with the editor's table and the other boxes over the same model. changeEvent
    // overwrites the shared value, not this pointer, so one box's new font makes them all measure
    // again.
    std::shared_ptr<QUQueryRowEditor::SharedComboBoxHints> hints_;
};

QToolButton* smallButton(const QString& text, const QString& accessibleName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    return button;
}

}  // namespace

// Begins with the empty query. The layout must exist before rebuild, which adds the lines'
// container to it.
QUQueryRowEditor::QUQueryRowEditor(QWidget* parent) : QWidget(parent), root_(SmartShelfQuery::emptyQuery())
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

QUQueryRowEditor::~QUQueryRowEditor() = default;

// Items stand in the order of rowTemplates, so an index in the attribute box is also a template
// index. comparisonLine relies on this both when it selects the current attribute and when it
// makes a row for a new one.
QAbstractItemModel* QUQueryRowEditor::keyModel()
{
    if (!keyModel_) {
        auto* model = new QStandardItemModel(this);
        for (const RowTemplate& each : SmartShelfQuery::rowTemplates()) {
            model->appendRow(new QStandardItem(templateTitle(each)));
        }
        keyModel_ = model;
    }
    return keyModel_;
}

QAbstractItemModel* QUQueryRowEditor::operatorModel(int templateIndex)
{
    // A template index seen for the first time gets a null entry, which is filled below through
    // this reference. Nothing may be added to the hash in between, since that could leave the
    // reference dangling.
    QAbstractItemModel*& cached = operatorModels_[templateIndex];
    if (!cached) {
        const RowTemplate& kind = SmartShelfQuery::rowTemplates().at(templateIndex);
        auto* model = new QStandardItemModel(this);
        for (Predicate::Operator each : kind.operators) {
            auto* item = new QStandardItem(operatorTitle(each));
            // The operator travels as an int beside its title, so the handler reads it from the
            // item's data and never from translated text.
            item->setData(int(each), Qt::UserRole);
            model->appendRow(item);
        }
        cached = model;
    }
    return cached;
}

QComboBox* QUQueryRowEditor::sharedModelComboBox(QAbstractItemModel* model, QWidget* parent)
{
    // The model's address is the key. This holds because the models are children of the editor and
    // are kept, not replaced, once made.
    std::shared_ptr<SharedComboBoxHints>& hints = comboBoxHints_[model];
    if (!hints)
        hints = std::make_shared<SharedComboBoxHints>();
    return new QueryRowSharedModelComboBox(model, hints, parent);
}

QAbstractItemModel* QUQueryRowEditor::choiceModel(int templateIndex)
{
    QAbstractItemModel*& cached = choiceModels_[templateIndex];
    if (!cached) {
        const RowTemplate& kind = SmartShelfQuery::rowTemplates().at(templateIndex);
        auto* model = new QStandardItemModel(this);
        QSet<QString> titles;
        for (const QVariant& choice : kind.choices) {
            QString title = choiceTitle(kind, choice);
            // Two kinds of one name (the library's movies and the music
            // player's) must not look the same in the list.
            if (titles.contains(title) && kind.key == QLatin1String("type")
                && QUMedia::iTunesMediaTypes().contains(choice.toString())) {
                // Only the later of two equal titles is marked, and only if its value is a music
                // player type. With "Movie" already listed, such a second "Movie" reads "Movie
                // (music player)", while the first keeps its plain name.
                title = LocalizedStrings::stringWithFormat(QULocalizedString("%@ (music player)"), {title});
            }
            titles.insert(title);
            auto* item = new QStandardItem(title);
            item->setData(choice, Qt::UserRole);
            model->appendRow(item);
        }
        cached = model;
    }
    return cached;
}

// Replaces the whole tree and the lines without emitting rowsChanged, which is left for edits made
// through the controls.
void QUQueryRowEditor::setRows(const Row& root)
{
    root_ = root;
    rebuild();
}

// Walks down from the root, one child index per level: {1, 0} is the first child of the root's
// second child, and an empty path is the root itself. An index out of range gives null, on which
// the handlers do nothing. The pointer leads into nested lists, so use it at once and don't keep
// it over a change of the tree.
Row* QUQueryRowEditor::rowAt(const Path& path)
{
    Row* row = &root_;
    for (int index : path) {
        if (index < 0 || index >= row->children.size()) {
            return nullptr;
        }
        row = &row->children[index];
    }
    return row;
}

// Pass true when rows were added, removed or swapped for another attribute, since the paths and
// controls of the present lines no longer fit. Pass false for a new operator, value or match kind:
// the controls stay, and a text field keeps its focus and cursor while the user types. Listeners
// are told last, when lines and tree agree again.
void QUQueryRowEditor::changed(bool structure)
{
    if (structure) {
        rebuild();
    }
    emit rowsChanged();
}

void QUQueryRowEditor::rebuild()
{
    // The old lines may hold the control whose signal brought us here:
    // they go once it has returned.
    if (content_) {
        content_->hide();
        // Losing its parent also takes the old container out of layout_ at once. Otherwise it
        // would share the space with the new one, and its controls, which bear the same object
        // names, could still be found under the editor until the deferred deletion.
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* lines = new QVBoxLayout(content_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    // One counter is handed through the whole recursion, so numbers run on across groups instead
    // of starting again in each.
    int comparisonNumber = 0;
    addLines(lines, root_, {}, 0, &comparisonNumber);
    lines->addStretch(1);
    layout_->addWidget(content_);
}

// Adds a row's line, then its children's, depth first, so a group stands directly above its
// members. Only comparison rows use up a number: for a rule, a group holding one rule, and another
// rule, the rules are numbered 0, 1 and 2.
void QUQueryRowEditor::addLines(QVBoxLayout* layout, const Row& row, const Path& path, int depth, int* comparisonNumber)
{
    QWidget* line =
        row.kind == Row::Kind::Compound ? compoundLine(row, path) : comparisonLine(row, path, (*comparisonNumber)++);
    // This margin belongs to the line widget and lies outside its layout's own zero margins, so
    // both kinds of line are indented here. At depth 2 a line starts 40 pixels in.
    line->setContentsMargins(depth * IndentPerLevel, 0, 0, 0);
    layout->addWidget(line);
    for (int index = 0; index < row.children.size(); ++index) {
        addLines(layout, row.children.at(index), Path(path) << index, depth + 1, comparisonNumber);
    }
}

QWidget* QUQueryRowEditor::compoundLine(const Row& row, const Path& path)
{
    auto* line = new QWidget(content_);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* kind = new QComboBox(line);
    kind->setAccessibleName(QULocalizedString("Match"));
    const QList<QPair<QString, Predicate::Kind>> kinds{{QULocalizedString("All"), Predicate::Kind::And},
                                                       {QULocalizedString("Any"), Predicate::Kind::Or},
                                                       {QULocalizedString("None"), Predicate::Kind::Not}};
    for (const auto& [title, compound] : kinds) {
        kind->addItem(title, int(compound));
        if (compound == row.compound) {
            kind->setCurrentIndex(kind->count() - 1);
        }
    }
    // Connected only after the current kind is selected, so that building the line does not report
    // a change by the user. The other boxes and fields follow the same order.
    connect(kind, &QComboBox::currentIndexChanged, this, [this, path, kind](int) {
        if (Row* target = rowAt(path)) {
            target->compound = Predicate::Kind(kind->currentData().toInt());
            changed(false);
        }
    });
    layout->addWidget(kind);
    layout->addWidget(new QLabel(QULocalizedString("of the following are true"), line));
    layout->addStretch(1);
    QToolButton* addRule = smallButton(QStringLiteral("+"), QULocalizedString("Add Rule"), line);
    connect(addRule, &QToolButton::clicked, this, [this, path] {
        if (Row* target = rowAt(path)) {
            target->children.append(Row::comparisonRow(0));
            changed(true);
        }
    });
    layout->addWidget(addRule);
    QToolButton* addGroup = smallButton(QStringLiteral("+…"), QULocalizedString("Add Group"), line);
    connect(addGroup, &QToolButton::clicked, this, [this, path] {
        if (Row* target = rowAt(path)) {
            // A new group comes with one rule in it and matches any, so it has a line to edit
            // straight away.
            target->children.append(Row::compoundRow(Predicate::Kind::Or, {Row::comparisonRow(0)}));
            changed(true);
        }
    });
    layout->addWidget(addGroup);
    // The root has no parent to be removed from, and its empty path has no last index, so it gets
    // no such button.
    if (!path.isEmpty()) {
        QToolButton* remove = smallButton(QStringLiteral("−"), QULocalizedString("Remove Group"), line);
        connect(remove, &QToolButton::clicked, this, [this, path] {
            // Dropping the last index gives the parent: for {2, 0} that is row {2}, which then
            // loses its child 0. Later siblings move up by one, so the lines must be rebuilt to
            // get fresh paths.
            if (Row* parent = rowAt(path.mid(0, path.size() - 1))) {
                parent->children.removeAt(path.last());
                changed(true);
            }
        });
        layout->addWidget(remove);
    }
    return line;
}

// The row's template index must be valid in rowTemplates, as it selects the operators, the value
// control and the entry shown in the attribute box.
QWidget* QUQueryRowEditor::comparisonLine(const Row& row, const Path& path, int number)
{
    const QList<RowTemplate>& templates = SmartShelfQuery::rowTemplates();
    const RowTemplate& kind = templates.at(row.templateIndex);
    const QString prefix = QStringLiteral("queryRow%1.").arg(number);
    auto* line = new QWidget(content_);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);

    QComboBox* key = sharedModelComboBox(keyModel(), line);
    key->setObjectName(prefix + QStringLiteral("key"));
    key->setAccessibleName(QULocalizedString("Attribute"));
    key->setCurrentIndex(row.templateIndex);
    // A new attribute replaces the whole row, because the old operator and value may not suit it.
    // The rebuild then brings the matching operator list and value control. An index of -1 means
    // that nothing is selected and is ignored.
    connect(key, &QComboBox::currentIndexChanged, this, [this, path](int index) {
        if (Row* target = rowAt(path); target && index >= 0) {
            *target = Row::comparisonRow(index);
            changed(true);
        }
    });
    layout->addWidget(key);

    QComboBox* op = sharedModelComboBox(operatorModel(row.templateIndex), line);
    op->setObjectName(prefix + QStringLiteral("operator"));
    op->setAccessibleName(QULocalizedString("Operator"));
    // The operator model was filled from this same list, so a position here is also the position
    // in the box.
    for (int index = 0; index < kind.operators.size(); ++index) {
        if (kind.operators.at(index) == row.op) {
            op->setCurrentIndex(index);
        }
    }
    connect(op, &QComboBox::currentIndexChanged, this, [this, path, op](int) {
        if (Row* target = rowAt(path)) {
            target->op = Predicate::Operator(op->currentData().toInt());
            changed(false);
        }
    });
    layout->addWidget(op);

    QWidget* value = valueEditor(row, path, line);
    value->setObjectName(prefix + QStringLiteral("value"));
    value->setAccessibleName(QULocalizedString("Value"));
    layout->addWidget(value, 1);

    QToolButton* remove = smallButton(QStringLiteral("−"), QULocalizedString("Remove Rule"), line);
    connect(remove, &QToolButton::clicked, this, [this, path] {
        if (Row* parent = rowAt(path.mid(0, path.size() - 1))) {
            parent->children.removeAt(path.last());
            changed(true);
        }
    });
    layout->addWidget(remove);
    QToolButton* add = smallButton(QStringLiteral("+"), QULocalizedString("Add Rule"), line);
    connect(add, &QToolButton::clicked, this, [this, path] {
        // The new rule goes right below this one in the same group: from {0, 2} it is inserted as
        // child 3 of row {0}.
        if (Row* parent = rowAt(path.mid(0, path.size() - 1))) {
            parent->children.insert(path.last() + 1, Row::comparisonRow(0));
            changed(true);
        }
    });
    layout->addWidget(add);
    return line;
}

// Makes the control that suits the template's kind of value, filled from the row before its signal
// is connected. All kinds write through store, which finds the row by its path and does not
// rebuild, so the control being used survives its own edit.
QWidget* QUQueryRowEditor::valueEditor(const Row& row, const Path& path, QWidget* parent)
{
    const RowTemplate& kind = SmartShelfQuery::rowTemplates().at(row.templateIndex);
    const auto store = [this, path](const QVariant& value) {
        if (Row* target = rowAt(path)) {
            target->value = value;
            changed(false);
        }
    };
    switch (kind.valueKind) {
    case ValueKind::Number: {
        auto* field = new QSpinBox(parent);
        // A spin box goes from 0 to 99 by default and would clamp a stored value outside that.
        field->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        field->setValue(row.value.toInt());
        connect(field, &QSpinBox::valueChanged, this, [store](int value) { store(value); });
        return field;
    }
    case ValueKind::Date: {
        auto* field = new QDateEdit(parent);
        field->setCalendarPopup(true);
        // The day is taken in local time: 23:00 UTC on 1 May shows as 2 May where clocks are two
        // hours ahead. An edit is stored as local midnight of the chosen day, so it reads back as
        // the same day.
        field->setDate(row.value.toDateTime().toLocalTime().date());
        connect(field, &QDateEdit::dateChanged, this, [store](QDate date) { store(QDateTime(date, QTime(0, 0))); });
        return field;
    }
    case ValueKind::Choice: {
        QComboBox* field = sharedModelComboBox(choiceModel(row.templateIndex), parent);
        for (int index = 0; index < kind.choices.size(); ++index) {
            if (kind.choices.at(index) == row.value) {
                field->setCurrentIndex(index);
            }
        }
        // Stores the choice itself, not its title, which may be translated or carry the music
        // player mark.
        connect(field, &QComboBox::currentIndexChanged, this, [store, field](int) { store(field->currentData()); });
        return field;
    }
    case ValueKind::Text:
        break;
    }
    auto* field = new QLineEdit(row.value.toString(), parent);
    // textEdited is emitted for the user's typing but not for setText. This is connected before
    // the completion handler, so the row already holds the new text when candidates are looked up.
    connect(field, &QLineEdit::textEdited, this, [store](const QString& text) { store(text); });
    if (kind.autocompletes)
        attachCompletion(field, kind.key);
    return field;
}

void QUQueryRowEditor::attachCompletion(QLineEdit* field, const QString& keyPath)
{
    // The completer is made when there is first something to offer: a long
    // query opens without one per text row.
    struct Completion {
        QCompleter* completer = nullptr;
        QStringListModel* words = nullptr;
        // The text typed before this edit: completion is offered only when
        // the user types forward from it, so deleting a character never
        // brings the list back.
        QString previous;
    };
    // Shared by the handlers below, which are all tied to the field and go with it. The completer
    // and its word list are the field's children, so the plain pointers in here last as long as
    // the handlers do.
    auto state = std::make_shared<Completion>();
    const auto makeCompleter = [field, state] {
        state->words = new QStringListModel(field);
        auto* completer = new QCompleter(state->words, field);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchStartsWith);
        // Only setWidget is used, not the field's setCompleter, so the line edit does not start
        // completion by itself. The list opens just when the handler below calls complete.
        completer->setWidget(field);
        connect(completer, qOverload<const QString&>(&QCompleter::activated), field,
                [field, state](const QString& word) {
                    // setText leaves the cursor at the end, so the handler below takes the whole
                    // word as typed. It emits no textEdited, which is why that signal is sent by
                    // hand.
                    field->setText(word);
                    // As if typed, so the row takes the chosen value; the
                    // same text again does not reopen the list.
                    state->previous = word;
                    emit field->textEdited(word);
                });
        state->completer = completer;
    };
    const auto hide = [state] {
        if (state->completer)
            state->completer->popup()->hide();
    };
    // Finishing the edit ends the run of typing, so the next edit is not measured against the old
    // text.
    connect(field, &QLineEdit::editingFinished, field, [state] { state->previous.clear(); });
    connect(field, &QLineEdit::textEdited, field, [this, field, keyPath, state, makeCompleter, hide] {
        // Only the text before the cursor counts as typed, and it is what the source and the
        // completer get.
        const QString typed = field->text().left(field->cursorPosition());
        const bool forward =
            state->previous.isEmpty() || (typed.size() > state->previous.size() && typed.startsWith(state->previous));
        // Remembered before the early returns, so a refused edit becomes the new starting point.
        // From "Asi" back to "As" offers nothing, but going on to "Asim" does. Replacing "Asi" by
        // "Bo" offers nothing either, until a further letter makes "Bob".
        state->previous = typed;
        if (typed.isEmpty() || !forward || !completionSource_) {
            hide();
            return;
        }
        const QStringList candidates = completionSource_(keyPath, typed);
        if (candidates.isEmpty()) {
            hide();
            return;
        }
        if (!state->completer)
            makeCompleter();
        QCompleter* completer = state->completer;
        // The words must be in place before the prefix is set and the list opened. The completer
        // filters them once more, ignoring case, so candidates that don't start with the typed
        // text are not shown.
        state->words->setStringList(candidates);
        completer->setCompletionPrefix(typed);
        completer->complete();
        // With two or more none is chosen; a single one is.
        completer->popup()->setCurrentIndex(candidates.size() == 1 ? completer->completionModel()->index(0, 0)
                                                                   : QModelIndex());
    });
}
