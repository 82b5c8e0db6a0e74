#pragma once

#include <QtGlobal>

// Decompressed data from outside (network answers, friends' shared
// libraries) is capped so that a small hostile input cannot make us
// allocate without bound. Callers that expect more pass a larger cap.
inline constexpr qint64 kDefaultDecompressionLimit = qint64(1) << 30;  // 1 GiB
