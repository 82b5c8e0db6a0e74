#pragma once

#include "KeyValueCoding.h"
#include "QUTemplateImageFolder.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace templatetest {

// An item that answers its keys from a map, as the placeholder passes see
// a library item.
class MapItem : public KeyValueCoding {
public:
    explicit MapItem(QVariantMap values = {}) : values(std::move(values)) { }
    QVariant valueForKey(const QString& key) const override { return values.value(key); }
    QVariantMap values;
};

// An image folder that makes each file at once and keeps it.
class RecordingImageFolder : public QUTemplateImageFolder {
public:
    QString folderName() const override { return QStringLiteral("images"); }
    bool hasFile(const QString& fileName) const override { return files.contains(fileName); }
    void addFile(const QString& fileName, std::function<QByteArray()> contents) override
    {
        ++additions;
        asked.append(fileName);
        if (files.contains(fileName))
            return;
        const QByteArray data = contents();
        if (!data.isEmpty())
            files.insert(fileName, data);
    }
    QMap<QString, QByteArray> files;
    // Every name asked for, made or not.
    QStringList asked;
    int additions = 0;
};

// Writes a template bundle "<folder>/<fileName>" with a strings table
// (in en.lproj unless `plainStrings`), and a thumbnail when asked. The
// bundle's path.
struct BundleSpec {
    QString fileName;
    std::optional<QByteArray> strings = std::nullopt;
    bool plainStrings = false;
    bool thumbnail = false;
};
QString makeBundle(const QString& folder, const BundleSpec& spec);

// The bundle names of a list of templates, in order.
template <class List>
QStringList bundleNames(const List& templates)
{
    QStringList names;
    for (const auto& found : templates)
        names.append(found->bundleName());
    return names;
}

// Titles that break careless page writers: markup characters, quotes,
// placeholders of the page pass, hyphens, right-to-left script, characters
// beyond the basic plane, a control character and a very long one.
QStringList nastyTitles();

// What Debian's html5lib makes of a page (tests/publishing/html5_judge.py):
// its parse errors, the texts of elements of class "title", and the links
// and pictures it refers to.
struct JudgedPage {
    QStringList errors;
    QStringList titles;
    QStringList references;
    bool ran = false;
    QString problem;
};
JudgedPage judgePage(const QString& path);

}  // namespace templatetest
