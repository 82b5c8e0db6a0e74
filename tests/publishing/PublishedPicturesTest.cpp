#include "PublishedPictures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using Picture = PublishedPictures::Picture;

// Pictures that wait for the test to let them be made, and say what they
// did.
class Pictures {
public:
    // A picture named `name` whose bytes are its name; it waits for a
    // permit of `gate` when one is given.
    PublishedPictures::Making making(const QString& name, QSemaphore* gate = nullptr)
    {
        return [this, name, gate] {
            begun.release();
            if (gate)
                gate->acquire();
            {
                const QMutexLocker locker(&lock);
                made.append(name);
            }
            finished.fetch_add(1);
            return Picture{name.toUtf8(), {}};
        };
    }
    QStringList madeNames()
    {
        const QMutexLocker locker(&lock);
        return made;
    }

    QSemaphore begun;
    std::atomic<int> finished{0};

private:
    QMutex lock;
    QStringList made;
};

TEST(PublishedPicturesTest, PicturesComeBackInNameOrderWhateverOrderTheyAreMadeIn)
{
    Pictures pictures;
    QSemaphore gate;
    PublishedPictures pool(16, 4);
    // Let through before the pool waits for its pictures, whatever fails.
    const auto open = qScopeGuard([&gate] { gate.release(); });
    // Added out of order; "a" is made last, and "c" is asked for twice:
    // the first making wins. An empty picture is passed over.
    ASSERT_TRUE(pool.add(QStringLiteral("c"), pictures.making(QStringLiteral("c"))));
    ASSERT_TRUE(pool.add(QStringLiteral("a"), pictures.making(QStringLiteral("a"), &gate)));
    ASSERT_TRUE(pool.add(QStringLiteral("c"), [] { return Picture{"second", {}}; }));
    ASSERT_TRUE(pool.add(QStringLiteral("b"), pictures.making(QStringLiteral("b"))));
    ASSERT_TRUE(pool.add(QStringLiteral("empty"), [] { return Picture{}; }));
    ASSERT_TRUE(pool.add(QStringLiteral("file"), [] { return Picture{{}, QStringLiteral("/some/file"), true}; }));
    EXPECT_TRUE(pool.contains(QStringLiteral("b")));
    EXPECT_FALSE(pool.contains(QStringLiteral("d")));
    gate.release();

    QStringList names;
    QList<Picture> taken;
    ASSERT_TRUE(pool.takeAll([&](const QString& name, Picture picture) {
        names.append(name);
        taken.append(std::move(picture));
        return true;
    }));
    EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                  QStringLiteral("file")}));
    EXPECT_EQ(taken[0].bytes, "a");
    EXPECT_EQ(taken[2].bytes, "c");
    EXPECT_EQ(taken[3].path, QStringLiteral("/some/file"));
    EXPECT_TRUE(taken[3].linkable);
    // Taken pictures are no longer held.
    EXPECT_FALSE(pool.contains(QStringLiteral("a")));
}

TEST(PublishedPicturesTest, AddingWaitsWhileTheLimitOfPicturesWaits)
{
    constexpr int Limit = 3;
    constexpr int Count = 24;
    Pictures pictures;
    QSemaphore gate;
    PublishedPictures pool(Limit, 2);
    // Every time an add returns, at most the limit is added and not made.
    std::atomic<int> mostWaiting{0};
    std::thread adder([&] {
        for (int i = 0; i < Count; ++i) {
            const QString name = QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
            pool.add(name, pictures.making(name, &gate));
            const int waiting = i + 1 - pictures.finished.load();
            int most = mostWaiting.load();
            while (waiting > most && !mostWaiting.compare_exchange_weak(most, waiting)) { }
        }
    });
    // The pictures are let through one at a time, each once it has begun.
    for (int i = 0; i < Count; ++i) {
        pictures.begun.acquire();
        gate.release();
    }
    adder.join();
    EXPECT_LE(mostWaiting.load(), Limit);
    int taken = 0;
    EXPECT_TRUE(pool.takeAll([&](const QString&, Picture) { return ++taken > 0; }));
    EXPECT_EQ(taken, Count);
}

TEST(PublishedPicturesTest, AStopOrAFailedTakeLeavesPicturesNotBegunUnmade)
{
    struct Case {
        const char* name;
        bool failTake;  // else stopped by the caller, as a cancel does
    };
    for (const Case c : {Case{"cancelled", false}, Case{"failed write", true}}) {
        SCOPED_TRACE(c.name);
        Pictures pictures;
        QSemaphore gate;
        {
            // One thread: "a" is made at once, "b" holds the thread until
            // the test lets it go, "c" to "e" wait behind it.
            PublishedPictures pool(16, 1);
            // "b" is let go before the pool waits for it, whatever fails.
            const auto open = qScopeGuard([&gate] { gate.release(); });
            ASSERT_TRUE(pool.add(QStringLiteral("a"), pictures.making(QStringLiteral("a"))));
            ASSERT_TRUE(pool.add(QStringLiteral("b"), pictures.making(QStringLiteral("b"), &gate)));
            for (const char* name : {"c", "d", "e"})
                ASSERT_TRUE(pool.add(QString::fromLatin1(name), pictures.making(QString::fromLatin1(name))));
            pictures.begun.acquire(2);
            QStringList taken;
            if (c.failTake) {
                EXPECT_FALSE(pool.takeAll([&](const QString& name, Picture) {
                    taken.append(name);
                    return false;
                }));
            } else {
                pool.stop();
                EXPECT_FALSE(pool.takeAll([&](const QString& name, Picture) {
                    taken.append(name);
                    return true;
                }));
            }
            EXPECT_EQ(taken, c.failTake ? QStringList{QStringLiteral("a")} : QStringList{});
            EXPECT_TRUE(pool.isStopped());
            EXPECT_FALSE(pool.add(QStringLiteral("f"), pictures.making(QStringLiteral("f"))));
        }
        // "b" had begun and finished; nothing after it was made.
        EXPECT_EQ(pictures.madeNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    }
}

TEST(PublishedPicturesTest, ACoverThatCannotBeDrawnIsAGreySquareOfItsPlace)
{
    struct Case {
        const char* name;
        QImage drawn;
        QSize place;
        QSize expected;
        bool grey;
    };
    QImage red(4, 6, QImage::Format_RGB32);
    red.fill(Qt::red);
    const Case cases[] = {
        {"drawn", red, QSize(80, 120), QSize(4, 6), false},
        {"not drawn", QImage(), QSize(80, 120), QSize(80, 120), true},
        {"no height", QImage(), QSize(80, 0), QSize(80, 80), true},
        {"no size", QImage(), QSize(0, 0), QSize(1, 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage written = QImage::fromData(PublishedPictures::coverPngData(c.drawn, c.place), "PNG");
        ASSERT_FALSE(written.isNull());
        EXPECT_EQ(written.size(), c.expected);
        EXPECT_EQ(written.pixelColor(0, 0) == QColor(0xd8, 0xd8, 0xd8), c.grey);
    }
}

}  // namespace
