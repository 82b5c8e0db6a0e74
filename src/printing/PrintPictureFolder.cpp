/*
 * Follows each picture file from promise to disk: addFile() queues a name with the function that
 * makes its bytes, takePromises() hands the queue over, and written() marks the name done. make()
 * touches no member, so a worker can run it while the tables stay with the caller.
 */
#include "PrintPictureFolder.h"

#include "RunFolder.h"

#include <QSaveFile>
#include <QUrl>

#include <utility>

namespace {

QTemporaryDir madeFolder()
{
    // Inside this run's private folder when there is one, so that what a
    // crash leaves behind goes with the run's folder.
    const QString inRun = RunFolder::filePath(QStringLiteral("print-pictures-XXXXXX"));
    return inRun.isEmpty() ? QTemporaryDir() : QTemporaryDir(inRun);
}

}  // namespace

PrintPictureFolder::PrintPictureFolder() : folder_(madeFolder()) {}

QString PrintPictureFolder::folderName() const
{
    return QUrl::fromLocalFile(folder_.path()).toString();
}

bool PrintPictureFolder::hasFile(const QString& fileName) const
{
    return files_.contains(fileName);
}

void PrintPictureFolder::addFile(const QString& fileName, std::function<QByteArray()> contents)
{
    if (files_.contains(fileName))
        return;
    // Listed before it exists, so hasFile() is already true and a second page showing the same
    // picture queues nothing.
    files_.insert(fileName, false);
    promised_.push_back({fileName, folder_.filePath(fileName), std::move(contents)});
}

std::vector<PrintPictureFolder::Promise> PrintPictureFolder::takePromises()
{
    return std::exchange(promised_, {});
}

void PrintPictureFolder::written(const QString& fileName)
{
    files_.insert(fileName, true);
}

void PrintPictureFolder::forgetUnwritten()
{
    promised_.clear();
    // Promises already taken but not yet reported are dropped too; a late written() lists the name
    // again.
    files_.removeIf([](const auto& file) { return !file.value(); });
}

bool PrintPictureFolder::make(const Promise& promise)
{
    const QByteArray data = promise.contents ? promise.contents() : QByteArray();
    if (data.isEmpty())
        return false;
    // The name appears only at commit(), so a failed write leaves no half-made picture.
    QSaveFile file(promise.path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}
