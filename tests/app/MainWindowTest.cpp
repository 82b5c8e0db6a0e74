/*
 * Checks the main window without a document and with real ones in an isolated home. The title
 * follows the document the window is given, and drag and drop events are sent straight to the
 * window, with no pointer involved, to see which files it takes. A document is opened before the
 * window gets it, so that its read-only state is already settled.
 */
#include "MainWindow.h"
#include "LibraryDocument.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

TEST(MainWindow, CarriesTheApplicationTitle)
{
    MainWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quindle Library 2"));
}

TEST(MainWindow, HandsDragsAndDropsToTheDocument)
{
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    LibraryDocument document(&ui);
    ASSERT_TRUE(document.open());
    MainWindow window(&document);
    EXPECT_TRUE(window.acceptDrops());

    const QString text = home.filePath(QStringLiteral("list.txt"));
    ASSERT_TRUE(testsupport::writeFile(text, "Dune\n"));
    const QString picture = home.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(testsupport::writeFile(picture, QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")));
    struct Case {
        const char* name;
        QString path;
        bool accepted;
    };
    for (const Case& c : {Case{"text", text, true}, Case{"a picture", picture, false}}) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(c.path)});
        // Qt creates drag and drop events as ignored, so isAccepted() is true here just when a
        // handler took the event. The event keeps a pointer to the data, which must outlive it.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
    }

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(text)});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    document.close();
}

TEST(MainWindow, ALibraryAnotherCopyHoldsSaysReadOnlyInTheTitle)
{
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    LibraryDocument holder(&ui);
    ASSERT_TRUE(holder.open());
    // The order of opening decides the roles: the first document holds the library, and the second
    // still opens on it, but read-only.
    LibraryDocument reader(&ui);
    ASSERT_TRUE(reader.open());
    ASSERT_TRUE(reader.isReadOnly());
    MainWindow window(&reader);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quindle Library 2 (Read-Only)"));
    window.setDocument(&holder);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quindle Library 2"));
    // The window lets go of its document before the two are closed.
    window.setDocument(nullptr);
    reader.close();
    holder.close();
}
