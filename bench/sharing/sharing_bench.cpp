// The owner's side and the friend's side of sharing a 10,000-book library.
// Owner: the dump made on its worker after a save (from the request to the
// compressed bytes), then the same dump asked for over a loopback
// connection and served from the cache (from the request to the last byte
// at the client). Friend: a dump of 10,000 books, as it comes over the
// network, merged into a friend shelf from nothing and then again
// unchanged (from the start of the merge to its save). These are the
// parts timed alone; the window adds its drawing.

#include "BKbzip2.h"
#include "BenchStoreLibrary.h"
#include "FakeNetServiceBackend.h"
#include "FriendLibraryMerge.h"
#include "LibrarySharingServer.h"
#include "LibrarySharingSource.h"
#include "PropertyList.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QUMedia.h"
#include "SharedLibraryRequest.h"
#include "SharingProtocol.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// QL_BENCH_SHARING_ITEMS makes a smaller library for a quick check.
int itemCount()
{
    // `ok` is false when the variable is unset or no integer; then, as for zero or less, the
    // standard size applies. The metric names say 10k whatever the count.
    bool ok = false;
    const int items = qEnvironmentVariableIntValue("QL_BENCH_SHARING_ITEMS", &ok);
    return ok && items > 0 ? items : benchlibrary::sized(10000, 200);
}

