#include "RecordingMailProgram.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

namespace testsupport {

namespace {

const char* const StandIn = R"SH(#!/bin/sh
here=$(dirname "$0")
: > "$here/arguments"
for argument in "$@"; do printf '%s\0' "$argument" >> "$here/arguments"; done
mkdir -p "$here/attached"
while [ $# -gt 0 ]; do
  if [ "$1" = "--attach" ]; then cp "$2" "$here/attached/"; fi
  shift
done
if [ -f "$here/stay" ]; then sleep 30; fi
if [ -f "$here/exit-code" ]; then echo "stand-in failed" >&2; exit "$(cat "$here/exit-code")"; fi
exit 0
)SH";

}  // namespace

RecordingMailProgram::RecordingMailProgram(const QString& folder) : folder_(folder)
{
    QDir().mkpath(folder_);
    writeFile(folder_ + QStringLiteral("/xdg-email"), StandIn);
    QFile::setPermissions(folder_ + QStringLiteral("/xdg-email"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    savedPath_ = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(folder_) + ':' + savedPath_);
}

RecordingMailProgram::~RecordingMailProgram()
{
    qputenv("PATH", savedPath_);
}

QStringList RecordingMailProgram::arguments() const
{
    QStringList arguments;
    const QByteArray data = readFile(folder_ + QStringLiteral("/arguments"));
    for (const QByteArray& part : data.split('\0'))
        arguments.append(QString::fromUtf8(part));
    if (!arguments.isEmpty())
        arguments.removeLast();  // after the final NUL
    return arguments;
}

QString RecordingMailProgram::argumentAfter(const QString& option) const
{
    const QStringList recorded = arguments();
    const qsizetype index = recorded.indexOf(option);
    return index >= 0 ? recorded.value(index + 1) : QString();
}

QString RecordingMailProgram::attachedFolder() const
{
    return folder_ + QStringLiteral("/attached");
}

void RecordingMailProgram::setExitCode(int code)
{
    writeFile(folder_ + QStringLiteral("/exit-code"), QByteArray::number(code));
}

void RecordingMailProgram::forget()
{
    QFile::remove(folder_ + QStringLiteral("/arguments"));
    QFile::remove(folder_ + QStringLiteral("/exit-code"));
    QDir(attachedFolder()).removeRecursively();
}

}  // namespace testsupport
