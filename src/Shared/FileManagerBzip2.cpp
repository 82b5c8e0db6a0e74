/*
 * Compresses and decompresses whole files by moving chunks between stdio files and the bzip2
 * library's file interface. The public functions run the work with a local error and pass it on
 * only on failure, so a caller's error stays untouched on success. FilePair opens both files and
 * owns them, while the bzip2 reader or writer sits on top and must be closed first. Success is
 * reported only after the destination has been closed, since buffered bytes can still fail to be
 * written at that point.
 */
#include "FileManagerBzip2.h"

#include "CompressionErrors.h"

#include <QFile>

#include <bzlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

using CompressionErrors::Direction;

constexpr size_t kChunkSize = 4194304;  // 4 MiB

// The two files of one job, closed on every way out. Closing the
// destination flushes it, so a failure there is a write failure.
class FilePair {
public:
    FilePair(const QString& source, const QString& destination, Direction direction)
        : source_(source), destination_(destination), direction_(direction)
    {
    }
    ~FilePair()
    {
        if (in_)
            std::fclose(in_);
        if (out_)
            std::fclose(out_);
    }
    FilePair(const FilePair&) = delete;
    FilePair& operator=(const FilePair&) = delete;

    // Opens the source first, so a source that cannot be opened leaves an existing destination
    // untouched. Whatever is open after a failure midway is closed by the destructor.
    bool open(Error& error)
    {
        in_ = std::fopen(QFile::encodeName(source_).constData(), "rb");
        if (!in_) {
            error = CompressionErrors::posix(direction_, errno, source_);
            return false;
        }
        // Truncating the destination when it is the source itself would
        // destroy the data before a byte of it was read.
        struct stat sourceInfo { };
        struct stat destinationInfo { };
        // Device and inode together identify a file, so another path, a hard link or a symbolic
        // link to the source is caught too. When the destination does not exist yet, stat() fails
        // and the job goes on.
        if (fstat(fileno(in_), &sourceInfo) == 0
            && stat(QFile::encodeName(destination_).constData(), &destinationInfo) == 0
            && sourceInfo.st_dev == destinationInfo.st_dev && sourceInfo.st_ino == destinationInfo.st_ino) {
            error = CompressionErrors::posix(direction_, EINVAL, destination_);
            return false;
        }
        out_ = std::fopen(QFile::encodeName(destination_).constData(), "wb");
        if (!out_) {
            error = CompressionErrors::posix(direction_, errno, destination_);
            return false;
        }
        return true;
    }

    // Closes the destination; false (with `error` set) when its last
    // buffered bytes could not be written.
    bool closeDestination(Error& error)
    {
        FILE* out = out_;
        // Cleared before closing so that the destructor cannot close it a second time, even when
        // fclose() fails.
        out_ = nullptr;
        if (std::fclose(out) != 0) {
            error = CompressionErrors::posix(direction_, errno ? errno : EIO, destination_);
            return false;
        }
        return true;
    }

