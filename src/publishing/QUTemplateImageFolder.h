#pragma once

#include "Person.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The folder of a site that its pages' pictures go into (covers, the
// owner's picture, the stars), as the placeholder passes see it. The site
// builder decides when the pictures are made: `contents` may run at once
// or later on a worker thread, so it captures everything it needs.
class QUTemplateImageFolder {
public:
    virtual ~QUTemplateImageFolder() = default;

    // The folder's file name, as pages name it in their links ("images").
    virtual QString folderName() const = 0;
    // Whether a file of that name is in the folder (or promised to it).
    virtual bool hasFile(const QString& fileName) const = 0;
    // Adds the file that `contents` makes, unless one of that name is there
    // already: the first file of a name wins. Empty contents add no file.
    virtual void addFile(const QString& fileName, std::function<QByteArray()> contents) = 0;
    // The owner's address card (name, picture) as the publish took it on
    // the main thread, where the address book is read; nullopt when it
    // took none, and then only a pass on the main thread reads the card.
    virtual std::optional<Person> ownerCard() const { return std::nullopt; }
    // Ratings as rows of the folder's star pictures; false writes them as
    // star characters, for a folder without the stars (printed pages).
    virtual bool showsRatingsAsPictures() const { return true; }
    // Pictures named after what they show as well as after their item: a
    // folder kept from one run to the next then never hands out a cover
    // changed meanwhile, and items without an id share a file only when
    // they show the same picture.
    virtual bool namesPicturesByContent() const { return false; }
};
