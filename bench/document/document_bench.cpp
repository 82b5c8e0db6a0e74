// How long a scanned number takes to be decided on: matched against the
// items of a library of 1,000 and of 100,000 items (found, or not found and
// so to be looked up).

#include "BenchSmoke.h"
#include "BenchDocumentLibrary.h"
#include "LibraryDocument.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "UPCAndEANAndISBN.h"
#include "UserInterface.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using benchlibrary::eanFor;

// Prints alerts to stderr and answers at once with 0, so an alert from the document cannot leave
// the benchmark waiting for a user.
class SilentUserInterface : public UserInterface {
public:
    int alert(AlertStyle, const QString& messageText, const QString& informativeText, const QStringList&) override
    {
        std::fprintf(stderr, "alert: %s %s\n", qPrintable(messageText), qPrintable(informativeText));
        return 0;
    }
};

// Nine digits before the check digit: a 1, then i padded to eight places. For i = 42 that is
// 100000042, to which addISBNCheckDigitToString adds the last digit.
QString isbnFor(int i)
{
    return UPCAndEANAndISBN::addISBNCheckDigitToString(QStringLiteral("1%1").arg(i, 8, 10, QLatin1Char('0')));
}

double measure(int itemCount)
{
    QTemporaryDir folder;
    SilentUserInterface ui;
    // Odd items carry an EAN and even ones an ISBN under "asin", so the library holds both kinds
    // of number.
    benchlibrary::fillDocumentLibrary(folder.path(), &ui, itemCount, [](ManagedObject* medium, int i) {
        if (i % 2)
            medium->setValueForKey(eanFor(i), QStringLiteral("ean"));
        else
            medium->setValueForKey(isbnFor(i), QStringLiteral("asin"));
    });

    // A library as it is after launch: nothing read yet.
    LibraryDocument document(&ui);
    document.setLibraryFolder(folder.path());
    if (!document.open())
        std::exit(1);
    std::vector<double> times;
    const int rounds = benchlibrary::sized(31, 3);
    for (int round = 0; round < rounds; ++round) {
        // The factor spreads the rounds over the library: round 2 gives 15838 % 1000 = item 838.
        // An ISBN becomes the EAN a scanner reads by dropping its own check digit, putting 978 in
        // front and adding a new EAN check digit. The absent numbers come from indexes of
        // itemCount and up, which the fill did not use.
        const int i = int((long(round) * 7919) % itemCount);
        // Odd rounds scan a number the library does not have.
        const QString number = round % 2
            ? eanFor(itemCount + round)
            : (i % 2 ? eanFor(i)
                     : UPCAndEANAndISBN::addEANCheckDigitToString(QStringLiteral("978") + isbnFor(i).left(9)));
        const auto start = std::chrono::steady_clock::now();
        const QList<QUMedia*> found = document.mediaMatchingNumericIdentifierString(number);
        const auto end = std::chrono::steady_clock::now();
        // A wrong match count ends the program, so no time is reported for a search that gave the
        // wrong answer.
        if (found.size() != (round % 2 ? 0 : 1)) {
            std::fprintf(stderr, "round %d: %lld items for %s\n", round, static_cast<long long>(found.size()),
                         qPrintable(number));
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    // With 31 rounds the median is the sorted time at index 15.
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QGuiApplication is constructed, so the variable has to be
    // set before that. A value already in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    std::printf("metric scan.decision_1k_ms %.3f ms\n", measure(1000));
    std::printf("metric scan.decision_100k_ms %.3f ms\n", measure(benchlibrary::sized(100000, 2000)));
    return 0;
}
