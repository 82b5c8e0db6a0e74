#pragma once

#include "CoverPictureFormats.h"
#include "Error.h"
#include "ManagedObjectID.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

class PersistentStoreCoordinator;

// Decodes covers off the GUI thread: a bounded pool reads a cover
// picture's bytes through the worker's own read context of the library
// (object identifiers in, never objects) and decodes them at the size the
// cover is drawn (JPEG 2000 drops resolution levels, other formats are
// scaled by their reader), within the limits for untrusted pictures. A
// cover without a picture gets its title card drawn there too, so that no
// text is laid out on the GUI thread while the user scrolls. The result
// reaches the GUI thread by a queued call. Requests that are no longer
// wanted (covers scrolled away) are dropped before they start.
//
// A request costs the GUI thread a queue entry: a few workers take the
// queue in turn, rather than a pool task (and a thread woken) per cover.
class CoverImageLoader : public QObject {
    Q_OBJECT

public:
    struct Request {
        quint64 cover = 0;  // the view's serial of the cover
        QSize size;  // device pixels to fill
        // The item's "CoverImage", read on the worker; or a mirrored album,
        // whose picture the worker searches for in the player's files.
        ManagedObjectID coverImageID;
        QByteArray bytes;  // or the picture itself, when the caller has it
        CoverPictureFormats::Treatment treatment;  // as the item's format shows it
        // The card drawn when there is no picture.
        QString title;
        qreal devicePixelRatio = 1.0;
        // Only the card: the picture is known to be missing.
        bool cardOnly = false;
    };

    explicit CoverImageLoader(QObject* parent = nullptr);
    // Drops what has not started and waits for what has.
    ~CoverImageLoader() override;

    // The library the workers read; waits for running reads first, so that
    // a closing library is no longer read once this returns.
    void setCoordinator(PersistentStoreCoordinator* coordinator);
    PersistentStoreCoordinator* coordinator() const { return coordinator_; }

    // False when the same cover and size is already on its way. These and
    // what follows are for the GUI thread.
    bool request(const Request& request);
    bool isPending(quint64 cover, const QSize& size) const;
    qsizetype pendingCount() const { return pending_.size(); }
    // Drops the waiting requests of every cover not in `covers`.
    void keepOnly(const QSet<quint64>& covers);
    void cancelAll();
    // Waits until nothing runs or waits (for tests, benchmarks and closing).
    void waitForDone();
    QThreadPool* threadPool() { return &pool_; }

    // The picture of `bytes` filling `size` exactly: decoded as small as
    // that allows, scaled so that it covers the size, and centred with its
    // overflow cut.
    static std::optional<QImage> decodeToFill(const QByteArray& bytes, const QSize& size, Error* error = nullptr);
    // The card that stands for a cover without a picture: a colour of the
    // title, the title written on it; `pixels` in device pixels.
    static QImage titleCard(const QString& title, const QSize& pixels, qreal devicePixelRatio);

signals:
    void coverDecoded(quint64 cover, QSize size, const QImage& image);
    // No picture, or only the card was asked for: `card` stands instead.
    void titleCardDrawn(quint64 cover, QSize size, const QImage& card);
    // The picture was looked for and there is none (none stored, unreadable
    // or refused).
    void coverFailed(quint64 cover, QSize size);

private:
    struct Shared;
    struct Result;
    void drain();
    void finished(const Result& result);

    QThreadPool pool_;
    std::shared_ptr<Shared> shared_;
    PersistentStoreCoordinator* coordinator_ = nullptr;
    // Queued, running or with a result on its way (GUI thread only).
    QSet<quint64> pending_;
};
