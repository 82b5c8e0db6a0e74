#pragma once

#include "Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class HttpLoader;
class QTemporaryDir;
class QTimer;
class UserInterface;

// Keeps the program current: reads the download listing, offers the
// newest archive above the running build, and on the user's word
// downloads it, checks its signature, unpacks it, puts the program in
// place and asks for a relaunch. Every transfer and every file operation
// runs off the GUI thread; the checker follows them through signals.
class BKSoftwareUpdateChecker : public QObject {
    Q_OBJECT

public:
    // 0 an update is offered, 1 downloading, 2 unpacking, 3 putting the
    // program in place, 4 cleaning up, 5 done, counting down to the
    // relaunch.
    enum Status { Offered = 0, Downloading = 1, Unpacking = 2, Installing = 3, CleaningUp = 4, Updated = 5 };
    Q_ENUM(Status)

    static inline const QString ListingUrlPreferenceName = QStringLiteral("softwareUpdateDownloadListingURL");
    static inline const QString PublicKeyPreferenceName = QStringLiteral("softwareUpdatePublicKey");

    explicit BKSoftwareUpdateChecker(QObject* parent = nullptr);
    ~BKSoftwareUpdateChecker() override;

    void setListingUrl(const QUrl& url) { listingUrl_ = url; }
    // The running version text ("2.0.0 (v2000)"); its last number is the
    // build compared with the archives.
    void setRunningVersion(const QString& version);
    void setApplicationName(const QString& name) { applicationName_ = name; }
    void setPublicKey(const QByteArray& pem) { publicKey_ = pem; }
    // Where the new program goes, in order (the running program first).
    void setDestinations(const QStringList& destinations) { destinations_ = destinations; }
    void setUserInterface(UserInterface* userInterface) { userInterface_ = userInterface; }
    void setRelaunchSeconds(int seconds) { relaunchSeconds_ = seconds; }

    // Loads the listing. A check the user asked for says when there is
    // nothing newer; a background check stays silent.
    void checkForUpdates(bool byUserRequest);
    bool isChecking() const;

    qint64 oldVersion() const { return oldVersion_; }
    qint64 newVersion() const { return newVersion_; }
    QUrl updateUrl() const { return updateUrl_; }
    QUrl releaseNotesUrl() const;
    Status status() const { return status_; }
    QString newlyInstalledPath() const { return installedPath_; }
    int secondsUntilRelaunch() const { return secondsUntilRelaunch_; }
    // Bytes so far and in all (-1: not known).
    qint64 fileSizeSoFar() const { return fileSizeSoFar_; }
    qint64 totalFileSize() const { return totalFileSize_; }
    // The progress bar's value for the status, 0 to 100.
    int progressPercent() const;

    QString paneTitleString() const;
    QString paneMessageString() const;
    QString statusString() const;
    QString updateButtonTitle() const;

    // UPDATE NOW / STOP / RELAUNCH.
    void updateOrCancel();
    void startUpdate();
    void cancelUpdate();

signals:
    void updateFound();
    void upToDate();
    void statusChanged(BKSoftwareUpdateChecker::Status status);
    void progressChanged();
    // The update failed; nothing was changed on disk beyond the download.
    void updateFailed(const QString& message);
    // After a failure the user chose to update later: the offer ends.
    void updateDeferred();
    // The program at `path` should replace this run.
    void relaunchRequested(const QString& path);

private:
    void setStatus(Status status);
    void listingLoaded(const QByteArray& html, bool byUserRequest);
    void archiveLoaded();
    void signatureLoaded(const QByteArray& signature);
    void fail(const Error& error);
    void relaunch();

    QUrl listingUrl_;
    QString applicationName_;
    QByteArray publicKey_;
    QStringList destinations_;
    UserInterface* userInterface_ = nullptr;
    qint64 oldVersion_ = -1;
    qint64 newVersion_ = -1;
    QUrl updateUrl_;
    Status status_ = Offered;
    qint64 fileSizeSoFar_ = 0;
    qint64 totalFileSize_ = -1;
    QString installedPath_;
    int relaunchSeconds_ = 10;
    int secondsUntilRelaunch_ = 0;
    // Bumped by every start and cancel, so results of an abandoned run are
    // dropped.
    quint64 generation_ = 0;
    std::unique_ptr<HttpLoader> listingLoader_;
    std::unique_ptr<HttpLoader> downloadLoader_;
    std::unique_ptr<QTemporaryDir> downloadFolder_;
    QTimer* relaunchTimer_ = nullptr;
};
