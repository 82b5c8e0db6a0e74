#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One template bundle: a folder named "<name>.<kind's extension>" that web
// sites, web-editor pages and printed pages are made from. Its
// "Contents/Resources" folder holds the "Template" strings table (in
// "<language>.lproj" folders or directly) with the keys "Name" and
// "Description", and the picture "thumbnail.png"; what else the bundle
// holds belongs to the kind that reads it.
//
// The bundles of a kind are looked for, in this order, in the application's
// data folder ("share/quindle-library-2/Templates/<kind's folder>" beside the
// program, or the build tree's copy when the program runs from its build),
// then in "Quindle Library 2/Templates/<kind's folder>" of $XDG_DATA_HOME and
// of each of $XDG_DATA_DIRS. The list of a kind is made once and kept until
// one of those folders changes; folders that do not exist yet are watched
// too and picked up when they appear. QUTemplatesChangeNotifier tells who
// shows a list when to read it again.
//
// A template is an immutable value, shared by every document and safe to
// read from any thread.
class QUAbstractTemplate {
public:
    // The strings table of a bundle, and its two keys.
    static inline const QString QUTemplateLocalizedStringsFile = QStringLiteral("Template");
    static inline const QString NameStringKey = QStringLiteral("Name");
    static inline const QString DescriptionStringKey = QStringLiteral("Description");
    static inline const QString ThumbnailFileName = QStringLiteral("thumbnail.png");
    // Where the kinds' folders live below each data folder.
    static inline const QString TemplatesFolderName = QStringLiteral("Templates");
    static inline const QString InstalledDataFolderName = QStringLiteral("quindle-library-2");
    static inline const QString UserDataFolderName = QStringLiteral("Quindle Library 2");

    // What makes a kind of template: the name its list is kept under, the
    // folder its bundles live in below "Templates", their extension, and
    // how a template of the kind is made from a bundle's path.
    struct Kind {
        QString className;
        QString templateDirectory;
        QString templateExtension;
        std::function<std::shared_ptr<const QUAbstractTemplate>(const QString& path)> make;
    };

    // The bundle at `path`; isValid() tells whether it is one (an existing
    // folder).
    explicit QUAbstractTemplate(const QString& path);
    virtual ~QUAbstractTemplate();
    QUAbstractTemplate(const QUAbstractTemplate&) = delete;
    QUAbstractTemplate& operator=(const QUAbstractTemplate&) = delete;

    // The base names no kind.
    static QString templateDirectory() { return {}; }
    static QString templateExtension() { return {}; }

    bool isValid() const { return valid_; }
    QString path() const { return path_; }
    QString contentsPath() const;
    QString resourcePath() const;
    // The bundle's file name without its extension: the template's identity
    // in stored settings.
    QString bundleName() const;
    // "Name" of the strings table, "Untitled" (localized) without one.
    QString localizedName() const;
    // "Description" of the strings table, empty without one.
    QString description() const;
    // The thumbnail's file, empty when the bundle has none; thumbnail()
    // reads it only when asked.
    QString thumbnailPath() const;
    QImage thumbnail() const;

    // The folders searched for a kind's bundles, in order (see above).
    static QStringList templateFolders(const QString& templateDirectory);
    // The data folders of the application's own templates: the installed
    // one, or the build tree's copy when run from the build.
    static QStringList applicationTemplatesFolders();

    // The templates of a kind, in folder order and, inside a folder, in the
    // order of their file names; a bundle name may appear once per folder.
    // Made under one lock the first time (or after a change) and kept.
    static QList<std::shared_ptr<const QUAbstractTemplate>> templatesOfKind(const Kind& kind);

    // Forgets the kept list of a kind (the class name of its Kind), so the
    // next templatesOfKind() scans the folders again, and tells the
    // notifier's listeners. What the folder watches call; safe anywhere.
    static void templateFoldersDidChange(const QString& className);

    // The kind of template class T (its templateDirectory() and
    // templateExtension()), kept under `className`.
    template <class T>
    static const Kind& kindOfClass(const char* className)
    {
        static const Kind made{QString::fromLatin1(className), T::templateDirectory(), T::templateExtension(),
                               [](const QString& path) { return std::make_shared<const T>(path); }};
        return made;
    }

    // The strings of a table's text, as the bundle reads them; the empty
    // table when the text is not a strings table (`errorLine` then gives
    // where it went wrong).
    static QHash<QString, QString> stringsTableFromData(const QByteArray& data, int* errorLine = nullptr);

private:
    void readStrings();

    QString path_;
    bool valid_ = false;
    QHash<QString, QString> strings_;
};

// The templates of `kind` as the kind's own class.
template <class T>
QList<std::shared_ptr<const T>> templatesOfKindAs(const QUAbstractTemplate::Kind& kind)
{
    QList<std::shared_ptr<const T>> result;
    for (const std::shared_ptr<const QUAbstractTemplate>& found : QUAbstractTemplate::templatesOfKind(kind)) {
        if (auto typed = std::dynamic_pointer_cast<const T>(found))
            result.append(std::move(typed));
    }
    return result;
}