// Runs the event loop until `done` holds (or a minute has passed).
void runUntil(const std::function<bool()>& done)
{
    QElapsedTimer limit;
    limit.start();
    // The condition is tested before any event runs, so work that is already done returns at once.
    while (!done()) {
        if (limit.elapsed() > 60000)
            throw std::runtime_error("the work did not end within a minute");
        QEventLoop loop;
        // Events are handled in slices of about 5 ms and the condition is tested between them, so
        // the times measured through this function can be late by about that much.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// One book in the form a dump holds it; owner() strips the keys an item does not take. The number
// makes uuidString and asin unique: 42 gives friend-book-42 and B000000042.
QVariantMap bookRecord(benchlibrary::BenchWords& words, int i)
{
    return {{QStringLiteral("uuidString"), QStringLiteral("friend-book-%1").arg(i)},
            {QStringLiteral("title"), words.title()},
            {QStringLiteral("creatorsCompositeString"), words.word() + QStringLiteral(" Writer")},
            {QStringLiteral("asin"), QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0'))},
            {QStringLiteral("rating"), words.bounded(5) + 1},
            {QStringLiteral("CoverImage"),
             QVariantMap{{QStringLiteral("largeImageURL"), QStringLiteral("http://covers.invalid/%1.jpg").arg(i)}}}};
}

void owner(const QString& folder, int count)
{
    benchlibrary::StoreLibrary library(folder);
    QULibraryManagedObject* root = QULibraryManagedObject::loadOrMakeInManagedObjectContext(library.context.get());
    benchlibrary::BenchWords words;
    for (int i = 0; i < count; ++i) {
        ManagedObject* item = library.context->insertNewObject(QUMediumEntityName);
        QVariantMap values = bookRecord(words, i);
        values.remove(QStringLiteral("CoverImage"));  // a dump's form, not an item's key
        values.remove(QStringLiteral("uuidString"));
        item->setValuesForKeys(values);
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setToOne(root, QUShelfRootShelfRelationshipKey);
        library.saveNowAndThen(i);
    }
    // Saves whatever is still pending after the loop, before the source is made and the clock
    // starts.
    library.save();
    // The source shares the one shelf of all books. The lambda keeps the bare `root` pointer,
    // which stays good because `library` is declared first and so outlives the source.
    LibrarySharingSource source(library.document, [root] {
        return QList<QUShelf*>{QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(root, QUBookMediumType)};
    });
    QElapsedTimer clock;
    clock.start();
    std::optional<QByteArray> dump;
    // A separate flag is needed because an empty optional is also an answer: it means that no dump
    // could be made.
    bool answered = false;
    source.dump([&](std::optional<QByteArray> made) {
        dump = std::move(made);
        answered = true;
    });
    runUntil([&] { return answered; });
    if (!dump)
        throw std::runtime_error("no dump was made");
    std::printf("metric sharing.dump_10k_s %.3f s\n", benchlibrary::elapsedMilliseconds(clock) / 1000.0);

    // Declared before the server, so that it is destroyed after it; the server is given it before
    // sharing starts.
    FakeNetServiceBackend backend;
    LibrarySharingServer server(source);
    server.setBackend(&backend);
    if (!server.startSharing(QStringLiteral("001122334455@Bench")))
        throw std::runtime_error("the server did not start");
    std::vector<double> serves;
    // The dump above was made first, so these requests find it ready. The median of seven is the
    // fourth fastest, which a single slow run does not move.
    for (int run = 0; run < (benchlibrary::smokeRun() ? 1 : 7); ++run) {
        SharedLibraryRequest request({QHostAddress::LocalHost}, server.port(), SharingProtocol::LibraryRequest, {},
                                     SharingProtocol::MaximumLibraryAnswerBytes);
        // -1 means no answer yet, which keeps an answer of zero bytes apart from none.
        qsizetype received = -1;
        QString failure;
        QObject::connect(&request, &SharedLibraryRequest::finished,
                         [&received](const QByteArray& answer) { received = answer.size(); });
        // An empty reason is replaced by a word, since the wait and the check below recognise a
        // failure by a non-empty text.
        QObject::connect(&request, &SharedLibraryRequest::failed,
                         [&failure](const QString& reason) { failure = reason.isEmpty() ? QStringLiteral("failed") : reason; });
        clock.restart();
        request.start();
        runUntil([&] { return received >= 0 || !failure.isEmpty(); });
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        // The lengths are compared, so a truncated answer stops the benchmark instead of passing
        // for a fast one.
        if (received != dump->size())
            throw std::runtime_error("the served dump is not the one made");
        serves.push_back(benchlibrary::elapsedMilliseconds(clock));
    }
    std::printf("metric sharing.serve_cached_dump_ms %.1f ms\n", benchlibrary::median(serves));
    // Shows whether the cache was used: 1 means that the requests caused no further dump.
    std::printf("metric sharing.dumps_made %d dumps\n", source.dumpsMade());
}

void friendSide(const QString& folder, int count)
{
    benchlibrary::StoreLibrary library(folder);
    auto* friendShelf = dynamic_cast<QUFriend*>(library.context->insertNewObject(QUFriendEntityName));
    // The friend's shelf is the root of its own tree, so it points to itself.
    friendShelf->setRootShelf(friendShelf);
    library.save();
    // A fixed seed, so that each run merges the same books.
    benchlibrary::BenchWords words(7);
    QVariantList books;
    for (int i = 0; i < count; ++i)
        books.append(bookRecord(words, i));
    // The layout of a dump: the books listed under their type in `media`, and no shelves of the
    // friend's own.
    const QVariantMap root{{QStringLiteral("media"), QVariantMap{{QUBookMediumType, books}}},
                           {QStringLiteral("shelves"), QVariantMap()}};
    // Made once and outside the clock, so neither merge is charged for writing or compressing it,
    // and both get identical bytes.
    const QByteArray dump = BKbzip2::dataCompressedWithBzip2(PropertyList::writeXml(root).value_or(QByteArray()));
    // Runs one merge to its end, prints its time under `metric` and returns its outcome. Each call
    // makes a new FriendLibraryMerge on the same shelf, which is how the second finds the books of
    // the first.
    const auto merge = [&](const char* metric) {
        FriendLibraryMerge merging(*friendShelf, dump, FriendLibraryMerge::Form::Compressed);
        QElapsedTimer clock;
        clock.start();
        merging.start();
        runUntil([&] { return merging.isFinished(); });
        // A failed merge throws before its time is printed, and a failed first merge also keeps
        // the second from running on a half-filled shelf.
        if (!merging.outcome().merged)
            throw std::runtime_error(merging.outcome().error.toString().toStdString());
        std::printf("metric %s %.3f s\n", metric, benchlibrary::elapsedMilliseconds(clock) / 1000.0);
        return merging.outcome();
    };
    // The order matters: the first call meets an empty shelf and the second a full one, so
    // swapping the names would swap what the figures mean.
    const FriendLibraryMerge::Outcome first = merge("sharing.first_merge_10k_s");
    const FriendLibraryMerge::Outcome again = merge("sharing.repeat_merge_10k_s");
    std::printf("metric sharing.first_merge_inserted %lld items\n", static_cast<long long>(first.inserted));
    // The dump did not change between the merges, so this tells how many items the second one
    // updated all the same.
    std::printf("metric sharing.repeat_merge_updated %lld items\n", static_cast<long long>(again.updated));
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runIsolatedProgram(argc, argv, "sharing_bench", [] {
        // Two folders keep the stores apart, so the friend's side starts without any of the
        // owner's books. Both are removed when the lambda ends, after the two sides have closed
        // their stores.
        QTemporaryDir owned;
        QTemporaryDir friends;
        if (!owned.isValid() || !friends.isValid())
            throw std::runtime_error("no temporary folder");
        owner(owned.path(), itemCount());
        friendSide(friends.path(), itemCount());
        return 0;
    });
}
