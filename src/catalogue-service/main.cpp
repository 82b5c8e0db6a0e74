// quindle-catalogue-service: the online product catalogue as a program.
//   serve --database DB [--listen ADDRESS:PORT] [--access-key KEY --secret-key SECRET]
//         [--country-host COUNTRY=HOST]... [--faults]
//         [--source NAME=BASEURL]... [--source-key NAME=KEY]... [--offline] [--no-samples]
//   import --database DB FILE

#include "CatalogueService.h"
#include "ProductDatabase.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

// Writes in the local 8-bit encoding and does not flush; a caller whose reader waits for the line
// must flush the stream itself.
void printLine(FILE* stream, const QString& text)
{
    std::fputs((text + u'\n').toLocal8Bit().constData(), stream);
}

// Returns the exit status for a wrong command line, so that callers can end with "return usage()".
int usage()
{
    printLine(
        stderr,
        QStringLiteral("usage: quindle-catalogue-service serve --database DB [--listen ADDRESS:PORT]\n"
                       "           [--access-key KEY --secret-key SECRET] [--country-host COUNTRY=HOST]... "
                       "[--faults]\n"
                       "           [--source NAME=BASEURL]... [--source-key NAME=KEY]... [--offline] "
                       "[--no-samples]\n"
                       "       quindle-catalogue-service import --database DB FILE\n"
                       "sources: openlibrary openlibrarycovers googlebooks musicbrainz coverartarchive upcitemdb\n"
                       "         openproductsfacts ecb (NAME= alone turns one off, --offline all)"));
    return 2;
}

// Exit status: 0 when every line was imported, 3 when some were skipped although the others are
// stored, 1 when the database or the import failed, 2 for wrong arguments.
int importCommand(const QStringList& arguments)
{
    QString database;
    QString file;
    // The first argument without leading dashes is the file. A second one, an unknown option, or
    // "--database" in last place falls through to usage().
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--database") && i + 1 < arguments.size())
            database = arguments[++i];
        else if (file.isEmpty() && !arguments[i].startsWith(QLatin1String("--")))
            file = arguments[i];
        else
            return usage();
    }
    if (database.isEmpty() || file.isEmpty())
        return usage();
    catalogue::ProductDatabase products;
    QString error;
    if (!products.open(database, &error)) {
        printLine(stderr, QStringLiteral("%1: %2").arg(database, error));
        return 1;
    }
    catalogue::ImportReport report;
    if (!products.importFile(file, &report, &error)) {
        printLine(stderr, error);
        return 1;
    }
    // Skipped lines go to stderr as file:line, which leaves stdout to the summary.
    for (const catalogue::ImportProblem& problem : report.problems)
        printLine(stderr, QStringLiteral("%1:%2: skipped: %3").arg(file).arg(problem.line).arg(problem.message));
    printLine(
        stdout,
        QStringLiteral("imported %1 products, skipped %2 lines").arg(report.imported).arg(report.problems.size()));
    return report.problems.isEmpty() ? 0 : 3;
}

