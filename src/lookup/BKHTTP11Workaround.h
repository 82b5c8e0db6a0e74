#pragma once

#include <QByteArray>

// Some servers and proxies hand over a reply with its HTTP/1.1 chunked
// transfer framing (and the header lines before it) still in the body.
namespace BKHTTP11Workaround {

// The joined chunks of such a body. Data that mentions no
// "Transfer-Encoding: chunked" (any case), has no blank line after its
// header lines, or whose framing is damaged or truncated comes back
// unchanged.
QByteArray dechunkHTTPResponse(const QByteArray& data);

}  // namespace BKHTTP11Workaround
