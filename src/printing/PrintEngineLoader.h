#pragma once

#include "PrintEngine.h"

#include <QString>

#include <memory>

// Loads the web engine's module (see PrintEngine.h) from the bytes the
// program carries, once per process, at the first call: the program is a
// single file wherever it is copied, with no folder of modules beside it.
// The module is written to an anonymous file in memory (a private
// temporary file where the system has none) and loaded from there; it is
// never unloaded.
namespace PrintEngineLoader {

// A new engine, or null with `error` set (when given) to why the module
// could not be loaded. On the main thread.
std::unique_ptr<PrintEngine> makeEngine(QString* error = nullptr);

// Where a module is written to be loaded: an anonymous file in memory, or
// a private temporary file, removed once loaded, where the system has no
// anonymous files or does not load from them.
enum class Place { AnonymousFile, TemporaryFile };

// Loads a module of `bytes` from `place` and finds its factory: null with
// `error` set when that fails. Each call loads another copy, kept until the
// process ends; makeEngine() loads the carried module once.
PrintEngineFactory loadModule(const QByteArray& bytes, Place place, QString* error);

// The module the program carries.
QByteArray carriedModule();

}  // namespace PrintEngineLoader
