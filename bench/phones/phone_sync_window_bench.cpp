// A phone sync as its owner waits for it: the real application, offscreen,
// on host a of the test kit's private two-host network (the group's script
// runs this program inside it), with a library of 10,000 books, each with
// its own cover; the reference phone on host b, already paired with the
// library. The phone is chosen under DEVICES with a click, then "Sync Now"
// is clicked; from that click, timed:
//   window_db_10k_s    to the phone database packed (read from the library,
//                      built with its covers and compressed), as the sync
//                      moves on to sending it
//   window_sync_10k_s  to the device's status painted with "Synced." (sent,
//                      and checked by the phone: the reference phone's
//                      checks in Python take part of it)
// The phone's own check of what it received must pass.
//
// The processes: this program makes the home and the library (`--make-
// library`), starts the phone on host b, then runs the window (`--window`)
// in a process of its own.

#include "BenchLibrary.h"
#include "BenchPublishing.h"
#include "BenchSmoke.h"
#include "LibraryDocument.h"
#include "LibraryDocumentDevicesHelper.h"
#include "LibraryWindow.h"
#include "PhonePairings.h"
#include "PhoneSync.h"
#include "Progress.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "UserDefaults.h"
#include "UserPath.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr const char* ProgramName = "phone_sync_window_bench";
const QString PhoneUuid = QStringLiteral("5A1C3E7B-2D4F-4B6A-9C8E-0F1A2B3C4D5E");
const QString PhoneName = QStringLiteral("Bench phone");
const QString Code = QStringLiteral("4821");
// Where the library step leaves the library's identity for the phone.
const QString LibraryUuidFile = QStringLiteral("library-uuid");
// Under the sanitizers the smoke run takes its time too.
constexpr qint64 StepLimitMs = 30 * 60 * 1000;

int bookCount()
{
    return benchlibrary::sized(10000, 200);
}

void fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// --make-library: the library of this home, every book with a cover of
// its own, and the phone's passcode
// kept as a pairing leaves it. The library's identity goes to a file.
int makeLibrary()
{
    benchlibrary::UserLibraryMaker maker;
    if (!maker.open())
        return 1;
    QULibraryManagedObjectContext* context = maker.context();
    for (int i = 0; i < bookCount(); ++i) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        item->setValueForKey(QStringLiteral("Synced book %1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("title"));
        item->setValueForKey(QStringLiteral("Author %1").arg(i % 700), QStringLiteral("creatorsCompositeString"));
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setToOne(maker.rootShelf(), QStringLiteral("rootShelf"));
        auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
        if (!cover)
            return 1;
        cover->setPlainCoverImageData(benchlibrary::coverPicture(i));
        item->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    }
    if (!context->processPendingChangesAndSave())
        return 1;
    const QString uuid = context->uuidString();
    maker.document.close();
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue(PhonePairings::PasscodesKey, QVariantMap{{PhoneUuid, Code}});
    defaults.synchronize();
    QFile file(qEnvironmentVariable("HOME") + u'/' + LibraryUuidFile);
    return file.open(QIODevice::WriteOnly) && file.write(uuid.toUtf8()) > 0 ? 0 : 1;
}

template <typename Widget>
Widget* namedChild(QWidget& window, const QString& accessibleName)
{
    for (Widget* each : window.findChildren<Widget*>()) {
        if (each->accessibleName() == accessibleName)
            return each;
    }
    return nullptr;
}

// The phone's row in the devices list, once the phone was found paired.
QModelIndex phoneRow(QAbstractItemView* devices)
{
    QAbstractItemModel* model = devices->model();
    for (int row = 0; model && row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data().toString() == PhoneName)
            return index;
    }
    return {};
}

// --window: the owner chooses the phone and syncs it.
int useWindow(QElapsedTimer& clock)
{
    int status = 0;
    const int exited = benchlibrary::runUserApplication(ProgramName, [&](LibraryWindow& window) {
        try {
            benchlibrary::ShownClock shown(clock);
            if (!benchlibrary::waitUntilTheWindowAloneShows(shown, window))
                fail(QStringLiteral("the window never showed alone"));
            auto* devices = namedChild<QAbstractItemView>(window, QStringLiteral("Devices list"));
            if (!devices)
                fail(QStringLiteral("the window has no devices list"));
            if (!benchlibrary::runEventsUntil([&] { return phoneRow(devices).isValid(); }, StepLimitMs))
                fail(QStringLiteral("the phone was never listed under DEVICES"));
            const QModelIndex row = phoneRow(devices);
            devices->scrollTo(row);
            QTest::mouseClick(devices->viewport(), Qt::LeftButton, {}, devices->visualRect(row).center());
            auto* sync = namedChild<QPushButton>(window, QStringLiteral("Sync Now"));
            auto* statusLabel = namedChild<QLabel>(window, QStringLiteral("Device status"));
            if (!sync || !statusLabel)
                fail(QStringLiteral("the device pane has no Sync Now or no status"));
            if (!benchlibrary::runEventsUntil([&] { return sync->isVisible() && sync->isEnabled(); }, StepLimitMs))
                fail(QStringLiteral("Sync Now was never offered for the phone"));
            shown.watch(statusLabel);
            const int paintsBefore = shown.paints();
            const double start = shown.now();
            QTest::mouseClick(sync, Qt::LeftButton);
            // The status says "Syncing…" until the sync ends: then
            // "Synced.", or what went wrong.
            const QString syncing = QStringLiteral("Syncing\u2026");
            int paintsWhenDone = -1;
            // The sync's progress says "Sending Library" once the database
            // is packed: read out as the events come.
            LibraryDocumentDevicesHelper* helper = window.document()->helper<LibraryDocumentDevicesHelper>();
            double packed = -1;
            const double end = shown.waitUntilShown(
                start,
                [&] {
                    const std::shared_ptr<Progress> progress =
                        helper && helper->phoneSync() ? helper->phoneSync()->progress() : nullptr;
                    if (packed < 0 && progress && progress->statusText() == QStringLiteral("Sending Library"))
                        packed = shown.now();
                    if (paintsWhenDone < 0 && !statusLabel->text().isEmpty() && statusLabel->text() != syncing)
                        paintsWhenDone = shown.paints();
                    return paintsWhenDone >= 0 && shown.paints() > std::max(paintsWhenDone, paintsBefore);
                },
                StepLimitMs);
            if (end < 0)
                fail(QStringLiteral("the sync never ended"));
            if (statusLabel->text() != QStringLiteral("Synced."))
                fail(QStringLiteral("the sync ended with \"%1\"").arg(statusLabel->text()));
            if (packed < 0)
                fail(QStringLiteral("the sync never said it was sending"));
            std::printf("metric phones.window_db_10k_s %.3f s\n", (packed - start) / 1000.0);
            std::printf("metric phones.window_sync_10k_s %.3f s\n", (end - start) / 1000.0);
            std::fflush(stdout);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", ProgramName, error.what());
            status = 1;
        }
    });
    return exited != 0 ? exited : status;
}

