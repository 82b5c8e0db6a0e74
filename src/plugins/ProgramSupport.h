#pragma once

#include "PlainProgram.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the three programs beside the application share at their edges.
namespace ProgramSupport {

// Writes "PROGRAM: MESSAGE" and a line end to standard error. The message
// is written as it stands: a path holding "%" is text, not a format.
void complain(const QString& program, const QString& message);

// Runs a program's body, turning anything it throws into a complaint and
// the status 2: no exception leaves a program.
int guardedMain(const QString& program, const std::function<int()>& body);

// Programs that draw do so offscreen, never on the user's display.
void drawOffscreen();

// A thumbnailer's arguments, "-s SIZE INPUT OUTPUT" as the thumbnailer
// convention passes them; the input may be a file address.
struct ThumbnailRequest {
    int size = 0;
    QString inputPath;
    QString outputPath;
};
std::optional<ThumbnailRequest> thumbnailRequest(const QStringList& arguments);
inline const QString ThumbnailUsage =
    QString::fromLatin1(PlainProgram::ThumbnailUsage.data(), qsizetype(PlainProgram::ThumbnailUsage.size()));

}  // namespace ProgramSupport
