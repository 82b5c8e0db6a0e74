#pragma once

#include "QUBackupAndRestoreHost.h"

#include <QObject>
#include <QPointer>

class LibraryDocument;
class LibraryWindow;
class QUApplicationDelegate;

// Backup and restore in the running application: the delegate's library
// document is saved, closed and opened again on the restored file, and the
// library window follows it to the new document. Every document the
// delegate opens gets this host for its Backup and Restore commands.
class ApplicationBackupAndRestoreHost : public QObject, public QUBackupAndRestoreHost {
    Q_OBJECT

public:
    ApplicationBackupAndRestoreHost(QUApplicationDelegate* delegate, UserInterface* userInterface,
                                    QObject* parent = nullptr);
    ~ApplicationBackupAndRestoreHost() override;

    void setWindow(LibraryWindow* window);

    QString libraryDatabasePath() const override;
    bool saveLibrary() override;
    UserInterface* userInterface() const override { return userInterface_; }
    void presentError(const Error& error) override;
    void closeLibraryDocument() override;
    bool openLibraryDocument(Error* error) override;
    void flushAllMetadata() override;
    LibraryDocument* libraryDocument() const override;

private:
    void adoptDocument(LibraryDocument* document);

    QUApplicationDelegate* delegate_;
    UserInterface* userInterface_;
    QPointer<LibraryWindow> window_;
};
