// The scripting commands on the bus, sent to a library of the input's own
// over a private peer-to-peer connection (the bus's own marshalling both
// ways): any path, interface, member and arguments of any bus types.
// Lookups never leave the process and links never open (recording fakes
// stand in for both). Every call is answered, an error changes nothing,
// and a change a call reports done is saved.
//
// The input is text, one call a line, fields apart by tabs:
//   PATH  INTERFACE  MEMBER  ARGUMENT...
// PATH is "doc" (the document), "@N" (the Nth object of the library,
// items first, then shelves, friends and loans), "app" (the application
// object's Open and ProcessBarcode, handed to the scripting layer as the
// application object hands them), or a path. INTERFACE is D (the
// document's), O (an object's), P (properties), I (introspection), "-"
// (none) or a name. An ARGUMENT is TYPE:VALUE with TYPE one of s o g b y
// n q i u x t d (VALUE in percent escapes; for o, "@N" and "doc" as in
// PATH), v (VALUE an argument), as and ao (VALUE split at commas) and av
// and a{sv} (VALUE split at semicolons, a{sv}'s entries KEY=ARGUMENT).

#include "FetchRequest.h"
#include "FuzzLibrary.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LibraryDocumentScripting.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaDataFetcherOperation.h"
#include "SingleInstance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServer>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QUrl>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

const QStringList ObjectEntities = {QStringLiteral("Medium"), QStringLiteral("Shelf"), QStringLiteral("Friend"),
                                    QStringLiteral("Loan")};

// The two ends of a private connection, made once per process.
struct Peers {
    std::unique_ptr<QDBusServer> server;
    std::optional<QDBusConnection> application;
    std::optional<QDBusConnection> script;
};

Peers& peers()
{
    static Peers* made = [] {
        auto* peers = new Peers;
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        peers->server = std::make_unique<QDBusServer>(QStringLiteral("unix:tmpdir=") + fuzzsupport::processFolder());
        FUZZ_REQUIRE(peers->server->isConnected());
        peers->server->setAnonymousAuthenticationAllowed(true);
        QObject::connect(peers->server.get(), &QDBusServer::newConnection, peers->server.get(),
                         [peers](const QDBusConnection& connection) { peers->application = connection; });
        peers->script = QDBusConnection::connectToPeer(peers->server->address(), QStringLiteral("fuzz-script"));
        fuzzsupport::runEventsUntil([peers] { return peers->application.has_value(); });
        FUZZ_REQUIRE(peers->script->isConnected() && peers->application->isConnected());
        return peers;
    }();
    return *made;
}

// What the fakes saw; only counted, nothing leaves the process.
std::atomic<int> lookupsRun{0};
std::atomic<int> linksOpened{0};

void installFakes()
{
    static const bool done = [] {
        QUAbstractAmazonAttributesHolderManagedObject::setURLOpener([](const QUrl&) {
            ++linksOpened;
            return true;
        });
        return true;
    }();
    (void)done;
}

QString percentDecoded(const QString& text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

class Calls {
public:
    explicit Calls(LibraryDocument* document) : document_(document) { }

    // The library's objects in the order "@N" counts them.
    QList<ManagedObject*> objects() const
    {
        QList<ManagedObject*> all;
        QULibraryManagedObjectContext* context = document_->libraryManagedObjectContext();
        for (const QString& entity : ObjectEntities)
            for (ManagedObject* object : context->executeFetchRequest(FetchRequest(entity)))
                if (!object->isDeleted())
                    all.append(object);
        return all;
    }

    QString path(const QString& text) const
    {
        if (text == QLatin1String("doc"))
            return LibraryDocumentScripting::DocumentPath;
        if (text.startsWith(u'@')) {
            const QList<ManagedObject*> all = objects();
            if (all.isEmpty())
                return LibraryDocumentScripting::NoObjectPath;
            const qsizetype index = text.mid(1).toLongLong() % all.size();
            return LibraryDocumentScripting::pathForObject(all.at(qAbs(index)));
        }
        return percentDecoded(text);
    }

    // One argument; nullopt when the text names no bus type.
    std::optional<QVariant> argument(const QString& text, int depth = 0) const
    {
        const qsizetype colon = text.indexOf(u':');
        if (colon < 0 || depth > 8)
            return std::nullopt;
        const QString type = text.left(colon);
        const QString value = text.mid(colon + 1);
        const QString plain = percentDecoded(value);
        if (type == QLatin1String("s"))
            return QVariant(plain);
        if (type == QLatin1String("o"))
            return QVariant::fromValue(QDBusObjectPath(path(value)));
        if (type == QLatin1String("g"))
            return QVariant::fromValue(QDBusSignature(plain));
        if (type == QLatin1String("b"))
            return QVariant(plain == QLatin1String("true") || plain == QLatin1String("1"));
        if (type == QLatin1String("y"))
            return QVariant::fromValue(uchar(plain.toUInt()));
        if (type == QLatin1String("n"))
            return QVariant::fromValue(short(plain.toShort()));
        if (type == QLatin1String("q"))
            return QVariant::fromValue(ushort(plain.toUShort()));
        if (type == QLatin1String("i"))
            return QVariant(plain.toInt());
        if (type == QLatin1String("u"))
            return QVariant(plain.toUInt());
        if (type == QLatin1String("x"))
            return QVariant(plain.toLongLong());
        if (type == QLatin1String("t"))
            return QVariant(plain.toULongLong());
        if (type == QLatin1String("d"))
            return QVariant(plain.toDouble());
        if (type == QLatin1String("v")) {
            const std::optional<QVariant> inner = argument(value, depth + 1);
            if (!inner)
                return std::nullopt;
            return QVariant::fromValue(QDBusVariant(*inner));
        }
        if (type == QLatin1String("as")) {
            QStringList list;
            for (const QString& item : value.split(u',', Qt::SkipEmptyParts))
                list.append(percentDecoded(item));
            return QVariant(list);
        }
        if (type == QLatin1String("ao")) {
            QList<QDBusObjectPath> list;
            for (const QString& item : value.split(u',', Qt::SkipEmptyParts))
                list.append(QDBusObjectPath(path(item)));
            return QVariant::fromValue(list);
        }
        if (type == QLatin1String("av")) {
            QVariantList list;
            for (const QString& item : value.split(u';', Qt::SkipEmptyParts))
                if (const std::optional<QVariant> inner = argument(item, depth + 1))
                    list.append(QVariant::fromValue(QDBusVariant(*inner)));
            return QVariant(list);
        }
        if (type == QLatin1String("a{sv}")) {
            QVariantMap map;
            for (const QString& entry : value.split(u';', Qt::SkipEmptyParts)) {
                const qsizetype equals = entry.indexOf(u'=');
                if (equals < 0)
                    continue;
                if (const std::optional<QVariant> inner = argument(entry.mid(equals + 1), depth + 1))
                    map.insert(percentDecoded(entry.left(equals)), *inner);
            }
            return QVariant(map);
        }
        return std::nullopt;
    }

    static QString interface(const QString& text)
    {
        if (text == QLatin1String("D"))
            return LibraryDocumentScripting::DocumentInterface;
        if (text == QLatin1String("O"))
            return LibraryDocumentScripting::ObjectInterface;
        if (text == QLatin1String("P"))
            return QStringLiteral("org.freedesktop.DBus.Properties");
        if (text == QLatin1String("I"))
            return QStringLiteral("org.freedesktop.DBus.Introspectable");
        if (text == QLatin1String("-"))
            return {};
        return text;
    }

private:
    LibraryDocument* document_;
};

// The scripting layer, counting the calls that reach it.
class CountingScripting : public LibraryDocumentScripting {
public:
    using LibraryDocumentScripting::LibraryDocumentScripting;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        ++handled;
        return LibraryDocumentScripting::handleMessage(message, connection);
    }
    int handled = 0;
};

