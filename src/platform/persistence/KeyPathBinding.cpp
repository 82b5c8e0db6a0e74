/*
 * Reads a value from a controller's selection or a user default into value_ and marker_, then
 * writes that value or a placeholder to the target's property. Both public constructors resolve
 * the property, attach to the source, connect the property's notify signal and do a first
 * refresh(), in that order. Later changes of the source come in through refresh() and end in
 * show(); edits of the property come in through targetPropertyChanged() and leave through
 * setValue(). showing_ keeps the two directions apart, so that the binding does not take its own
 * write for an edit.
 */
#include "KeyPathBinding.h"

#include "ArrayController.h"
#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "PersistenceLogging.h"
#include "UserDefaults.h"

#include <QMetaMethod>

namespace {

// Whether every step of `keyPath` names a key of the object it reaches:
// an attribute, relationship or derived key of a stored object. The walk
// ends, applicable, at a nil step, a to-many step or a plain value.
bool keyPathApplies(const KeyValueCoding* object, const QStringList& keys)
{
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString& key = keys.at(i);
        const auto* managed = dynamic_cast<const ManagedObject*>(object);
        if (!managed)
            return true;
        const EntityDescription* entity = managed->entity();
        // An object without an entity has nothing to check the key against and passes.
        if (entity && !entity->attributeNamed(key) && !entity->relationshipNamed(key) && !entity->derivedGetter(key))
            return false;
        // The last key's value is not needed: the walk ends there anyway.
        if (i + 1 == keys.size())
            return true;
        // A to-many value is a list, not an object, so it gives nullptr here and ends the walk.
        object = KeyValueCoding::objectFromVariant(managed->valueForKey(key));
        if (!object)
            return true;
    }
    return true;
}

// Values equal for a binding: an int and a qint64 of the same number are.
bool sameValue(const QVariant& a, const QVariant& b)
{
    // Nil equals only nil: an object with nil and one with an empty string count as different
    // values.
    if (a.isValid() != b.isValid())
        return false;
    return !a.isValid() || a == b;
}

}  // namespace

// With an unknown property name property_ stays invalid: connectTarget() and show() then do
// nothing, while marker() and value() still follow the source.
KeyPathBinding::KeyPathBinding(QObject* target, const char* property, const QString& keyPath, QObject* parent)
    : QObject(parent ? parent : target), target_(target), keyPath_(keyPath)
{
    if (target) {
        const QMetaObject* meta = target->metaObject();
        const int index = meta->indexOfProperty(property);
        if (index >= 0)
            property_ = meta->property(index);
        else
            qCWarning(lcPersistence) << "No property" << property << "to bind on" << target;
    }
}

KeyPathBinding::KeyPathBinding(QObject* target, const char* property, ArrayController* controller,
                               const QString& keyPath, QObject* parent)
    : KeyPathBinding(target, property, keyPath, parent)
{
    controller_ = controller;
    if (controller) {
        const auto update = [this] { controllerChanged(); };
        connect(controller, &ArrayController::selectionChanged, this, update);
        // Only the selected objects' values are shown: a change to other
        // rows (a slice of an import) reads nothing.
        connect(controller, &ArrayController::selectedObjectsChanged, this, update);
        connect(controller, &ArrayController::arrangedObjectsReset, this, update);
        // Queued, so that the update runs after the controller is destroyed: controller_ is null
        // by then, and refresh() ends at NoSelection.
        connect(controller, &QObject::destroyed, this, update, Qt::QueuedConnection);
    }
    connectTarget();
    refresh();
}

KeyPathBinding::KeyPathBinding(QObject* target, const char* property, UserDefaults* defaults, const QString& key,
                               QObject* parent)
    : KeyPathBinding(target, property, key, parent)
{
    defaults_ = defaults;
    // Calls refresh() directly, not through controllerChanged(), so a change of the default is
    // read even while suspended.
    if (defaults)
        defaults->observe(key, this, [this] { refresh(); });
    connectTarget();
    refresh();
}

KeyPathBinding::~KeyPathBinding() = default;

void KeyPathBinding::connectTarget()
{
    if (!target_ || !property_.isValid())
        return;
    twoWay_ = property_.isWritable() && property_.hasNotifySignal();
    if (!twoWay_)
        return;
    // A notify signal known only at run time can be connected only to a QMetaMethod, so the slot
    // is looked up by its signature. The compiler does not check this string: it must change
    // together with the slot's name.
    const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("targetPropertyChanged()"));
    connect(target_, property_.notifySignal(), this, slot);
}

void KeyPathBinding::setNullPlaceholder(const QVariant& placeholder)
{
    nullPlaceholder_ = placeholder;
    // A placeholder changes neither value_ nor marker_, so showing again is enough and the source
    // is not read.
    show();
}

void KeyPathBinding::setNoSelectionPlaceholder(const QVariant& placeholder)
{
    noSelectionPlaceholder_ = placeholder;
    show();
}

void KeyPathBinding::setMultipleValuesPlaceholder(const QVariant& placeholder)
{
    multipleValuesPlaceholder_ = placeholder;
    show();
}

void KeyPathBinding::setNotApplicablePlaceholder(const QVariant& placeholder)
{
    notApplicablePlaceholder_ = placeholder;
    show();
}

void KeyPathBinding::setPlaceholderProperty(const char* property)
{
    // Reset first: a null or unknown name goes back to showing placeholders in the bound property
    // itself.
    placeholderProperty_ = QMetaProperty();
    if (target_ && property) {
        const int index = target_->metaObject()->indexOfProperty(property);
        if (index >= 0)
            placeholderProperty_ = target_->metaObject()->property(index);
        else
            qCWarning(lcPersistence) << "No placeholder property" << property << "on" << target_;
    }
    show();
}

