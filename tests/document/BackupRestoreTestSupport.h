#pragma once

#include "Error.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "UserInterface.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace backuptest {

// Answers alerts and panels as told and remembers what it was shown.
class ScriptedUserInterface : public UserInterface {
public:
    struct Alert {
        AlertStyle style;
        QString messageText;
        QString informativeText;
        QStringList buttons;
    };
    int alert(AlertStyle style, const QString& messageText, const QString& informativeText,
              const QStringList& buttons) override
    {
        alerts.append(Alert{style, messageText, informativeText, buttons});
        return alertAnswer;
    }
    QString runSavePanel(const FilePanel& panel) override
    {
        panels.append(panel);
        return savePath;
    }
    QString runOpenPanel(const FilePanel& panel) override
    {
        panels.append(panel);
        return openPath;
    }
    QStringList messages() const
    {
        QStringList texts;
        for (const Alert& alert : alerts)
            texts.append(alert.messageText);
        return texts;
    }

    QList<Alert> alerts;
    QList<FilePanel> panels;
    int alertAnswer = 0;
    QString savePath;
    QString openPath;
};

// A library database with a few items, on the library's own model.
class LibraryFile {
public:
    explicit LibraryFile(QString path);
    ~LibraryFile();

    bool open(Error* error = nullptr);
    void close();
    bool isOpen() const { return context_ != nullptr; }
    ManagedObjectContext* context() const { return context_.get(); }

    void addItems(const QStringList& titles);
    QStringList titles();
    const QString& path() const { return path_; }

private:
    QString path_;
    std::unique_ptr<PersistentStoreCoordinator> coordinator_;
    std::unique_ptr<ManagedObjectContext> context_;
};

// The titles of the items stored in a library file, read back through the store.
QStringList titlesInFile(const QString& path);

}  // namespace backuptest
