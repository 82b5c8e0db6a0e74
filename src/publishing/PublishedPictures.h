#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QSemaphore>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

// The pictures a publish puts beside its pages (covers, the owner's
// picture, a template's images), made on a pool of threads while the
// pages are filled and handed back in name order, so that what is written
// does not depend on which thread finished first.
//
// At most `waitingLimit` pictures are added and not yet made: add() waits
// for the pool when that many are, since what a waiting picture holds (a
// cover's source picture) is what a publish keeps in memory. Once stopped
// (stop(), or a take of takeAll() that fails), pictures not yet begun are
// not made and nothing more is added.
class PublishedPictures {
public:
    // A picture: its bytes, or the file that holds them. `linkable` says
    // the file is only ever replaced whole, so the site may share it.
    struct Picture {
        QByteArray bytes;
        QString path;
        bool linkable = false;
        bool isEmpty() const { return bytes.isEmpty() && path.isEmpty(); }
    };
    using Making = std::function<Picture()>;
    using Take = std::function<bool(const QString& name, Picture picture)>;

    static constexpr int DefaultWaitingLimit = 256;

    // `threads` 0 for one per core.
    explicit PublishedPictures(int waitingLimit = DefaultWaitingLimit, int threads = 0);
    ~PublishedPictures();
    PublishedPictures(const PublishedPictures&) = delete;
    PublishedPictures& operator=(const PublishedPictures&) = delete;

    // Whether a picture of that name was added since the last takeAll().
    bool contains(const QString& name) const;
    // Has `make` make the picture called `name` on the pool, unless one of
    // that name was added: the first of a name wins. `make` runs on a
    // worker thread, so it holds what it needs. False once stopped.
    bool add(const QString& name, Making make);
    // Pictures not yet begun are not made; takeAll() then fails.
    void stop();
    bool isStopped() const { return state_->stopped.load(); }

    // Waits for each picture in name order and hands it to `take` (empty
    // pictures are passed over). True when every picture was taken; false
    // once stopped, and when `take` answers false, which stops.
    bool takeAll(const Take& take);

    // A picture as a PNG file (zlib's fastest level: a site holds
    // thousands of small pictures, and the default level took about three
    // times as long for files a fifth smaller). Empty for a null image.
    static QByteArray pngData(const QImage& image);
    // The plain grey square a page shows where a cover cannot be drawn, so
    // that it never shows a broken picture. A zero side takes the other's
    // length.
    static QByteArray greySquare(QSize size);
    // A drawn cover's PNG, or the grey square of `size` when there is no
    // drawing.
    static QByteArray coverPngData(const QImage& drawn, QSize size);

private:
    struct State {
        explicit State(int waitingLimit) : free(waitingLimit) { }
        std::atomic<bool> stopped{false};
        QSemaphore free;
    };
    std::shared_ptr<State> state_;
    mutable QMutex lock_;
    std::map<QString, QFuture<Picture>> pictures_;
    QThreadPool pool_;
};
