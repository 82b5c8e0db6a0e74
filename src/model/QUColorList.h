#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// A named, ordered list of named colours, as colour pickers show them.
// The lists the application ships are resources (":/colors/<name>.clr",
// an XML property list of {name, red, green, blue} in list order).
class QUColorList {
public:
    explicit QUColorList(QString name = {});

    // The shipped list of that name, loaded once; an empty list (with a
    // warning) when the resource is missing or unreadable.
    static std::shared_ptr<const QUColorList> colorListNamed(const QString& name);

    const QString& name() const { return name_; }
    const QList<QPair<QString, QColor>>& colors() const { return colors_; }
    QStringList allKeys() const;

    // Adds the colour, or replaces the colour of that name where it stands.
    void setColorForKey(const QColor& color, const QString& key);
    // The colour named `key`, or an invalid colour.
    QColor colorWithKey(const QString& key) const;

private:
    QString name_;
    QList<QPair<QString, QColor>> colors_;
};
