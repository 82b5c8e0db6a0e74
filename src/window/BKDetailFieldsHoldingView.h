#pragma once

#include "ArrayController.h"
#include "BKDetailTextField.h"
#include "DetailFieldsLayout.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

class BKLabelTextField;
class KeyPathBinding;
class QAbstractButton;
class QMenu;
class QScrollArea;

// The rows of the details pane (label, value, optional button) bound to
// the selection of an array controller, laid out in as many columns as the
// pane's width allows. Rows are made once from a table and never removed:
// a relayout only shows, hides and moves them. Relayouts asked for within
// one event run once, before the next paint.
class BKDetailFieldsHoldingView : public QWidget {
    Q_OBJECT

public:
    enum class Control { Text, CheckBox, TypePopUp, Separator, Space };

    // One row of a field table.
    struct FieldSpec {
        QString key;
        Control control = Control::Text;
        bool hasLabel = true;
        bool alwaysShowEvenIfNull = false;
        bool onlyShowDuringEditing = false;
        bool verticallyCenterLabel = false;
        BKDetailTextField::Format format = BKDetailTextField::Format::Text;
        bool multiLine = false;
    };

    // A made row.
    struct Field {
        FieldSpec spec;
        BKLabelTextField* label = nullptr;
        QWidget* valueView = nullptr;
        QAbstractButton* actionButton = nullptr;
        KeyPathBinding* binding = nullptr;
        QString keyPath() const { return QStringLiteral("selection.") + spec.key; }
    };

    explicit BKDetailFieldsHoldingView(ArrayController* controller, QWidget* parent = nullptr);
    ~BKDetailFieldsHoldingView() override;

    ArrayController* controller() const { return controller_; }
    // The scroll area the view sits in: its width decides the columns.
    void setScrollArea(QScrollArea* scrollArea);

    void addFields(const QList<FieldSpec>& specs);
    const QList<Field>& orderedDetailFields() const { return fields_; }
    const Field* fieldForKey(const QString& key) const;
    QWidget* valueViewForKey(const QString& key) const;
    // Gives the row of `key` an action button beside its value (the view
    // takes it); false when there is no such row.
    bool setActionButtonForKey(const QString& key, QAbstractButton* button);

    bool isEditing() const { return editing_; }
    void setEditing(bool editing);

    // Asks for one relayout before the next paint.
    void relayoutOrderedDetailFieldsOnce();
    void relayoutOrderedDetailFields();
    const DetailFieldsLayout::Result& lastLayout() const { return lastResult_; }

    // A label's menu, by the row's key path ("selection.price").
    virtual bool hasPopUpMenuForKeyPath(const QString& keyPath) const;
    virtual QMenu* popUpMenuForKeyPath(const QString& keyPath, QWidget* parent);
    // The keys that matter for the selected items (shown empty while editing).
    virtual QSet<QString> relevantKeys() const { return {}; }
    // Numbers equal to this count as empty for `key`.
    virtual qlonglong emptyNumberForKey(const QString& key) const;
    // Completions of a value field's text.
    virtual QStringList completionsForKey(const QString& key, const QString& partial) const;
    // Ends any edit in the view, committing it.
    void commitEditing();

signals:
    // After every relayout.
    void didRelayout();
    // A value was double-clicked (a request to edit).
    void doubleClickOnTextField();
    // Return ended an edit.
    void returnPressedInField();
    // The user changed a value (after the binding set it).
    void valueEdited(const QString& key);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeValueView(const FieldSpec& spec);
    void scheduleRelayout();
    bool isEmptyValue(const Field& field) const;
    int contentWidth() const;
    int viewportHeight() const;

    QPointer<ArrayController> controller_;
    QPointer<QScrollArea> scrollArea_;
    QPointer<QWidget> watchedViewport_;
    QList<Field> fields_;
    DetailFieldsLayout layout_;
    DetailFieldsLayout::Result lastResult_;
    bool editing_ = false;
    bool needRelayout_ = false;
    bool inRelayout_ = false;
    QPointer<QWidget> editedField_;
};
