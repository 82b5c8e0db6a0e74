#pragma once

// What the benchmarks of publishing share: a library of books on three
// shelves, with covers or without, made by a step of its own; the window's
// menu items and progress panel; the alerts a publish ends with; and a
// desktop opener that opens nothing.

#include "BenchStoreLibrary.h"
#include "LibraryDocument.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "ManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QURootShelfManagedObject.h"
#include "QUYourShelf.h"
#include "LibraryWindowActions.h"
#include "UserPath.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace benchlibrary {

inline const QStringList ShelfNames = {QStringLiteral("Attic"), QStringLiteral("Living Room"), QStringLiteral("Office")};

// A cover of its own for every book: a JPEG as scanned covers are, of a
// colour and a number no other cover has.
inline QByteArray coverPicture(int serial)
{
    QImage image(240, 360, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(serial * 37 % 360, 90 + serial % 120, 120 + serial % 100));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(44);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(serial));
    painter.fillRect(QRect(20, 20 + serial % 200, 200, 24), QColor::fromHsv(serial * 91 % 360, 200, 230));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The library in the home the environment gives: `books` books on the
// library shelf, a third of them on each of three shelves, one in twenty
// private, each with a cover when `covers` holds.
inline int makePublishingLibrary(int books, bool covers)
{
    UserLibraryMaker maker;
    const QList<QUYourShelf*> shelves = maker.open() ? maker.makeUserShelves(ShelfNames) : QList<QUYourShelf*>();
    QURootShelfManagedObject* root = maker.rootShelf();
    if (shelves.isEmpty() || !root)
        return 1;
    QULibraryManagedObjectContext* context = maker.context();
    BenchWords random{quint32(books)};
    static const QStringList people = {"Jane Austen", "José Saramago", "Émile Zola", "Kurt Vonnegut", "Лев Толстой"};
    for (int i = 0; i < books; ++i) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        const QVariantMap values = {
            {QStringLiteral("type"), QUBookMediumType},
            {QStringLiteral("title"), random.title() + QStringLiteral(" %1").arg(i)},
            {QStringLiteral("creatorsCompositeString"), random.pick(people) + u'\n' + random.pick(people)},
            {QStringLiteral("publishersCompositeString"), random.word() + QStringLiteral(" Press")},
            {QStringLiteral("publishDate"), QDateTime(QDate(1940 + i % 85, 1 + i % 12, 1), QTime(0, 0), Qt::UTC)},
            {QStringLiteral("rating"), random.bounded(6)},
            {QUMediaPrivateCollectionAttributeKey, i % 20 == 7},
        };
        item->setValuesForKeys(values);
        item->setToOne(root, QUShelfRootShelfRelationshipKey);
        shelves.at(i % 3)->addToMany(item, QUShelfMediaRelationshipKey);
        if (covers) {
            auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
            if (!cover)
                return 1;
            cover->setPlainCoverImageData(coverPicture(i));
            item->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        }
        // Saved every few thousand books, so no one save holds them all.
        if (i % 2000 == 1999 && !context->processPendingChangesAndSave())
            return 1;
    }
    const bool saved = context->processPendingChangesAndSave();
    maker.document.close();
    return saved ? 0 : 1;
}

inline QWidget* progressPanel()
{
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (each->objectName() == QStringLiteral("progressPanel") && each->isVisible())
            return each;
    }
    return nullptr;
}

inline QAction* menuItem(LibraryWindow& window, const QString& title)
{
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// The window's menu item titled `title`, when it is there and enabled as
// the window would show it now; else null, said on standard error.
inline QAction* enabledMenuItem(LibraryWindow& window, const QString& title, const char* programName)
{
    // Validating titles the items too ("Publish to FTP Site").
    window.actions()->validateAll();
    QAction* item = menuItem(window, title);
    if (!item || !item->isEnabled()) {
        std::fprintf(stderr, "%s: no enabled menu item %s\n", programName, qPrintable(title));
        return nullptr;
    }
    return item;
}

// Counts the publishes of the document that end while it lives, and
// whether the last one went well.
class PublishEnds {
public:
    explicit PublishEnds(LibraryDocumentPublishingHelper* helper)
        : connection_(QObject::connect(helper, &LibraryDocumentPublishingHelper::publishFinished, helper,
                                       [this](bool succeeded) {
                                           ++count_;
                                           succeeded_ = succeeded;
                                       }))
    {
    }
    ~PublishEnds() { QObject::disconnect(connection_); }
    PublishEnds(const PublishEnds&) = delete;
    PublishEnds& operator=(const PublishEnds&) = delete;

    int count() const { return count_; }
    bool succeeded() const { return succeeded_; }

private:
    QMetaObject::Connection connection_;
    int count_ = 0;
    bool succeeded_ = false;
};

// Puts a stand-in for the desktop's opener first on PATH: a publish that
// ends by showing the site or its folder opens nothing. False when it could
// not be written.
inline bool quietDesktopOpener()
{
    const QString bin = QDir::home().filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile opener(bin + QStringLiteral("/xdg-open"));
    if (!opener.open(QIODevice::WriteOnly) || opener.write("#!/bin/sh\nexit 0\n") < 0)
        return false;
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
    return true;
}

// Answers the alerts that come while it lives, as a user does once they
// show (their loops run inside the publish's last step): the button titled
// `answer` (the first button when there is none such), noting when the
// first one showed and what each said.
class AlertAnswerer : public QObject {
public:
    AlertAnswerer(const ShownClock& shown, const char* programName, QString answer = {})
        : shown_(shown), programName_(programName), answer_(std::move(answer))
    {
        connect(&timer_, &QTimer::timeout, this, &AlertAnswerer::look);
        timer_.start(5);
    }

    // The clock's reading when the first alert was on the screen; -1 before.
    double firstShownAt() const { return firstShownAt_; }
    const QStringList& texts() const { return texts_; }

private:
    void look()
    {
        for (QWidget* each : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(each);
            if (!box || !box->isVisible() || box->buttons().isEmpty())
                continue;
            if (firstShownAt_ < 0)
                firstShownAt_ = shown_.now();
            texts_.append(box->text() + u' ' + box->informativeText());
            if (!box->text().startsWith(QStringLiteral("Surf")))
                std::fprintf(stderr, "%s: alert: %s %s\n", programName_, qPrintable(box->text()),
                             qPrintable(box->informativeText()));
            QAbstractButton* chosen = box->buttons().first();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer_)
                    chosen = button;
            }
            chosen->click();
        }
    }

    const ShownClock& shown_;
    const char* programName_;
    QString answer_;
    QTimer timer_;
    double firstShownAt_ = -1;
    QStringList texts_;
};

}  // namespace benchlibrary
