#pragma once

#include <QByteArray>

// One ordinary bzip2 stream (900 k blocks) made on several cores: the
// data is cut into pieces that each fit one block, every piece is
// compressed on its own thread through BKbzip2, and the blocks are joined
// into a single stream with the stream's combined checksum, as one
// compressor working alone would have written it block by block. Any
// bzip2 reader (our own reads only the first stream of a file) reads it.
namespace ParallelBzip2 {

// Bytes per piece: even if run-length coding grew every byte by a
// quarter, a piece stays below the 899,981 bytes of a level-9 block.
inline constexpr qsizetype PieceSize = 700000;

// `threads` 0: as many as the machine has cores.
QByteArray compressed(const QByteArray& data, int threads = 0);

}  // namespace ParallelBzip2