    FILE* in() const { return in_; }
    FILE* out() const { return out_; }
    const QString& source() const { return source_; }
    const QString& destination() const { return destination_; }

private:
    QString source_;
    QString destination_;
    Direction direction_;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

Error bzip2Error(Direction direction, int code, const char* step)
{
    return CompressionErrors::make(direction, CompressionErrors::Bzip2ErrorDomain, code,
                                   QStringLiteral("%1() returns %2").arg(QLatin1String(step)).arg(code));
}

// Frees a writer whose output failed. The library refuses to close a
// writer while its file shows an error, and would keep its buffers.
void abandonWriter(BZFILE* writer, FILE* out)
{
    std::clearerr(out);
    int ignored = BZ_OK;
    // The 1 asks the library to drop pending data rather than finish the stream; the file itself
    // stays open for FilePair to close.
    BZ2_bzWriteClose(&ignored, writer, 1, nullptr, nullptr);
}

bool compress(const QString& source, const QString& destination, Error& error)
{
    FilePair files(source, destination, Direction::Compressing);
    if (!files.open(error))
        return false;

    int status = BZ_OK;
    BZFILE* writer = BZ2_bzWriteOpen(&status, files.out(), 9, 0, 0);
    if (status != BZ_OK) {
        error = bzip2Error(Direction::Compressing, status, "BZ2_bzWriteOpen");
        return false;
    }

    std::vector<char> chunk(kChunkSize);
    while (true) {
        // fread() need not set errno, hence the reset here and the EIO fallback below.
        errno = 0;
        const size_t count = std::fread(chunk.data(), 1, kChunkSize, files.in());
        if (count > 0) {
            BZ2_bzWrite(&status, writer, chunk.data(), int(count));
            if (status != BZ_OK) {
                error = bzip2Error(Direction::Compressing, status, "BZ2_bzWrite");
                break;
            }
        }
        // A short read means end of file or a read error. A source of exactly 8 MiB takes a third
        // read, which returns 0; an empty source ends here at once and still yields a valid, empty
        // stream.
        if (count < kChunkSize) {
            if (std::ferror(files.in()))
                error = CompressionErrors::posix(Direction::Compressing, errno ? errno : EIO, source);
            break;
        }
    }

    if (error) {
        abandonWriter(writer, files.out());
        return false;
    }
    // Compresses what the library still holds and writes the end of the stream. On failure the
    // library keeps the writer, so it has to be abandoned afterwards.
    BZ2_bzWriteClose(&status, writer, 0, nullptr, nullptr);
    if (status != BZ_OK) {
        error = bzip2Error(Direction::Compressing, status, "BZ2_bzWriteClose");
        abandonWriter(writer, files.out());
        return false;
    }
    return files.closeDestination(error);
}

bool decompress(const QString& source, const QString& destination, Error& error, qint64 maxOutput)
{
    FilePair files(source, destination, Direction::Decompressing);
    if (!files.open(error))
        return false;

    int status = BZ_OK;
    BZFILE* reader = BZ2_bzReadOpen(&status, files.in(), 0, 0, nullptr, 0);
    if (status != BZ_OK) {
        error = bzip2Error(Direction::Decompressing, status, "BZ2_bzReadOpen");
        return false;
    }

    std::vector<char> chunk(kChunkSize);
    qint64 written = 0;
    while (true) {
        const int count = BZ2_bzRead(&status, reader, chunk.data(), int(kChunkSize));
        // A file that ends before its stream does lands here with BZ_UNEXPECTED_EOF.
        if (status != BZ_OK && status != BZ_STREAM_END) {
            error = bzip2Error(Direction::Decompressing, status, "BZ2_bzRead");
            break;
        }
        if (count > 0) {
            // Tested before writing, so the file stays within the cap: with 5,000,000 allowed, one
            // full chunk of 4,194,304 is written and a second is refused.
            if (maxOutput >= 0 && written + count > maxOutput) {
                error = CompressionErrors::limitExceeded(maxOutput);
                break;
            }
            errno = 0;
            if (std::fwrite(chunk.data(), 1, size_t(count), files.out()) != size_t(count)) {
                error = CompressionErrors::posix(Direction::Decompressing, errno ? errno : EIO, destination);
                break;
            }
            written += count;
        }
        if (status == BZ_STREAM_END)
            break;
    }

    // The reader is released on the failure paths too; an earlier error takes precedence over one
    // from closing.
    int closeStatus = BZ_OK;
    BZ2_bzReadClose(&closeStatus, reader);
    if (error)
        return false;
    if (closeStatus != BZ_OK) {
        error = bzip2Error(Direction::Decompressing, closeStatus, "BZ2_bzReadClose");
        return false;
    }
    return files.closeDestination(error);
}

}  // namespace

namespace FileManagerBzip2 {

bool compressItemAtPath(const QString& source, const QString& destination, Error* error)
{
    Error failure;
    const bool ok = compress(source, destination, failure);
    if (!ok)
        CompressionErrors::report(error, failure);
    return ok;
}

bool decompressItemAtPath(const QString& source, const QString& destination, Error* error, qint64 maxOutput)
{
    Error failure;
    const bool ok = decompress(source, destination, failure, maxOutput);
    if (!ok)
        CompressionErrors::report(error, failure);
    return ok;
}

}  // namespace FileManagerBzip2
