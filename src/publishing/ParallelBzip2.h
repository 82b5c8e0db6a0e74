#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// One ordinary bzip2 stream (900 k blocks) made on several cores: the
// data is cut into pieces that each fit one block, every piece is
// compressed on its own thread through BKbzip2, and the blocks are joined
// into a single stream with the stream's combined checksum, as one
// compressor working alone would have written it block by block. Any
// bzip2 reader (our own reads only the first stream of a file) reads it.
// A piece of the same bytes as one compressed shortly before in the run
// reuses that piece's block.
namespace ParallelBzip2 {

// Bytes per piece: even if run-length coding grew every byte by a
// quarter, a piece stays below the 899,981 bytes of a level-9 block.
inline constexpr qsizetype PieceSize = 700000;

// `threads` 0: as many as the machine has cores.
QByteArray compressed(const QByteArray& data, int threads = 0);

// Compresses data while it is being made. The stream is written in
// channels (a channel is one run of the stream, such as the items of one
// kind); within a channel the bytes keep the order they were written in,
// and finish() joins the channels in the order it is given. Full pieces
// go to the worker threads as soon as they are written; the writer waits
// while a few pieces per thread are still queued, so the uncompressed
// data held at any time stays small whatever the size of the stream.
// Used from one thread.
class Compressor {
public:
    explicit Compressor(int threads = 0);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Appends `bytes` to `channel`; whole pieces are handed on at once.
    void write(int channel, const QByteArray& bytes);
    // The whole stream: every channel of `order` in that order (channels
    // not named are left out). Rethrows what a worker threw.
    QByteArray finish(const std::vector<int>& order);

private:
    struct Piece {
        QByteArray stream;
        qint64 blockEnd = 0;  // in bits: where the end-of-stream marker starts
        quint32 crc = 0;
    };
    struct Job {
        int channel;
        qsizetype sequence;
        QByteArray data;
    };
    void submit(int channel, QByteArray data);
    void work();
    // `data` compressed as one block, or its own bytes when it makes no
    // block of its own; `failed` is called inside the handler of what the
    // compressor threw. Pieces compressed before in this run are reused.
    static Piece compressedPiece(QByteArray data, const std::function<void()>& failed);

    int threads_;
    std::map<int, QByteArray> pending_;  // each channel's bytes short of a piece
    std::map<int, qsizetype> sequences_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable room_;
    std::deque<Job> queue_;
    std::map<std::pair<int, qsizetype>, Piece> done_;
    std::vector<std::thread> workers_;
    std::exception_ptr failure_;
    bool stopping_ = false;
};

}  // namespace ParallelBzip2
