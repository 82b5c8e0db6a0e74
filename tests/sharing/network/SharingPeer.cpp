// A second copy of the sharing server for tests across hosts: it shares
// the dump in DUMP_FILE under NAME through the system's DNS-SD and prints
// "sharing PORT" once the name is registered. A line "save" on standard
// input reads the file again and restamps the service, as a save does; the
// end of standard input stops sharing and ends the program.
//
//     sharing_peer NAME DUMP_FILE

#include "LibrarySharingServer.h"
#include "NetService.h"
#include "SharedLibrarySource.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

class FileSource : public SharedLibrarySource
{
public:
    explicit FileSource(QString path) : m_path(std::move(path)) {}
    void dump(std::function<void(std::optional<QByteArray>)> answer) override
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            answer(std::nullopt);
            return;
        }
        answer(file.readAll());
    }
    std::optional<QByteArray> coverImageData(const QString&) override { return std::nullopt; }
    void askToChat(const QString&, const QHostAddress&, std::function<void(std::optional<QString>)> answer) override
    {
        answer(std::nullopt);
    }

private:
    QString m_path;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: sharing_peer NAME DUMP_FILE\n");
        return 2;
    }
    FileSource source{QString::fromLocal8Bit(argv[2])};
    LibrarySharingServer server(source);
    if (!server.startSharing(QString::fromUtf8(argv[1]))) {
        std::fprintf(stderr, "sharing_peer: cannot listen\n");
        return 1;
    }
    QObject::connect(&server, &LibrarySharingServer::sharingStopped, &application, [](const QString& reason) {
        std::fprintf(stderr, "sharing_peer: %s\n", qPrintable(reason));
        QCoreApplication::exit(1);
    });
    const auto announce = [&server] {
        if (!server.registeredName().isEmpty()) {
            std::printf("sharing %u\n", unsigned(server.port()));
            std::fflush(stdout);
            return true;
        }
        return false;
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &application, [&] {
        if (announce())
            poll.stop();
    });
    poll.start(50);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            server.stopSharing();
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, qsizetype(count));
        while (pending.contains('\n')) {
            const QByteArray line = pending.left(pending.indexOf('\n')).trimmed();
            pending.remove(0, pending.indexOf('\n') + 1);
            if (line == "save") {
                server.libraryDidSave();
                std::printf("saved\n");
                std::fflush(stdout);
            }
        }
    });
    return application.exec();
}
