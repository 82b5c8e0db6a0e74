#pragma once

// What printing asks of the web engine, kept to a few virtual calls. The
// engine's side is a module of its own (src/printing/engine), carried inside
// the program and loaded at the first print (PrintEngineLoader): a start
// that never prints never maps the engine's libraries. Both sides include
// this header; only virtual calls and the factory below cross between them,
// so the module needs no symbol of the program. Nothing here may change
// without bumping InterfaceVersion.

#include <QPageLayout>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

// One page of the engine, with our settings: its own scripts never run,
// local files may be read, nothing remote is fetched.
class PrintEnginePage {
public:
    // What the page tells. Each is called from the event loop, never inside
    // the engine's own call, and never after the page or its engine is
    // gone.
    struct Events {
        std::function<void(bool ok)> loadFinished;
        std::function<void(const QString& title)> titleChanged;
        std::function<void(const QString& path, bool success)> pdfWritten;
    };

    virtual ~PrintEnginePage() = default;
    PrintEnginePage(const PrintEnginePage&) = delete;
    PrintEnginePage& operator=(const PrintEnginePage&) = delete;

    virtual void load(const QUrl& url) = 0;
    virtual bool isLoading() const = 0;
    // Runs `script` in a world of our own, apart from the page's; `result`,
    // when given, gets its value. The engine calls `result` from its own
    // frames: the caller moves the answer to the event loop itself.
    virtual void runScript(const QString& script, std::function<void(const QVariant&)> result) = 0;
    // Writes what is loaded as a PDF of `layout`; Events::pdfWritten follows.
    virtual void printToPdf(const QString& path, const QPageLayout& layout) = 0;

protected:
    PrintEnginePage() = default;
};

// The engine's pages share one profile, off the record: nothing of them is
// kept on disk. Its pages go before it.
class PrintEngine {
public:
    static constexpr int InterfaceVersion = 1;

    virtual ~PrintEngine() = default;
    PrintEngine(const PrintEngine&) = delete;
    PrintEngine& operator=(const PrintEngine&) = delete;

    // A new page in a process of its own.
    virtual std::unique_ptr<PrintEnginePage> makePage(PrintEnginePage::Events events) = 0;

protected:
    PrintEngine() = default;
};

// The module's one entry point: a new engine, or null when `interfaceVersion`
// is not the module's own.
extern "C" {
using PrintEngineFactory = PrintEngine* (*)(int interfaceVersion);
}
#define QL_PRINT_ENGINE_FACTORY "ql_make_print_engine"
