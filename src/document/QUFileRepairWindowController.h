#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ManagedObjectModel;
class QTextDocument;

// The start-up repair of the library database, run before any document
// opens: it checks the folder and the file, runs SQLite's integrity check,
// rebuilds a damaged file from a dump, removes objects that break the
// model's required relationships, and puts the repaired file in place,
// keeping the old one in a repair folder on the Desktop. Every step is
// written to a status text, saved as "Repair Log.rtf" in that folder.
//
// The window shows the status and the two buttons; while the steps run,
// `modalSessionPass` (by default: process pending events) lets the buttons
// take effect between units of work.
class QUFileRepairWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QString abortButtonTitle READ abortButtonTitle NOTIFY buttonTitlesChanged)
    Q_PROPERTY(QString quitButtonTitle READ quitButtonTitle NOTIFY buttonTitlesChanged)
    Q_PROPERTY(QString headerString READ headerString NOTIFY headerStringChanged)

public:
    enum class LineStyle { Header, Information, Critical };

    // What a run did to the library file.
    struct Outcome {
        // The repaired file took the library's place; the old one is kept
        // in the repair folder.
        bool replaced = false;
        // Where the old file and the repair's log went.
        QString repairFolder;
    };
    // Repairs the file without a window (no one to press a button): every
    // step runs, then the run ends.
    static Outcome runWithoutWindow(const QString& librarySQLFilePath, const QString& desktopFolder = {});

    // `librarySQLFilePath`: the library database; `desktopFolder`: where the
    // repair folder goes (the user's Desktop when empty).
    explicit QUFileRepairWindowController(QString librarySQLFilePath, QString desktopFolder = {},
                                          QObject* parent = nullptr);
    ~QUFileRepairWindowController() override;

    // Runs every step, then leaves the controller not busy; the window then
    // waits for a button.
    void run();

    // The buttons. Quitting ends the process (through `quitHandler`);
    // skipping stops the run at its next check and lets the launch go on
    // with the library file as it was.
    void quitApplication();
    void abortAndContinueRunning();

    bool isBusy() const { return isBusy_; }
    bool unrecoverableErrorsFound() const { return unrecoverableErrorsFound_; }
    bool permissionsCheckFailed() const { return permissionsCheckFailed_; }
    bool integrityCheckFailed() const { return integrityCheckFailed_; }
    bool modelConstraintsCheckFailed() const { return modelConstraintsCheckFailed_; }
    QString abortButtonTitle() const;
    QString quitButtonTitle() const;
    QString headerString() const { return headerString_; }
    QTextDocument* statusAttributedString() const { return status_.get(); }

    QString librarySQLFilePath() const { return librarySQLFilePath_; }
    QString repairInProgressFolder() const { return repairInProgressFolder_; }
    QString repairInProgressSQLFilePath() const { return repairInProgressSQLFilePath_; }
    QString repairLogPath() const;
    Outcome outcome() const { return {repairedFileMovedIntoPlace_, repairInProgressFolder_}; }

    // Test and window hooks.
    void setModalSessionPass(std::function<void()> pass) { modalSessionPass_ = std::move(pass); }
    void setQuitHandler(std::function<void()> quit) { quitHandler_ = std::move(quit); }
    void setNow(QDateTime now) { now_ = std::move(now); }

    // The program run for the dump and the reload ("sqlite3" on PATH).
    void setSqliteProgram(QString program) { sqliteProgram_ = std::move(program); }

signals:
    void isBusyChanged();
    void buttonTitlesChanged();
    void headerStringChanged();
    void statusLineAppended(const QString& text, QUFileRepairWindowController::LineStyle style);
    void scrollToEndRequested();

private:
    void setUpPaths();
    void checkFilePermissions();
    void checkSQLFileIntegrity();
    void dumpAndRecreateDatabase();
    // Runs the integrity check on the file about to replace the library.
    void checkRepairedFileIntegrity();
    void checkModelConstraintsAndFix(bool fix);
    void moveRepairedFileIntoPlace();

    void appendHeader(const QString& header);
    void appendInformation(const QString& text);
    void appendCritical(const QString& text);
    void append(const QString& text, LineStyle style);
    bool shouldAbortAfterRunningModalSession();
    bool runModalSession();
    void writeLog();
    void setBusy(bool busy);
    void markUnrecoverable();
    QString workingFilePath() const;

    QString librarySQLFilePath_;
    QString desktopFolder_;
    QString repairInProgressFolder_;
    QString repairInProgressSQLFilePath_;
    bool repairInProgressFileHasContents_ = false;
    bool repairedFileMovedIntoPlace_ = false;
    bool sessionRunning_ = false;
    bool sessionStopped_ = false;
    bool sessionAborted_ = false;
    bool isBusy_ = false;
    bool unrecoverableErrorsFound_ = false;
    bool permissionsCheckFailed_ = false;
    bool integrityCheckFailed_ = false;
    bool modelConstraintsCheckFailed_ = false;
    QString headerString_;
    std::unique_ptr<QTextDocument> status_;
    QElapsedTimer sinceScroll_;
    QElapsedTimer sinceLog_;
    QDateTime now_;
    QString sqliteProgram_ = QStringLiteral("sqlite3");
    std::function<void()> modalSessionPass_;
    std::function<void()> quitHandler_;
};