QStringList smokeArguments()
{
    return benchlibrary::smokeRun() ? QStringList{QStringLiteral("--smoke")} : QStringList();
}

bool runStep(const QString& step)
{
    return benchlibrary::runStep(QStringList{step} + smokeArguments());
}

// The reference phone on host b, paired with the library, and what it says.
class Phone {
public:
    explicit Phone(const QString& libraryUuid)
    {
        QStringList command = qEnvironmentVariable("QL_MDNS_PEER_EXEC").split(u' ', Qt::SkipEmptyParts);
        // The script names its interpreter: the system's, which has zeroconf.
        command += {qEnvironmentVariable("QL_SOURCE_DIR") + QStringLiteral("/tests/devices/reference_phone.py"),
                    QStringLiteral("--host"),
                    qEnvironmentVariable("QL_MDNS_HOST_B_ADDRESS"),
                    QStringLiteral("--uuid"),
                    PhoneUuid,
                    QStringLiteral("--code"),
                    Code,
                    QStringLiteral("--advertise"),
                    PhoneName,
                    QStringLiteral("--paired-with"),
                    libraryUuid};
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(command.takeFirst(), command);
        if (!process_.waitForStarted(60000))
            fail(QStringLiteral("the reference phone did not start"));
    }
    ~Phone()
    {
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // The first event of this kind the phone told of, reading up to
    // `limitMs` for it.
    std::optional<QJsonObject> event(const QString& kind, int limitMs)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            while (process_.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(process_.readLine()).object();
                if (line.value(QStringLiteral("event")).toString() == kind)
                    return line;
            }
            if (process_.state() == QProcess::NotRunning || waited.elapsed() > limitMs)
                return std::nullopt;
            process_.waitForReadyRead(1000);
        }
    }

private:
    QProcess process_;
};

int coordinate()
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    benchlibrary::isolateHome(home.path());
    if (!runStep(QStringLiteral("--make-library"))) {
        std::fprintf(stderr, "%s: the library could not be made\n", ProgramName);
        return 1;
    }
    QFile uuid(home.filePath(LibraryUuidFile));
    if (!uuid.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: the library's identity was not left\n", ProgramName);
        return 1;
    }
    try {
        // The phone names the library as the wire carries it.
        Phone phone(QString::fromUtf8(uuid.readAll()).toLower());
        if (!phone.event(QStringLiteral("advertised"), 60000))
            fail(QStringLiteral("the reference phone did not advertise itself"));
        if (!runStep(QStringLiteral("--window")))
            return 1;
        const std::optional<QJsonObject> library = phone.event(QStringLiteral("library"), 60000);
        if (!library)
            fail(QStringLiteral("the phone never received the library"));
        if (library->value(QStringLiteral("integrity")).toString() != QStringLiteral("ok"))
            fail(QStringLiteral("the phone found the library unsound: %1")
                     .arg(QString::fromUtf8(QJsonDocument(*library).toJson(QJsonDocument::Compact))));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, error.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    if (argc > 1 && std::strcmp(argv[1], "--make-library") == 0)
        return benchlibrary::runProgram<QApplication>(argc, argv, ProgramName, [] { return makeLibrary(); });
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0) {
        benchlibrary::takeSmokeArgument(argc, argv);
        return useWindow(clock);
    }
    benchlibrary::takeSmokeArgument(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s [--smoke]\n", ProgramName);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QL_MDNS_PEER_EXEC")) {
        std::fprintf(stderr,
                     "%s: runs inside the test kit's two-host network: "
                     "tests/kit/mdns/run-in-mdns-network.sh %s (bench/groups/phones does)\n",
                     ProgramName, argv[0]);
        return 1;
    }
    QCoreApplication application(argc, argv);
    return coordinate();
}
