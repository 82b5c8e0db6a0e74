#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <optional>

// What the sharing server answers from: the owner's library and the owner.
// Called on the main thread; an answer may come later, on the main thread.
class SharedLibrarySource
{
public:
    virtual ~SharedLibrarySource() = default;

    // The dump of the shared shelves (the compressed file), as the library
    // stood at its last save; nothing when it cannot be made.
    virtual void dump(std::function<void(std::optional<QByteArray>)> answer) = 0;
    // The stored image bytes of the cover of the item with this UUID;
    // nothing for an unknown item or one without a cover.
    virtual std::optional<QByteArray> coverImageData(const QString& uuidString) = 0;
    // Asks the owner whether `requester` (a full name, from `peer`) may
    // have the owner's chat address; answer() gets it, or nothing when the
    // owner denies or has none.
    virtual void askToChat(const QString& requester, const QHostAddress& peer,
                           std::function<void(std::optional<QString>)> answer) = 0;
};
