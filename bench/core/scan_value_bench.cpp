// Reading scanned text into a ScannedCode: the median time of one parse
// over a mix of what scanners and people hand in (ISBNs with and without
// hyphens, UPCs, EANs with add-ons, catalogue numbers, wrong check digits,
// stray text), and of refusing a 2 MB paste.
// QL_BENCH_SCAN_ROUNDS sets how many rounds are timed (200 by default).

#include "BenchSmoke.h"
#include "ScannedCode.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Keeps the optimiser from dropping a parse whose result is unused.
volatile int sink = 0;

// Nanoseconds per parse of one pass over `inputs`, repeated `repeat` times.
double nanosecondsPerParse(const QStringList& inputs, int repeat)
{
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeat; ++r) {
        for (const QString& input : inputs)
            sink = sink + (ScannedCode::parse(input).isValid() ? 1 : 0);
    }
    return double(timer.nsecsElapsed()) / double(repeat * inputs.size());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    bool ok = false;
    int rounds = qEnvironmentVariableIntValue("QL_BENCH_SCAN_ROUNDS", &ok);
    if (!ok || rounds <= 0)
        rounds = benchlibrary::sized(200, 2);

    const QStringList scans = {
        QStringLiteral("9780306406157"),      QStringLiteral("978-0-306-40615-7"),
        QStringLiteral("0-8044-2957-X"),      QStringLiteral("0306406152"),
        QStringLiteral("012345678905"),       QStringLiteral("0012345678905"),
        QStringLiteral("4006381333931"),      QStringLiteral("9780306406157 51299"),
        QStringLiteral("B000123ABC"),         QStringLiteral("9780306406158"),
        QStringLiteral("012345678904"),       QStringLiteral("hello world"),
        QStringLiteral(" 9780306406157\r\n"), QString(),
    };
    const QStringList huge = {QString(2 * 1024 * 1024, u'9')};

    std::vector<double> perScan;
    std::vector<double> perHuge;
    for (int i = 0; i < rounds; ++i) {
        perScan.push_back(nanosecondsPerParse(scans, 50));
        perHuge.push_back(nanosecondsPerParse(huge, 50));
    }
    std::printf("metric core.scan_value_parse_ns %.1f ns\n", median(perScan));
    std::printf("metric core.scan_value_refuse_2mb_ns %.1f ns\n", median(perHuge));
    return 0;
}
