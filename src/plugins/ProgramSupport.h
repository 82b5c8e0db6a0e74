#pragma once

#include <QString>

#include <functional>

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

}  // namespace ProgramSupport
