#pragma once

#include "QUTemplateImageFolder.h"

#include <QHash>
#include <QTemporaryDir>

#include <functional>
#include <vector>

// Where the pictures of printed pages go (covers, the owner's picture): a
// private folder of one printer, kept as long as it is, so that laying the
// pages out again (in another style) draws no picture twice. Pictures are
// named after what they show, so a cover changed meanwhile gets a file of
// its own. Pages name the files by absolute URL.
//
// The placeholder passes only promise a file here. Whoever fills pages
// takes the promises and has each file made (drawn, PNG-encoded and
// written) on a worker with make(), then tells written(); no page may go
// to the web engine before the files it names are written.
class PrintPictureFolder : public QUTemplateImageFolder {
public:
    struct Promise {
        QString fileName;
        QString path;
        std::function<QByteArray()> contents;
    };

    PrintPictureFolder();

    bool isValid() const { return folder_.isValid(); }

    QString folderName() const override;
    bool hasFile(const QString& fileName) const override;
    void addFile(const QString& fileName, std::function<QByteArray()> contents) override;
    bool showsRatingsAsPictures() const override { return false; }
    bool namesPicturesByContent() const override { return true; }

    // The files promised since the last call, each to be made once.
    std::vector<Promise> takePromises();
    // `fileName` was made (or could not be: pages show no picture there).
    void written(const QString& fileName);
    // Forgets the promises not kept yet (a stopped run's), so that the next
    // run that needs those files has them made for itself.
    void forgetUnwritten();

    // Makes the file of `promise`; false when it has no picture or cannot
    // be written. Any thread.
    static bool make(const Promise& promise);

private:
    QTemporaryDir folder_;
    // Every file named so far: true once written.
    QHash<QString, bool> files_;
    std::vector<Promise> promised_;
};
