#pragma once

#include <QList>

class QUMedia;

// What the document asks of its item views: select these items and, when
// asked, read the first one's title and creators aloud. The helper that
// shows the items implements it.
class LibraryMediaSelection {
public:
    virtual ~LibraryMediaSelection() = default;

    virtual void selectMedia(const QList<QUMedia*>& media, bool readTitle) = 0;
};
