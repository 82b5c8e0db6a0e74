// The programs beside the application, timed as the desktop runs them:
//   plugins.thumbnail_ms          one thumbnail, the program's start included,
//                                 over 1,000 files of a library of 10,000 items
//   plugins.extract_ms            one file's search attributes, likewise
//   plugins.search_query_100k_ms  one search of the provider, already running,
//                                 over a library of 100,000 items

#include "BenchSmoke.h"
#include "BenchSpawn.h"
#include "LibraryStoreAccess.h"
#include "PluginsLibrary.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

void metric(const char* name, double value, const char* unit)
{
    // Flushed at once, so that a figure already measured is out even if a later step fails or
    // output goes to a pipe.
    std::printf("metric %s %.2f %s\n", name, value, unit);
    std::fflush(stdout);
}

// Returns 1 so that callers can report and leave in one statement; main passes it on as the exit
// status.
int fail(const QString& message)
{
    std::fprintf(stderr, "plugins_bench: %s\n", qPrintable(message));
    return 1;
}

// The values follow from the index alone, so every run has the same library and the searches can
// name known items. Item 54321 has the ISBN 9781000054321, and item 996 has Author 996 and Editor
// 17 (996 % 89). The first `withCovers` items share one picture.
QList<pluginslibrary::Item> items(int count, int withCovers)
{
    static const char* types[] = {"Book", "Movie", "Music", "VideoGame", "Software", "Toy", "Tool", "Gadget", "Apparel"};
    const QByteArray cover = pluginslibrary::pngCover(500, 750, 0x446688);
    QList<pluginslibrary::Item> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        pluginslibrary::Item item;
        item.values = {{QStringLiteral("type"), QString::fromLatin1(types[i % 9])},
                       {QStringLiteral("title"), QStringLiteral("Item %1 of the collection").arg(i)},
                       {QStringLiteral("creatorsCompositeString"),
                        QStringLiteral("Author %1\nEditor %2").arg(i % 997).arg(i % 89)},
                       {QStringLiteral("isbn"), QStringLiteral("978%1").arg(1000000000 + i)},
                       {QStringLiteral("price"), QStringLiteral("$%1.99").arg(i % 50)},
                       {QStringLiteral("rating"), i % 6}};
        if (i < withCovers)
            item.cover = cover;
        list.append(item);
    }
    return list;
}

// Takes a copy, so sorting leaves the caller's list in order. With an even count it returns the
// upper of the two middle values: of 30, the one at index 15. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// The library and the metadata files are written first, outside the clock. Then each program is
// started once per file, one after another, so the averages include its start and exit.
int thumbnailsAndExtraction(const QString& home)
{
    QString problem;
    const QStringList uuids =
        pluginslibrary::writeLibrary(LibraryStoreAccess::databasePath(),
                                     items(benchlibrary::sized(10000, 200), benchlibrary::sized(1000, 20)), &problem);
    if (uuids.isEmpty())
        return fail(problem);
    QStringList files;
    // Each file takes its UUID from the library, so there can be no more files than items: 1,000
    // of 10,000, or 20 of 200 in a smoke run.
    for (int i = 0; i < benchlibrary::sized(1000, 20); ++i) {
        const QString path = home + QStringLiteral("/meta/%1.quindle2book").arg(uuids.at(i));
        if (!pluginslibrary::writeMetadataFile(path, uuids.at(i), QStringLiteral("Item %1").arg(i), {}, {}))
            return fail(QStringLiteral("cannot write %1").arg(path));
        files.append(path);
    }
    const QString out = home + QStringLiteral("/thumbnail.png");
    QElapsedTimer timer;
    timer.start();
    for (const QString& file : files) {
        if (benchlibrary::spawnAndWait(QStringLiteral(QL_THUMBNAILER_PROGRAM),
                                       {QStringLiteral("-s"), QStringLiteral("256"), file, out})
            != 0)
            return fail(QStringLiteral("no thumbnail of %1").arg(file));
    }
    // An average over the files: 1,000 thumbnails in 50 seconds would give 50 ms.
    metric("plugins.thumbnail_ms", double(timer.nsecsElapsed()) / 1e6 / double(files.size()), "ms");

    // Must not exceed the number of files written above, since files.at(i) is read for each: 300
    // of 1,000, or 10 of 20.
    const int Extractions = benchlibrary::sized(300, 10);
    const QString json = home + QStringLiteral("/attributes.json");
    timer.restart();
    for (int i = 0; i < Extractions; ++i) {
        // Exit status 0 is not enough; the attributes file must also hold something.
        if (benchlibrary::spawnAndWait(QStringLiteral(QL_SEARCH_PROGRAM), {QStringLiteral("--extract"), files.at(i)}, json)
                != 0
            || QFileInfo(json).size() == 0)
            return fail(QStringLiteral("no attributes for %1").arg(files.at(i)));
    }
    metric("plugins.extract_ms", double(timer.nsecsElapsed()) / 1e6 / Extractions, "ms");
    return 0;
}

