#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// A stand-in for xdg-email put first on PATH for the object's lifetime: it
// records its arguments, copies what it is asked to attach into
// "attached" beside it, and exits with the code given by setExitCode()
// (0 by default; also the number in the file "exit-code" beside it), and
// keeps running for 30 s while a file "stay" is there, so a test sees what the user's mail program would have
// been handed.
class RecordingMailProgram {
public:
    explicit RecordingMailProgram(const QString& folder);
    ~RecordingMailProgram();
    RecordingMailProgram(const RecordingMailProgram&) = delete;
    RecordingMailProgram& operator=(const RecordingMailProgram&) = delete;

    // The arguments of the last call; empty when it was not called.
    QStringList arguments() const;
    // The value following `option` ("--subject") in the last call.
    QString argumentAfter(const QString& option) const;
    // Where the attachments were copied to.
    QString attachedFolder() const;
    void setExitCode(int code);
    void forget();

private:
    QString folder_;
    QByteArray savedPath_;
};

}  // namespace testsupport
