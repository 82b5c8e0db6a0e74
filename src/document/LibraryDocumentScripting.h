#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class LibraryDocument;
class ManagedObject;
class ManagedObjectContext;
class SingleInstance;

// The library document on the session bus: the scripting commands (make,
// add, remove, look up, save, get URL) at the document's path, and every
// object of the library (items, shelves, user shelves, friends, loans) at
// a path below it with its scripting properties.
//
// An object's path is its permanent identifier spelled as a bus path:
// the object "x-quindle-store://<store>/<Entity>/p<key>" of the document's
// store lives at "<document path>/<Entity>/p<key>".
class LibraryDocumentScripting : public QDBusVirtualObject {
    Q_OBJECT

public:
    static inline const QString DocumentPath = QStringLiteral("/com/brightkettle/QuindleLibrary2/Document");
    static inline const QString DocumentInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Document");
    static inline const QString ObjectInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Object");
    // The path that stands for "nothing" in answers and arguments.
    static inline const QString NoObjectPath = QStringLiteral("/");

    // Opens a file handed to the application (a metadata file or a
    // bookmark); false when the file is not one the application takes.
    using FileOpener = std::function<bool(const QString& path)>;

    explicit LibraryDocumentScripting(LibraryDocument* document,
                                      const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);
    ~LibraryDocumentScripting() override;

    // Publishes the document and its objects, then claims the
    // application's bus name so later launches hand their arguments here.
    // False (with the reason) when the bus is out of reach or another copy
    // owns the name; the application then runs without scripting.
    bool publish(QString* error = nullptr);

    // Files and URLs given on the command line or handed over by a later
    // launch: URLs go the get-URL way, files to the file opener when one is
    // set, else the URL way as file URLs.
    void openArguments(const QStringList& arguments);
    void setFileOpener(FileOpener opener) { fileOpener_ = std::move(opener); }
    // The document the bus reaches (a restore opens a new one).
    void setDocument(LibraryDocument* document) { document_ = document; }

    // Paths of objects, and objects of paths (registered, live objects of
    // the document's context only; nothing is fetched).
    static QString pathForObject(const ManagedObject* object);
    static ManagedObject* objectForPath(const QString& path, ManagedObjectContext* context);

    // The scripting class of an object: its medium type's class for an
    // item, else "user shelf", "friend", "loan", "shelf" by its entity.
    static QString scriptingClassName(const ManagedObject* object);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    bool handleDocumentCall(const QDBusMessage& message, const QDBusConnection& connection);
    bool handleObjectCall(ManagedObject* object, const QDBusMessage& message, const QDBusConnection& connection);
    bool handleDocumentProperties(const QDBusMessage& message, const QDBusConnection& connection);

    QPointer<LibraryDocument> document_;
    QDBusConnection bus_;
    SingleInstance* singleInstance_ = nullptr;
    FileOpener fileOpener_;
    bool objectRegistered_ = false;
};
