#pragma once

// The application's own entry function run inside the test program, in a
// road's home, with recording stand-ins for the desktop's openers and a
// watchdog that answers alerts nobody expected.

#include "ApplicationMain.h"
#include "LibraryWindow.h"
#include "MainRoad.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace e2e {

// Alerts nobody expected (errors, problem reports), answered with their
// first button and remembered, so that a test fails instead of waiting on
// one.
inline QStringList& unexpectedAlerts()
{
    static QStringList alerts;
    return alerts;
}

// An alert offering one of `expectedButtons` is the test's own to answer.
inline void answerUnexpectedAlerts(const QStringList& expectedButtons)
{
    for (QWidget* each : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(each);
        if (!box || !box->isVisible() || box->buttons().isEmpty())
            continue;
        bool expected = false;
        for (QAbstractButton* button : box->buttons())
            expected = expected || expectedButtons.contains(button->text());
        if (expected)
            continue;
        unexpectedAlerts().append(box->text() + u' ' + box->informativeText());
        box->buttons().first()->click();
    }
}

// Runs the application in the road's home and calls `drive` once the
// window shows, then closes the window. `xdg-open` and `xdg-mime` are
// stand-ins that append "<tool> <arguments>" to $TMPDIR/openers.log.
inline int runApplicationIn(MainRoad& road, const std::function<void(LibraryWindow&)>& drive,
                            const QStringList& expectedAlertButtons = {})
{
    unexpectedAlerts().clear();
    const QProcessEnvironment environment = road.environment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());
    const QString bin = road.temporaryFolder() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    for (const char* tool : {"xdg-open", "xdg-mime"}) {
        const QString script = bin + u'/' + QString::fromLatin1(tool);
        testsupport::writeFile(script, QByteArrayLiteral("#!/bin/sh\necho \"$0 $*\" >> \"$TMPDIR/openers.log\"\n"));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    return runApplication(count, arguments, [&drive, expectedAlertButtons](LibraryWindow& window) {
        auto* watchdog = new QTimer(&window);
        QObject::connect(watchdog, &QTimer::timeout,
                         [expectedAlertButtons] { answerUnexpectedAlerts(expectedAlertButtons); });
        watchdog->start(200);
        QTimer::singleShot(0, &window, [&window, &drive] {
            drive(window);
            window.close();
        });
    });
}

}  // namespace e2e