// What an error must leave as it was.
struct Snapshot {
    QList<qsizetype> counts;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(QULibraryManagedObjectContext* context)
{
    Snapshot taken;
    for (const QString& entity : ObjectEntities)
        taken.counts.append(context->executeFetchRequest(FetchRequest(entity)).size());
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    installFakes();
    Peers& bus = peers();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    fuzzsupport::FuzzLibrary library(fuzzsupport::scratchFolder());
    LibraryDocument* document = library.document.get();
    auto* lookups = new LibraryDocumentAmazonHelper;
    QUMediaDataFetcherOperation::Environment environment;
    environment.runRequest = [](QUAmazonMediaServerFetchOperation&) { ++lookupsRun; };
    lookups->setOperationEnvironment(environment);
    document->addHelper(lookups);

    CountingScripting scripting(document, *bus.application);
    FUZZ_REQUIRE(bus.application->registerVirtualObject(LibraryDocumentScripting::DocumentPath, &scripting,
                                                        QDBusConnection::SubPath));
    Calls calls(document);
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();

    int sent = 0;
    for (const QString& line : text.split(u'\n')) {
        if (++sent > 64)
            break;
        const QStringList fields = line.split(u'\t');
        if (fields.size() < 3)
            continue;
        QVariantList arguments;
        for (const QString& field : fields.mid(3))
            if (const std::optional<QVariant> argument = calls.argument(field))
                arguments.append(*argument);

        if (fields[0] == QLatin1String("app")) {
            // What the application object hands over.
            if (fields[2] == SingleInstance::OpenMethod && arguments.value(0).canConvert<QStringList>())
                scripting.openArguments(arguments.value(0).toStringList());
            else if (fields[2] == SingleInstance::ProcessBarcodeMethod && !arguments.isEmpty())
                document->scannerSawString(arguments.value(0).toString());
            continue;
        }

        QDBusMessage call =
            QDBusMessage::createMethodCall(QString(), calls.path(fields[0]), Calls::interface(fields[1]), fields[2]);
        call.setArguments(arguments);
        const Snapshot before = snapshot(context);
        const bool pendingBefore = context->hasChanges();
        const int handledBefore = scripting.handled;
        const QDBusMessage reply = bus.script->call(call, QDBus::BlockWithGui, 20000);
        // Every call is answered, at once.
        FUZZ_REQUIRE(reply.type() == QDBusMessage::ReplyMessage || reply.type() == QDBusMessage::ErrorMessage);
        FUZZ_REQUIRE(reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply")
                     && reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.Timeout"));
        // What the bus refused on the way (a name or argument it cannot
        // carry) or answered itself never reached the library.
        if (scripting.handled == handledBefore)
            continue;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // An error changes nothing.
            FUZZ_REQUIRE(snapshot(context) == before);
            FUZZ_REQUIRE(pendingBefore || !context->hasChanges());
            continue;
        }
        // What a call made, set or deleted is saved when it answers.
        const QString member = fields[2];
        if (member == QLatin1String("Make") || member == QLatin1String("Set") || member == QLatin1String("Delete")
            || member == QLatin1String("Save"))
            FUZZ_REQUIRE(!context->hasChanges());
    }

    bus.application->unregisterObject(LibraryDocumentScripting::DocumentPath, QDBusConnection::UnregisterTree);
    return 0;
}
