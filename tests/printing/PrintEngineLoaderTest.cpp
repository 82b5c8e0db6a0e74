// The web engine's module that the program carries: it loads from either
// place it can be written to and lays out a page; a damaged module, or none,
// is reported and never crashes, and a printer without an engine says why.

#include "PrintEngine.h"
#include "PrintEngineLoader.h"
#include "RunFolder.h"
#include "TemplatePrinter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <dlfcn.h>

namespace {

using PrintEngineLoader::Place;

struct PlaceCase {
    const char* name;
    Place place;
};

const PlaceCase places[] = {{"AnonymousFile", Place::AnonymousFile}, {"TemporaryFile", Place::TemporaryFile}};

QStringList leftInRunFolder()
{
    return QDir(RunFolder::path()).entryList({QStringLiteral("print-engine-*")}, QDir::Files | QDir::Hidden);
}

// Each place loads a copy of its own, whose engine lays out a page and runs
// our scripts in it; only the version it was built for is served.
TEST(PrintEngineLoader, TheCarriedModuleLoadsFromEitherPlaceAndLaysOutAPage)
{
    TemplatePrinter::prepareEngineEnvironment();
    const QByteArray bytes = PrintEngineLoader::carriedModule();
    ASSERT_FALSE(bytes.isEmpty());
    QTemporaryDir dir;
    const QString html = dir.filePath(QStringLiteral("page.html"));
    ASSERT_TRUE(testsupport::writeFile(html, "<!DOCTYPE html><html><body><p id=\"p\">forty-two</p></body></html>"));
    for (const PlaceCase& c : places) {
        SCOPED_TRACE(c.name);
        QString error;
        const PrintEngineFactory factory = PrintEngineLoader::loadModule(bytes, c.place, &error);
        ASSERT_TRUE(factory) << error.toStdString();
        EXPECT_TRUE(leftInRunFolder().isEmpty()) << leftInRunFolder().join(u' ').toStdString();
        EXPECT_EQ(factory(PrintEngine::InterfaceVersion + 1), nullptr);

        std::unique_ptr<PrintEngine> engine(factory(PrintEngine::InterfaceVersion));
        ASSERT_TRUE(engine);
        std::optional<bool> loaded;
        PrintEnginePage::Events events;
        events.loadFinished = [&](bool ok) { loaded = ok; };
        std::unique_ptr<PrintEnginePage> page = engine->makePage(std::move(events));
        page->load(QUrl::fromLocalFile(html));
        ASSERT_TRUE(testsupport::eventually([&] { return loaded.has_value(); }, 120000));
        EXPECT_TRUE(*loaded);
        EXPECT_FALSE(page->isLoading());
        std::optional<QVariant> answer;
        page->runScript(QStringLiteral("document.getElementById('p').textContent"),
                        [&](const QVariant& value) { answer = value; });
        ASSERT_TRUE(testsupport::eventually([&] { return answer.has_value(); }, 120000));
        EXPECT_EQ(answer->toString(), QStringLiteral("forty-two"));
        page.reset();
        engine.reset();
    }
}

// A shared object that is not the module: zlib, which Qt Core loads in
// every process, and which has no side effects when loaded once more.
QByteArray anotherSharedObject()
{
    void* symbol = ::dlsym(RTLD_DEFAULT, "zlibVersion");
    Dl_info info{};
    if (!symbol || !::dladdr(symbol, &info) || !info.dli_fname)
        return {};
    QFile file(QFile::decodeName(info.dli_fname));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PrintEngineLoader, ADamagedModuleIsReportedFromEitherPlace)
{
    const QByteArray module = PrintEngineLoader::carriedModule();
    const QByteArray other = anotherSharedObject();
    ASSERT_FALSE(other.isEmpty());
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } damaged[] = {
        {"Nothing", QByteArray(), "carries no print engine"},
        {"NotAModule", QByteArrayLiteral("#!/bin/sh\necho not a module\n"), "could not be loaded"},
        // The module's own first bytes, then nothing it can be loaded from.
        {"OnlyItsHeader", module.left(16) + QByteArray(48, '\0'), "could not be loaded"},
        {"WithoutTheEntryPoint", other, "has no entry point " QL_PRINT_ENGINE_FACTORY},
    };
    for (const auto& d : damaged) {
        for (const PlaceCase& c : places) {
            SCOPED_TRACE(std::string(d.name) + " " + c.name);
            QString error;
            EXPECT_EQ(PrintEngineLoader::loadModule(d.bytes, c.place, &error), nullptr);
            EXPECT_TRUE(error.contains(QLatin1String(d.reason))) << error.toStdString();
            EXPECT_TRUE(leftInRunFolder().isEmpty()) << leftInRunFolder().join(u' ').toStdString();
        }
    }
}

// Without an engine every pagination ends at once with the reason, and the
// printer stays usable.
TEST(PrintEngineLoader, APrinterWithoutAnEngineSaysWhy)
{
    TemplatePrinter printer([](QString* error) {
        *error = QStringLiteral("no engine in this test");
        return std::unique_ptr<PrintEngine>();
    });
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("T.libraryprinttemplate/Contents/Resources"));
    ASSERT_TRUE(QDir().mkpath(bundle));
    ASSERT_TRUE(testsupport::writeFile(bundle + QLatin1Char('/') + QUPrintTemplate::QUPrintTemplateIndexFileName,
                                       "<!DOCTYPE html><html><body><div id=\"content\"></div></body></html>"));
    TemplatePrinter::Request request;
    request.printTemplate = std::make_shared<const QUPrintTemplate>(dir.filePath(QStringLiteral("T.libraryprinttemplate")));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QSignalSpy failed(&printer, &TemplatePrinter::failed);
        ASSERT_TRUE(printer.paginate(request));
        ASSERT_TRUE(testsupport::eventually([&] { return !failed.isEmpty(); }));
        const Error error = failed.first().first().value<Error>();
        EXPECT_EQ(error.code(), TemplatePrinter::PrintingFailedError);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The pages could not be printed."));
        EXPECT_TRUE(error.localizedFailureReason().contains(QStringLiteral("no engine in this test")))
            << error.localizedFailureReason().toStdString();
        EXPECT_FALSE(printer.isBusy());
        EXPECT_FALSE(printer.writePdf(dir.filePath(QStringLiteral("out.pdf"))));
    }
}

}  // namespace
