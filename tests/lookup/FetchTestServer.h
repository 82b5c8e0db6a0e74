#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <memory>

// A python3 HTTP server script from the test data, run on 127.0.0.1 for the
// length of one test. The script prints "PORT <n>" first; every request is
// logged as a JSON line to the file passed after the script's own
// arguments.
class FetchTestServer {
public:
    FetchTestServer(const QString& scriptDataPath, const QStringList& arguments,
                    const QMap<QString, QString>& environment = {});
    ~FetchTestServer();
    FetchTestServer(const FetchTestServer&) = delete;
    FetchTestServer& operator=(const FetchTestServer&) = delete;

    // The catalogue stand-in answering with `steps` in turn, checking
    // signatures with the application's secret key.
    static std::unique_ptr<FetchTestServer> catalogue(const QJsonArray& steps);

    bool isRunning() const { return port_ > 0; }
    int port() const { return port_; }
    QString hostAndPort() const;
    // Why the server did not start.
    QString problem() const { return problem_; }

    struct Request {
        QString path;
        QVariantMap query;
        QJsonObject logged;  // everything the script logged
    };
    QList<Request> requests() const;

    // Lets answers that wait for it go (scripts that support a gate wait
    // for the log file's name followed by ".open").
    void openGate();

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString problem_;
};
