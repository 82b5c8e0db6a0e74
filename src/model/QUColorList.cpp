/*
 * Reads the shipped colour lists from the resources and keeps them for the life of the process,
 * one shared copy per name. Lookup is a linear scan by exact name, and the order of insertion is
 * kept.
 */
#include "QUColorList.h"

#include "ModelLogging.h"
#include "PropertyList.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

QUColorList::QUColorList(QString name) : name_(std::move(name)) { }

std::shared_ptr<const QUColorList> QUColorList::colorListNamed(const QString& name)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const QUColorList>> loaded;
    // Held through the reading as well, so two threads asking for the same name cannot load it
    // twice.
    QMutexLocker lock(&mutex);
    if (auto found = loaded.value(name))
        return found;
    auto list = std::make_shared<QUColorList>(name);
    QFile file(QStringLiteral(":/colors/%1.clr").arg(name));
    Error error;
    std::optional<QVariant> contents;
    if (file.open(QIODevice::ReadOnly))
        contents = PropertyList::read(file.readAll(), &error);
    if (!contents || contents->metaType().id() != QMetaType::QVariantList) {
        qCWarning(lcModel).noquote()
            << QStringLiteral("The colour list %1 cannot be read: %2").arg(name, error.plainDescription());
    } else {
        for (const QVariant& entry : contents->toList()) {
            const QVariantMap fields = entry.toMap();
            const QString colorName = fields.value(QStringLiteral("name")).toString();
            if (colorName.isEmpty())
                continue;
            // A component left out of the entry reads as 0, so an entry with just a name becomes
            // black.
            list->setColorForKey(QColor::fromRgbF(fields.value(QStringLiteral("red")).toFloat(),
                                                  fields.value(QStringLiteral("green")).toFloat(),
                                                  fields.value(QStringLiteral("blue")).toFloat()),
                                 colorName);
        }
    }
    // A list that could not be read is stored too: later calls get the same empty list without
    // another attempt or warning.
    loaded.insert(name, list);
    return list;
}

QStringList QUColorList::allKeys() const
{
    QStringList keys;
    for (const auto& entry : colors_)
        keys.append(entry.first);
    return keys;
}

void QUColorList::setColorForKey(const QColor& color, const QString& key)
{
    // Replacing in place keeps the entry's position; a new name goes to the end.
    for (auto& entry : colors_) {
        if (entry.first == key) {
            entry.second = color;
            return;
        }
    }
    colors_.append({key, color});
}

QColor QUColorList::colorWithKey(const QString& key) const
{
    for (const auto& entry : colors_) {
        if (entry.first == key)
            return entry.second;
    }
    return {};
}
