#pragma once

#include "CoverPictureFormats.h"
#include "Error.h"
#include "ManagedObjectID.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QThreadPool>

#include <memory>
#include <optional>

class PersistentStoreCoordinator;

// Decodes covers off the GUI thread: a bounded pool reads a cover
// picture's bytes through the worker's own read context of the library
// (object identifiers in, never objects) and decodes them at the size the
// cover is drawn (JPEG 2000 drops resolution levels, other formats are
// scaled by their reader), within the limits for untrusted pictures. The
// result reaches the GUI thread by a queued call. Requests that are no
// longer wanted (covers scrolled away) are dropped before they start.
class CoverImageLoader : public QObject {
    Q_OBJECT

public:
    struct Request {
        quint64 cover = 0;  // the view's serial of the cover
        QSize size;  // device pixels to fill
        ManagedObjectID coverImageID;  // the item's "CoverImage", read on the worker
        QByteArray bytes;  // or the picture itself, when the caller has it
        CoverPictureFormats::Treatment treatment;  // as the item's format shows it
    };

    explicit CoverImageLoader(QObject* parent = nullptr);
    // Drops what has not started and waits for what has.
    ~CoverImageLoader() override;

    // The library the workers read; waits for running reads first, so that
    // a closing library is no longer read once this returns.
    void setCoordinator(PersistentStoreCoordinator* coordinator);
    PersistentStoreCoordinator* coordinator() const { return coordinator_; }

    // False when the same cover and size is already on its way.
    bool request(const Request& request);
    bool isPending(quint64 cover, const QSize& size) const;
    qsizetype pendingCount() const;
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

signals:
    void coverDecoded(quint64 cover, QSize size, const QImage& image);
    // No picture (none stored, unreadable or refused): the placeholder stays.
    void coverFailed(quint64 cover, QSize size);

private:
    struct Shared;
    void finished(quint64 cover, QSize size, const std::optional<QImage>& image);

    QThreadPool pool_;
    std::shared_ptr<Shared> shared_;
    PersistentStoreCoordinator* coordinator_ = nullptr;
};