int providerQueries()
{
    // The thumbnails' library is at the same path. It is removed so that the large library starts
    // from a new file instead of opening the old one.
    QFile::remove(LibraryStoreAccess::databasePath());
    QString problem;
    const int libraryItems = benchlibrary::sized(100000, 2000);
    if (pluginslibrary::writeLibrary(LibraryStoreAccess::databasePath(), items(libraryItems, 0), &problem).isEmpty())
        return fail(problem);

    // A message bus of its own keeps the provider off the user's session. With --nofork the daemon
    // stays this object's child, so terminate() below reaches it, and --print-address makes it
    // write the address read next.
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address")});
    if (!daemon.waitForStarted() || !daemon.waitForReadyRead(10000))
        return fail(QStringLiteral("dbus-daemon did not start"));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QProcess provider;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the provider gets the address through its environment; this process connects to it
    // explicitly below.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    provider.setProcessEnvironment(environment);
    provider.setProcessChannelMode(QProcess::ForwardedChannels);
    provider.start(QStringLiteral(QL_SEARCH_PROGRAM), {QStringLiteral("--provider")});
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("bench"));
    const QString service = QStringLiteral("com.brightkettle.QuindleLibrary2.SearchProvider");
    QElapsedTimer waited;
    waited.start();
    // Asks every 20 ms for up to ten minutes whether the provider has taken its name, since a call
    // sent earlier might find nobody there.
    while (!bus.interface()->isServiceRegistered(service).value()) {
        if (waited.elapsed() > 600000)
            return fail(QStringLiteral("the provider did not start"));
        QThread::msleep(20);
    }
    // Blocks for up to 60 seconds. A failure or timeout comes back as an error message and not as
    // an exception, so callers check the reply's type.
    auto query = [&](const QStringList& terms) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/com/brightkettle/QuindleLibrary2/SearchProvider"),
                                                           QStringLiteral("org.gnome.Shell.SearchProvider2"),
                                                           QStringLiteral("GetInitialResultSet"));
        call << terms;
        return bus.call(call, QDBus::Block, 60000);
    };
    // An untimed first query, so that work done on first use does not count in the figures.
    if (query({QStringLiteral("warm")}).type() != QDBusMessage::ReplyMessage)
        return fail(QStringLiteral("the provider did not answer"));
    // A mix of common words, rare numbers, a full ISBN, a term with a space and one meant to find
    // nothing. Item 99999 is the last of the full library and is absent from the smaller smoke
    // library.
    const QList<QStringList> searches = {
        {QStringLiteral("item"), QStringLiteral("99999")}, {QStringLiteral("author"), QStringLiteral("996")},
        {QStringLiteral("nothing-matches")},               {QStringLiteral("9781000054321")},
        {QStringLiteral("collection"), QStringLiteral("editor 88")}, {QStringLiteral("films")},
    };
    QList<double> times;
    for (int round = 0; round < 5; ++round) {
        for (const QStringList& terms : searches) {
            QElapsedTimer timer;
            timer.start();
            const QDBusMessage reply = query(terms);
            // Read before the reply is checked. The time covers the whole round trip over the bus,
            // not just the provider's search.
            times.append(double(timer.nsecsElapsed()) / 1e6);
            if (reply.type() != QDBusMessage::ReplyMessage)
                return fail(reply.errorMessage());
        }
    }
    // Six searches in five rounds give 30 times; the median keeps one slow reply from moving the
    // figure.
    metric("plugins.search_query_100k_ms", median(times), "ms");
    // The provider is stopped while its bus still runs, then this side's connection is closed, and
    // the bus goes last. On the early returns above, the QProcess destructors kill both children.
    provider.terminate();
    provider.waitForFinished(5000);
    QDBusConnection::disconnectFromBus(QStringLiteral("bench"));
    daemon.terminate();
    daemon.waitForFinished(5000);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // Each variable gets its own folder name under the temporary home, such as
    // <home>/XDG_DATA_HOME. They are set before the application object and the child processes
    // exist, so the children inherit them.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QString::fromLatin1(name)).toUtf8());
    benchlibrary::takeSmokeArgument(argc, argv);
    QGuiApplication application(argc, argv);
    try {
        // A nonzero status ends the run here, so the provider is measured only after the first
        // part has succeeded.
        if (const int status = thumbnailsAndExtraction(home.path()))
            return status;
        return providerQueries();
    } catch (const std::exception& exception) {
        return fail(QString::fromLocal8Bit(exception.what()));
    }
}
