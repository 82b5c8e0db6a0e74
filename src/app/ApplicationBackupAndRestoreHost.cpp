/*
 * Carries out the steps of a backup or restore through the delegate and its current document, and
 * keeps the window in step with them. The document is asked of the delegate on each call and never
 * stored here, so a replaced one is not used by mistake. closeLibraryDocument marks the window
 * before the close and openLibraryDocument takes the mark off again, so a close needs an open
 * after it.
 */
#include "ApplicationBackupAndRestoreHost.h"

#include "LibraryDocument.h"
#include "LibraryDocumentSpotlightHelper.h"
#include "LibraryWindow.h"
#include "QUApplicationDelegate.h"
#include "QULibraryManagedObjectContext.h"

#include <QDir>

ApplicationBackupAndRestoreHost::ApplicationBackupAndRestoreHost(QUApplicationDelegate* delegate,
                                                                 UserInterface* userInterface, QObject* parent)
    : QObject(parent), delegate_(delegate), userInterface_(userInterface)
{
    // The signal tells of later changes only, so the document that is already there is adopted by
    // a direct call.
    connect(delegate, &QUApplicationDelegate::documentChanged, this, &ApplicationBackupAndRestoreHost::adoptDocument);
    adoptDocument(delegate->document());
}

ApplicationBackupAndRestoreHost::~ApplicationBackupAndRestoreHost()
{
    // Clears the pointer only where it still names this host. The delegate is read here, so it
    // must outlive the host.
    if (LibraryDocument* document = delegate_->document(); document && document->backupAndRestoreHost() == this)
        document->setBackupAndRestoreHost(nullptr);
}

void ApplicationBackupAndRestoreHost::setWindow(LibraryWindow* window)
{
    window_ = window;
    if (window_)
        window_->setDocument(delegate_->document());
}

void ApplicationBackupAndRestoreHost::adoptDocument(LibraryDocument* document)
{
    if (document)
        document->setBackupAndRestoreHost(this);
    if (window_)
        window_->setDocument(document);
}

QString ApplicationBackupAndRestoreHost::libraryDatabasePath() const
{
    // Without an open document the path is the standard file name in the delegate's library
    // folder.
    if (LibraryDocument* document = delegate_->document(); document && document->isOpen())
        return document->fileName();
    return QDir(delegate_->libraryFolder()).filePath(LibraryDocument::librarySQLFileName());
}

bool ApplicationBackupAndRestoreHost::saveLibrary()
{
    LibraryDocument* document = delegate_->document();
    return document && document->isOpen() && document->libraryManagedObjectContext()->processPendingChangesAndSave();
}

void ApplicationBackupAndRestoreHost::presentError(const Error& error)
{
    LibraryDocument::presentError(userInterface_, error);
}

void ApplicationBackupAndRestoreHost::closeLibraryDocument()
{
    // The window stays, without a document, until the restored library (or
    // the old one again) has opened.
    if (window_)
        window_->setDocumentBeingReplaced(true);
    delegate_->closeDocument();
}

bool ApplicationBackupAndRestoreHost::openLibraryDocument(Error* error)
{
    // The mark comes off the window whether or not the open succeeded; the result is kept so that
    // it can be returned afterwards.
    const bool opened = delegate_->openDocument(error);
    if (window_)
        window_->setDocumentBeingReplaced(false);
    return opened;
}

void ApplicationBackupAndRestoreHost::flushAllMetadata()
{
    LibraryDocumentSpotlightHelper::flushAllMetadata([this](const Error& error) { presentError(error); });
}

LibraryDocument* ApplicationBackupAndRestoreHost::libraryDocument() const
{
    return delegate_->document();
}
