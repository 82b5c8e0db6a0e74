#pragma once

#include <QByteArray>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class ArrayController;
class UserDefaults;

// Ties a property of a QObject (a field's text, a check box's state, a
// label) to a key path of an array controller's selection or to a user
// default, so that nobody wires a field by hand. The property shows the
// bound value and follows its changes; when the property is writable and
// has a notify signal, a change of it (the user's edit) is set back:
// through the controller on every selected object, or into the defaults.
//
// Where no single value can be shown a marker applies: no selection,
// multiple values (the selected objects disagree), not applicable (a
// selected object has no such key) and null (the value is nil). Each has
// a placeholder; the property shows it, or, when a placeholder property is
// named (a line edit's "placeholderText"), the property is emptied and
// the placeholder goes there. Nothing is set back while the selection is
// empty or the key does not apply.
class KeyPathBinding : public QObject {
    Q_OBJECT

public:
    enum class Marker {
        None,  // one value, not nil
        Null,
        NoSelection,
        MultipleValues,
        NotApplicable,
    };
    Q_ENUM(Marker)

    // The binding lives as long as `target` unless given another parent.
    KeyPathBinding(QObject* target, const char* property, ArrayController* controller, const QString& keyPath,
                   QObject* parent = nullptr);
    KeyPathBinding(QObject* target, const char* property, UserDefaults* defaults, const QString& key,
                   QObject* parent = nullptr);
    ~KeyPathBinding() override;

    QObject* target() const { return target_; }
    QByteArray propertyName() const { return property_.name(); }
    const QString& keyPath() const { return keyPath_; }
    // True when the property's changes are set back.
    bool isTwoWay() const { return twoWay_; }

    QVariant nullPlaceholder() const { return nullPlaceholder_; }
    void setNullPlaceholder(const QVariant& placeholder);
    QVariant noSelectionPlaceholder() const { return noSelectionPlaceholder_; }
    void setNoSelectionPlaceholder(const QVariant& placeholder);
    QVariant multipleValuesPlaceholder() const { return multipleValuesPlaceholder_; }
    void setMultipleValuesPlaceholder(const QVariant& placeholder);
    QVariant notApplicablePlaceholder() const { return notApplicablePlaceholder_; }
    void setNotApplicablePlaceholder(const QVariant& placeholder);
    void setPlaceholderProperty(const char* property);

    Marker marker() const { return marker_; }
    // The bound value; invalid under every marker but None.
    QVariant value() const { return value_; }
    // False where an edit would have nowhere to go.
    bool isEditable() const { return marker_ != Marker::NoSelection && marker_ != Marker::NotApplicable; }
    // The placeholder for the current value: the multiple-values,
    // no-selection or not-applicable placeholder under those markers, the
    // null placeholder otherwise (a null string when that is not set).
    QString bindingsPlaceholderString() const;

    // Reads the bound value again and shows it.
    void refresh();
    // A suspended binding reads nothing when the selection or its values
    // change; it only notes that it is behind, and reads once when
    // resumed. For views nobody sees (a collapsed pane), so that a
    // selection of thousands of items is not walked for them on every
    // change. marker() and value() are those of the last read meanwhile;
    // an edit set through it reads the marker first.
    void setSuspended(bool suspended);
    bool isSuspended() const { return suspended_; }
    // Sets `value` through the binding, as an edit of the property would.
    // False when nothing can take it (no selection, not applicable).
    bool setValue(const QVariant& value);

signals:
    void markerChanged(KeyPathBinding::Marker marker);

private slots:
    void targetPropertyChanged();

private:
    KeyPathBinding(QObject* target, const char* property, const QString& keyPath, QObject* parent);
    void connectTarget();
    void controllerChanged();
    void readControllerValue();
    void show();
    QVariant placeholderForMarker() const;
    void writeProperty(const QMetaProperty& property, const QVariant& value);

    QPointer<QObject> target_;
    QMetaProperty property_;
    QMetaProperty placeholderProperty_;
    QPointer<ArrayController> controller_;
    QPointer<UserDefaults> defaults_;
    QString keyPath_;
    bool twoWay_ = false;
    bool showing_ = false;
    bool suspended_ = false;
    bool behind_ = false;
    Marker marker_ = Marker::NoSelection;
    QVariant value_;
    QVariant nullPlaceholder_;
    QVariant noSelectionPlaceholder_;
    QVariant multipleValuesPlaceholder_;
    QVariant notApplicablePlaceholder_;
};
