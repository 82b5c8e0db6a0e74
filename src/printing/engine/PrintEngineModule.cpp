// The web engine's side of printing, built as a module of its own: only it
// links the engine (and through it Qt Quick and QML), so that they are
// mapped at the first print instead of at every start. It holds no logic of
// printing; TemplatePrinter drives it through PrintEngine.h.

#include "PrintEngine.h"

#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <type_traits>

// The engine's own start, exported by its library without a public header:
// it makes the graphics context the engine shares with the application,
// unless the application made one (Qt::AA_ShareOpenGLContexts set before it
// existed). Linked with the program, the engine's library arranged for it
// to run as the application was made; loaded later, it must be asked, or
// the engine's first profile stops at the missing context.
namespace QtWebEngineCore {
void initialize();
}

namespace {

// Our scripts run apart from the page's own, which never run anyway.
constexpr quint32 LayoutWorld = QWebEngineScript::ApplicationWorld;

class EnginePage final : public PrintEnginePage {
public:
    EnginePage(QWebEngineProfile* profile, Events events) : page_(new QWebEnginePage(profile))
    {
        QWebEngineSettings* settings = page_->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
        settings->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        // Everything the engine tells reaches the printer from the event
        // loop, never inside the engine's own call: the printer's code then
        // never runs on top of the engine's frames, so the leak checker's
        // allowance for the engine's own leaks (which matches any frame of
        // its library) cannot hide a leak of the printer's, and no answer
        // re-enters the engine while it is still telling. The profile is
        // the connections' context: an answer still queued when the
        // printer's engine goes is dropped with it, while one of a page
        // replaced since still arrives (the printer tells those apart).
        QObject* context = profile;
        QObject::connect(page_, &QWebEnginePage::loadFinished, context,
                         [told = std::move(events.loadFinished)](bool ok) {
                             if (told)
                                 told(ok);
                         },
                         Qt::QueuedConnection);
        QObject::connect(page_, &QWebEnginePage::titleChanged, context,
                         [told = std::move(events.titleChanged)](const QString& title) {
                             if (told)
                                 told(title);
                         },
                         Qt::QueuedConnection);
        QObject::connect(page_, &QWebEnginePage::pdfPrintingFinished, context,
                         [told = std::move(events.pdfWritten)](const QString& path, bool success) {
                             if (told)
                                 told(path, success);
                         },
                         Qt::QueuedConnection);
    }

    ~EnginePage() override { delete page_; }

    void load(const QUrl& url) override { page_->load(url); }
    bool isLoading() const override { return page_->isLoading(); }

    void runScript(const QString& script, std::function<void(const QVariant&)> result) override
    {
        if (!result) {
            page_->runJavaScript(script, LayoutWorld);
            return;
        }
        page_->runJavaScript(script, LayoutWorld, [result = std::move(result)](const QVariant& value) { result(value); });
    }

    void printToPdf(const QString& path, const QPageLayout& layout) override { page_->printToPdf(path, layout); }

private:
    QWebEnginePage* page_;
};

class Engine final : public PrintEngine {
public:
    // Off the record: nothing of the pages is kept on disk.
    Engine() : profile_(new QWebEngineProfile) {}
    // The printer lets go of every page first.
    ~Engine() override { delete profile_; }

    std::unique_ptr<PrintEnginePage> makePage(PrintEnginePage::Events events) override
    {
        return std::make_unique<EnginePage>(profile_, std::move(events));
    }

private:
    QWebEngineProfile* profile_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PrintEngine* ql_make_print_engine(int interfaceVersion);
static_assert(std::is_same_v<decltype(&ql_make_print_engine), PrintEngineFactory>);

PrintEngine* ql_make_print_engine(int interfaceVersion)
{
    if (interfaceVersion != PrintEngine::InterfaceVersion)
        return nullptr;
    // Does nothing once the context is there.
    QtWebEngineCore::initialize();
    return new Engine;
}