// Reads and checks all arguments before it touches the database, then opens the data, starts the
// service and blocks until SIGINT or SIGTERM. Returns 2 for wrong arguments, 1 when a step of the
// start fails and 0 after a stop by signal.
int serveCommand(const QStringList& arguments)
{
    QString database;
    QString listen;
    QString accessKey;
    QString secretKey;
    catalogue::CatalogueService::Options options = catalogue::CatalogueService::defaultOptions();
    options.sources = catalogue::SourceSettings::publicDefaults();
    bool offline = false;
    bool samples = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // An option that needs a value but stands last matches none of the branches below and ends
        // in usage().
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--database") && hasValue) {
            database = arguments[++i];
        } else if (argument == QLatin1String("--listen") && hasValue) {
            listen = arguments[++i];
        } else if (argument == QLatin1String("--access-key") && hasValue) {
            accessKey = arguments[++i];
        } else if (argument == QLatin1String("--secret-key") && hasValue) {
            secretKey = arguments[++i];
        } else if (argument == QLatin1String("--country-host") && hasValue) {
            const QStringList pair = arguments[++i].split(u'=');
            // Exactly one "=", a country of two characters and a host that is not empty.
            if (pair.size() != 2 || pair[0].size() != 2 || pair[1].isEmpty())
                return usage();
            // Host and country are stored in lower case, and "uk" becomes "gb": "UK=Shop" is
            // entered as shop with gb.
            options.countryByHost.insert(
                pair[1].toLower(), pair[0].toLower() == QLatin1String("uk") ? QStringLiteral("gb") : pair[0].toLower());
        } else if (argument == QLatin1String("--faults")) {
            options.faultsEnabled = true;
        } else if ((argument == QLatin1String("--source") || argument == QLatin1String("--source-key")) && hasValue) {
            QString problem;
            const QString assignment = arguments[++i];
            // The reference still names the option here, although i has moved on to its value.
            const bool ok = argument == QLatin1String("--source")
                ? options.sources.applyBaseAssignment(assignment, &problem)
                : options.sources.applyKeyAssignment(assignment, &problem);
            if (!ok) {
                printLine(stderr, QStringLiteral("%1: %2").arg(argument, problem));
                return usage();
            }
        } else if (argument == QLatin1String("--offline")) {
            offline = true;
        } else if (argument == QLatin1String("--no-samples")) {
            samples = false;
        } else {
            return usage();
        }
    }
    // The two keys come together or not at all; one alone is refused.
    if (database.isEmpty() || accessKey.isEmpty() != secretKey.isEmpty())
        return usage();
    // Done after the loop, so --offline wins over every --source wherever it stands on the command
    // line.
    if (offline)
        options.sources.clear();
    // Loopback unless told otherwise: the service is for this machine.
    if (listen.isEmpty())
        listen = QStringLiteral("127.0.0.1:0");
    // A pair given on the command line replaces the default keys rather than joining them.
    if (!accessKey.isEmpty()) {
        options.secretByAccessKey.clear();
        options.secretByAccessKey.insert(accessKey, secretKey);
    }
    // The last colon splits off the port, since an IPv6 address has colons of its own:
    // "[::1]:8080" gives "[::1]" and 8080. Without a colon portOk stays false and the usage is
    // shown.
    const qsizetype colon = listen.lastIndexOf(u':');
    bool portOk = false;
    const int port = colon >= 0 ? listen.mid(colon + 1).toInt(&portOk) : 0;
    if (!portOk || port < 0 || port > 65535)
        return usage();
    QString address = listen.left(colon);
    // The brackets only set an IPv6 address apart from its port; "[::1]" becomes "::1".
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.mid(1, address.size() - 2);
    // A port alone, as in ":8080", also means loopback.
    if (address.isEmpty())
        address = QStringLiteral("127.0.0.1");

    // Wait for the end signal on this thread only; the server threads
    // inherit the blocked mask.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    // Must come before the service is created, because a thread takes its mask from the one that
    // starts it. A signal that arrives during the start stays pending until sigwait() below takes
    // it.
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    catalogue::CatalogueService service(options);
    QString error;
    // The database holds the imports and keeps what the sources answered.
    if (!service.openWritableDatabase(database, &error)) {
        printLine(stderr, QStringLiteral("%1: %2").arg(database, error));
        return 1;
    }
    // Like the database, the samples are opened before start(), so a failure here ends the program
    // before it reports that it listens.
    if (samples && !service.openSampleProducts(&error)) {
        printLine(stderr, error);
        return 1;
    }
    if (!service.start({address}, port, &error)) {
        printLine(stderr, error);
        return 1;
    }
    // The port on a line of its own, so a script that asked for port 0 can read it.
    printLine(stdout, QStringLiteral("listening on %1:%2").arg(address).arg(service.port()));
    // This goes to stderr, so the listening line stays the only one written here to stdout.
    const QStringList asked = options.sources.enabledNames();
    printLine(stderr,
              QStringLiteral("open catalogues asked: %1")
                  .arg(asked.isEmpty() ? QStringLiteral("none") : asked.join(QStringLiteral(", "))));
    // Into a pipe stdout is usually buffered in full, and this thread is about to block: without
    // the flush the script would not see the port.
    std::fflush(stdout);
    int received = 0;
    // Either signal ends the wait; which of them came makes no difference.
    sigwait(&endSignals, &received);
    service.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Catching here makes an exception unwind the stack, so the objects of the command are
    // destroyed before the program ends with status 1.
    try {
        QCoreApplication application(argc, argv);
        QStringList arguments = application.arguments().mid(1);
        // takeFirst() below needs a list that is not empty.
        if (arguments.isEmpty())
            return usage();
        const QString command = arguments.takeFirst();
        if (command == QLatin1String("serve"))
            return serveCommand(arguments);
        if (command == QLatin1String("import"))
            return importCommand(arguments);
        return usage();
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "quindle-catalogue-service: %s\n", exception.what());
    } catch (...) {
        std::fprintf(stderr, "quindle-catalogue-service: unexpected failure\n");
    }
    return 1;
}
