#include "MainWindow.h"

#include <QApplication>

#include <exception>
#include <cstdio>

int main(int argc, char* argv[])
{
    try {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Quindle Library 2"));
        QApplication::setOrganizationDomain(QStringLiteral("brightkettle.com"));
        MainWindow window;
        window.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quindle-library-2: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quindle-library-2: unknown exception\n");
    }
    return 1;
}
