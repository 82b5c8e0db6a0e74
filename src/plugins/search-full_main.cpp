// quindle-library-2-search-full: the desktop search of the library through
// the model, for what quindle-library-2-search leaves to it.
//
//   quindle-library-2-search-full --extract FILE   the search attributes of
//                                                  the item behind a metadata
//                                                  file (of any kind), as JSON
//   quindle-library-2-search-full --provider       the shells' search providers
//                                                  on the session bus

#include "ItemMetadataFile.h"
#include "LibraryStoreAccess.h"
#include "ProgramSupport.h"
#include "QUMedia.h"
#include "SearchAttributes.h"
#include "SearchProviderService.h"

#include <QDBusConnection>
#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>

namespace {

const QString Program = QStringLiteral("quindle-library-2-search");

int usage()
{
    ProgramSupport::complain(Program, QStringLiteral("usage: quindle-library-2-search --extract FILE | --provider"));
    return 64;
}

int extract(const QString& path)
{
    const QString contentType = ItemMetadataFile::mimeTypeForPath(path);
    if (contentType.isEmpty()) {
        ProgramSupport::complain(Program, path + QStringLiteral(": not an item's metadata file"));
        return 1;
    }
    Error error;
    const std::optional<ItemMetadataFile> file = ItemMetadataFile::read(path, &error);
    if (!file) {
        ProgramSupport::complain(Program, path + QStringLiteral(": ") + error.plainDescription());
        return 1;
    }
    LibraryStoreAccess store;
    const QUMedia* medium = store.mediumWithUUIDString(file->uuidString, &error);
    if (!medium) {
        ProgramSupport::complain(Program, path + QStringLiteral(": no item")
                                              + (error.isNull() ? QString() : QStringLiteral(": ") + error.plainDescription()));
        return 1;
    }
    const QVariantMap attributes = SearchAttributes::attributesForMedium(*medium, contentType);
    const QByteArray json = QJsonDocument(SearchAttributes::toJson(attributes)).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int provide(QCoreApplication& application)
{
    SearchProviderService service(LibraryStoreAccess::databasePath());
    QString problem;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!service.start(bus, &problem)) {
        ProgramSupport::complain(Program, problem);
        return 1;
    }
    // The provider lives as long as the session's bus.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                QStringLiteral("Disconnected"), &application, SLOT(quit()));
    return application.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    return ProgramSupport::guardedMain(Program, [&] {
        // Neither the attributes nor the provider draw: a core application
        // starts without a display, a platform plug-in or the font set.
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(Program);
        const QStringList arguments = QCoreApplication::arguments().mid(1);
        if (arguments.size() == 2 && arguments.at(0) == QLatin1String("--extract"))
            return extract(arguments.at(1));
        if (arguments.size() == 1 && arguments.at(0) == QLatin1String("--provider"))
            return provide(application);
        return usage();
    });
}
