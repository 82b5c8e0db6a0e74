#pragma once

#include <QProcess>
#include <QString>

namespace testsupport {

// A WebDAV server we did not write, `rclone serve webdav`, on 127.0.0.1
// and a port of its choosing, serving `root` with basic authentication;
// or, with `standInStatus` set, a small stand-in (webdav_stand_in.py) that
// answers every upload with that status, for the failures rclone does not
// give (507 Insufficient Storage). Stopped with the object.
class LoopbackWebDavServer {
public:
    struct Options {
        QString root;
        int standInStatus = 0;
    };
    explicit LoopbackWebDavServer(const Options& options);
    ~LoopbackWebDavServer();
    LoopbackWebDavServer(const LoopbackWebDavServer&) = delete;
    LoopbackWebDavServer& operator=(const LoopbackWebDavServer&) = delete;

    bool isRunning() const { return problem_.isEmpty(); }
    QString problem() const { return problem_; }
    int port() const { return port_; }
    static QString account() { return QStringLiteral("publisher"); }
    static QString password() { return QStringLiteral("secret"); }

private:
    QProcess process_;
    QString problem_;
    int port_ = 0;
};

}  // namespace testsupport
