#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>

#include "LibraryDocument.h"
class LibraryDocumentHelper;

// The application object: holds the current library document, sends menu
// and toolbar actions without a target of their own to the document's
// helper that answers them, takes barcodes from scanners that type or talk
// over a serial line, and quits in order (the document is asked, saved and
// closed before the event loop ends).
class QUApplication : public QApplication {
    Q_OBJECT

public:
    // Menu items with this tag need a camera.
    static constexpr int CameraMenuItemTag = -2112;
    static inline const QString DoNotRemindForUpdatesPreferenceName = QStringLiteral("doNotRemindForUpdates");
    static inline const QString MediaUseListModePreferenceName = QStringLiteral("QUMediaUseListModePreference");
    static inline const QString CoverImageMaximumHeightInPixelsPreferenceName =
        QStringLiteral("QUCoverImageMaximumHeightInPixelsPreference");
    static inline const QString SourceIconIsSmallPreferenceName = QStringLiteral("QUSourceIconIsSmallPreference");

    QUApplication(int& argc, char** argv);
    ~QUApplication() override;

    static QUApplication* instance() { return qobject_cast<QUApplication*>(QCoreApplication::instance()); }

    // Done first at every launch: debugging switches of an earlier run are
    // cleared and the application-wide defaults registered.
    static void prepareUserDefaults();

    // True only while terminate() runs.
    bool isTerminating() const { return isTerminating_; }
    QString aboutBoxCreditsFilePath() const;
    QString versionNumberString() const;

    LibraryDocument* currentDocument() const { return document_; }
    void setCurrentDocument(LibraryDocument* document) { document_ = document; }

    // The helper of the current document that answers `action`, or none.
    LibraryDocumentHelper* targetForAction(const QString& action) const;
    // Sends the action to the document or its helper; false when nobody
    // answers it.
    bool sendAction(const QString& action, const QVariant& sender = {});
    // Whether a menu item sending `action` (with `tag`) is enabled.
    bool validateMenuItem(const QString& action, int tag = 0) const;
    // The menu action that only makes validation run.
    void doNothingButEnforceValidation() { }

    // Asks the document whether it may close, closes it and ends the event
    // loop. False when the quit was cancelled.
    bool terminate();
    // What closing the library window does: quits (asking first) unless a
    // quit is already under way; false when the user chose to stay.
    static bool windowAsksToQuit();
    // A quit signal (SIGTERM, SIGINT, SIGHUP): nobody is asked, every event
    // loop ends, and the quit goes on as after the last window closed (the
    // document is saved and closed as the main loop ends).
    void quitOnSignal(int signalNumber);
    // The signal that asked the application to quit; 0 while none did.
    int quitSignal() const { return quitSignal_; }
    // A code from a scanner that types or talks over a serial line.
    void processBarcode(const QString& string);
    void visitBrightkettleWebsite();

private:
    QPointer<LibraryDocument> document_;
    bool isTerminating_ = false;
    int quitSignal_ = 0;
};
