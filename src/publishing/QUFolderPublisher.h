#pragma once

#include "QUAbstractHTMLPublisher.h"

#include <QPointer>
#include <QThread>

#include <memory>

class Progress;

// Publishes the site into the folder "quindlelibrary" of a folder the user
// chose (the Desktop when none is chosen), from where it can be copied or
// served. The site is built and written on a worker under the progress
// panel; the finished folder takes the old one's place in one step, so a
// failed or cancelled publish leaves the earlier site whole.
class QUFolderPublisher : public QUAbstractHTMLPublisher {
    Q_OBJECT
public:
    // The folder the site is written as, inside the chosen one.
    static inline const QString QUReadOnlySharedLibraryDirectoryName = QStringLiteral("quindlelibrary");

    explicit QUFolderPublisher(LibraryDocumentPublishingHelper* helper);
    ~QUFolderPublisher() override;

    QString identifier() const override;
    QString localizedName() const override;

    // The chosen folder (the Desktop when none is stored).
    QString publishingDirectory() const;
    void setPublishingDirectory(const QString& path);
    // The chosen folder + "quindlelibrary".
    QString targetFolder() const;

    // A folder that exists and is writable, or one that does not exist yet
    // whose nearest existing folder above it is writable.
    bool isReadyToPublish() const override;
    static bool isReadyToPublishInto(const QString& path);

    // The address the user says the copied site is seen at; when none is
    // given, the published index page on this computer.
    QString viewingURLString() const override;
    void setViewingURLString(const QString& url) override;

    bool publish() override;
    bool isPublishing() const override { return worker_ != nullptr; }
    void progressPanelCancelled() override;
    // The running publish's progress, if any.
    std::shared_ptr<Progress> progress() const { return progress_; }

    void invalidate() override;

private:
    void finished(bool succeeded, const Error& error);
    void stopWorker();

    QPointer<QThread> worker_;
    std::shared_ptr<Progress> progress_;
};
