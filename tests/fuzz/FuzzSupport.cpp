/*
 * Prepares one process for fuzzing and gives each input an empty folder. The first initialize
 * stores the private home's path in homeFolder, and processFolder and scratchFolder build on it,
 * so initialize has to come before them. A failed invariant and a fatal Qt message both end in
 * abort, which skips the exit handler that removes the home.
 */
#include "FuzzSupport.h"

#include "TestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocale>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzsupport {

namespace {

std::string& homeFolder()
{
    static std::string path;
    return path;
}

void removeHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(homeFolder(), ignored);
}

void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fatal: %s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

}  // namespace

void initialize()
{
    static const bool done = [] {
        if (qEnvironmentVariableIsEmpty("QL_FUZZ_VERBOSE"))
            qInstallMessageHandler(quietMessages);
        // Qt reads the platform when the application object is created, so this has to be set
        // before that.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Kept for the life of the process, never destroyed: Qt's own state
        // is gone by the time static objects go, so the folder is removed
        // without Qt at exit.
        static testsupport::IsolatedHome* home = new testsupport::IsolatedHome;
        homeFolder() = QFile::encodeName(home->path()).toStdString();
        // The string in homeFolder was constructed before this registration, so it is destroyed
        // only after removeHome has used it.
        std::atexit(removeHome);
        // Static, because QGuiApplication keeps referring to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        static QGuiApplication* application = new QGuiApplication(argc, argv);
        (void)application;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return true;
    }();
    (void)done;
}

QString processFolder()
{
    return QFile::decodeName(homeFolder().c_str());
}

QString scratchFolder()
{
    const std::filesystem::path folder = std::filesystem::path(homeFolder()) / "scratch";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    return QFile::decodeName(folder.c_str());
}

void fail(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, expression);
    std::abort();
}

}  // namespace fuzzsupport