QString KeyPathBinding::bindingsPlaceholderString() const
{
    switch (marker_) {
    case Marker::MultipleValues:
        return multipleValuesPlaceholder_.toString();
    case Marker::NoSelection:
        return noSelectionPlaceholder_.toString();
    case Marker::NotApplicable:
        return notApplicablePlaceholder_.toString();
    case Marker::None:
    case Marker::Null:
        break;
    }
    return nullPlaceholder_.toString();
}

QVariant KeyPathBinding::placeholderForMarker() const
{
    switch (marker_) {
    case Marker::Null:
        return nullPlaceholder_;
    case Marker::MultipleValues:
        return multipleValuesPlaceholder_;
    case Marker::NoSelection:
        return noSelectionPlaceholder_;
    case Marker::NotApplicable:
        return notApplicablePlaceholder_;
    case Marker::None:
        break;
    }
    return {};
}

void KeyPathBinding::refresh()
{
    behind_ = false;
    const Marker before = marker_;
    // Cleared before reading, because readControllerValue() sets value_ only when the selection
    // agrees on one value.
    value_ = QVariant();
    if (defaults_) {
        value_ = defaults_->value(keyPath_);
        marker_ = value_.isValid() ? Marker::None : Marker::Null;
    } else if (controller_) {
        readControllerValue();
    } else {
        // Reached when the source was null or has been destroyed; isEditable() is then false and
        // setValue() refuses.
        marker_ = Marker::NoSelection;
    }
    show();
    // Emitted after show(), so that receivers find the target already up to date.
    if (marker_ != before)
        emit markerChanged(marker_);
}

void KeyPathBinding::controllerChanged()
{
    if (suspended_)
        behind_ = true;
    else
        refresh();
}

void KeyPathBinding::setSuspended(bool suspended)
{
    if (suspended == suspended_)
        return;
    suspended_ = suspended;
    // However many changes came while suspended, they cost one read here; with none, nothing is
    // read.
    if (!suspended && behind_)
        refresh();
}

// Sets marker_, and value_ only at the end, so callers clear value_ first. Applicability is
// checked for the whole selection before any values are compared: NotApplicable therefore wins
// over MultipleValues.
void KeyPathBinding::readControllerValue()
{
    const QList<ManagedObject*> selected = controller_->selectedObjects();
    if (selected.isEmpty()) {
        marker_ = Marker::NoSelection;
        return;
    }
    // A one-key path applies or not by the entity alone: a selection of
    // thousands of items of a few entities asks each entity once.
    const QStringList keys = keyPath_.split(u'.');
    // The last entity that passed: a selection with entities A, A, B, B makes two checks. Longer
    // paths are checked for each object, since objects of one entity may lead to different ones.
    const EntityDescription* applies = nullptr;
    for (const ManagedObject* object : selected) {
        if (keys.size() == 1 && object->entity() && object->entity() == applies)
            continue;
        if (!keyPathApplies(object, keys)) {
            marker_ = Marker::NotApplicable;
            return;
        }
        applies = object->entity();
    }
    const QVariant first = selected.first()->valueForKeyPath(keyPath_);
    // Stops at the first difference: for the values 5, 5, 7, 9 the fourth is never read.
    for (qsizetype i = 1; i < selected.size(); ++i) {
        if (!sameValue(first, selected.at(i)->valueForKeyPath(keyPath_))) {
            marker_ = Marker::MultipleValues;
            return;
        }
    }
    value_ = first;
    marker_ = first.isValid() ? Marker::None : Marker::Null;
}

void KeyPathBinding::show()
{
    if (!target_ || !property_.isValid())
        return;
    // Writing may emit the property's notify signal, which calls targetPropertyChanged() before
    // the write returns; the flag makes it ignore that call.
    showing_ = true;
    if (placeholderProperty_.isValid()) {
        // value_ is invalid under every marker but None, so this empties the property while the
        // placeholder goes to the other one.
        writeProperty(property_, value_);
        writeProperty(placeholderProperty_, bindingsPlaceholderString());
    } else {
        writeProperty(property_, marker_ == Marker::None ? value_ : placeholderForMarker());
    }
    showing_ = false;
}

void KeyPathBinding::writeProperty(const QMetaProperty& property, const QVariant& value)
{
    // Nil shows as the property's empty value; an unchanged value is not
    // written again, so an edit in progress keeps its cursor.
    QVariant shown = value.isValid() ? value : QVariant(property.metaType());
    // Converted before the comparison below, so that like is compared with like: the number 7 for
    // a text property becomes "7" and matches a field already showing "7".
    if (shown.metaType() != property.metaType() && shown.canConvert(property.metaType()))
        shown.convert(property.metaType());
    if (property.read(target_) == shown)
        return;
    if (!property.write(target_, shown))
        qCWarning(lcPersistence) << "Could not show" << value << "in" << property.name() << "of" << target_;
}

void KeyPathBinding::targetPropertyChanged()
{
    if (showing_ || !target_)
        return;
    setValue(property_.read(target_));
}

bool KeyPathBinding::setValue(const QVariant& value)
{
    if (defaults_) {
        defaults_->setValue(keyPath_, value);
        return true;
    }
    // Whether the edit has anywhere to go is read now; what is shown stays
    // as the editor left it.
    if (behind_ && controller_) {
        // Only the marker and value are brought up to date, without show(), which would overwrite
        // the edit. behind_ stays set, so resuming still does a full refresh().
        value_ = QVariant();
        readControllerValue();
    }
    // MultipleValues counts as editable: an edit then replaces the differing values of all
    // selected objects.
    if (!controller_ || !isEditable())
        return false;
    return controller_->setValueForKeyPath(value, ArrayController::SelectionKeyPathPrefix + keyPath_);
}
