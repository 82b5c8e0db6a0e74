/*
 * Runs an XSLT style sheet over an XML document with libxml2 and libxslt and returns the
 * serialised result, and turns the text of a style-sheet setting into a URL. A run parses the
 * sheet, compiles it under security preferences, parses the input, transforms it and serialises
 * the outcome; the first step that fails logs a reason, fills the caller's error and returns empty
 * bytes. The libraries' error handlers and default preferences are global, so one mutex is held
 * for nearly the whole run. The setting function shares none of this state.
 */
#include "XsltTransform.h"

#include "Error.h"
#include "ExportLogging.h"

#include <QDir>
#include <QUrl>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <memory>
#include <mutex>

namespace {

constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct StyleSheetDeleter {
    void operator()(xsltStylesheet* sheet) const { xsltFreeStylesheet(sheet); }
};
struct ContextDeleter {
    void operator()(xsltTransformContext* context) const { xsltFreeTransformContext(context); }
};
struct SecurityDeleter {
    void operator()(xsltSecurityPrefs* prefs) const { xsltFreeSecurityPrefs(prefs); }
};

Error transformError(const QString& reason)
{
    return Error::make(QStringLiteral("Quindle Library"), 0, QStringLiteral("The style sheet could not be applied."),
                       reason);
}

// libxslt reports through a global handler; the messages of one run are
// gathered here (runs are serialised).
std::mutex& runLock()
{
    static std::mutex lock;
    return lock;
}
// Points into the stack of the run holding runLock(), and is null between runs.
QString* collected = nullptr;

// Libxslt may deliver one message in several calls, so pieces are appended as they come. A piece
// is cut to 511 bytes, and nothing more is added once 2000 characters are held, which bounds the
// text a failing sheet can produce.
void collectMessage(void*, const char* format, ...)
{
    if (!collected)
        return;
    va_list arguments;
    va_start(arguments, format);
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (collected->size() < 2000)
        *collected += QString::fromUtf8(text);
}

xmlDoc* parse(const QByteArray& bytes, const QByteArray& url)
{
    // xmlReadMemory takes its length as an int, so a larger array would be passed with a wrong
    // size.
    if (bytes.size() > std::numeric_limits<int>::max())
        return nullptr;
    return xmlReadMemory(bytes.constData(), int(bytes.size()), url.isEmpty() ? nullptr : url.constData(), nullptr,
                         ParseOptions);
}

}  // namespace

QByteArray XsltTransform::apply(const QByteArray& styleSheet, const QUrl& location, const QByteArray& document,
                                Error* error)
{
    const auto fail = [error](const QString& reason) {
        qCWarning(lcExport).noquote() << "XSLT:" << reason;
        if (error)
            *error = transformError(reason);
        return QByteArray();
    };
    // Checked before the lock is taken, so an oversized sheet does not wait for another run.
    // Exactly 16777216 bytes still passes.
    if (styleSheet.size() > MaximumStyleSheetBytes)
        return fail(QStringLiteral("The style sheet is larger than 16 MiB."));

    const std::lock_guard lock(runLock());
    QString messages;
    collected = &messages;
    xsltSetGenericErrorFunc(nullptr, collectMessage);
    xmlSetGenericErrorFunc(nullptr, collectMessage);
    // Declared after the lock and the messages, so it is destroyed before them: the handlers are
    // reset while the mutex is still held and the string still exists.
    struct Restore {
        ~Restore()
        {
            collected = nullptr;
            xsltSetGenericErrorFunc(nullptr, nullptr);
            xmlSetGenericErrorFunc(nullptr, nullptr);
        }
    } restore;
    const auto reason = [&messages](const QString& what) {
        const QString detail = messages.trimmed();
        return detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
    };

    const QByteArray base = location.isEmpty() ? QByteArray() : location.toEncoded();
    std::unique_ptr<xmlDoc, DocumentDeleter> sheetDocument(parse(styleSheet, base));
    if (!sheetDocument)
        return fail(reason(QStringLiteral("The style sheet is not well-formed XML")));

    std::unique_ptr<xsltSecurityPrefs, SecurityDeleter> security(xsltNewSecurityPrefs());
    if (!security)
        return fail(QStringLiteral("Out of memory."));
    xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    // An empty location is not a local file either, so a sheet without one may not read files.
    if (!location.isLocalFile())
        xsltSetSecurityPrefs(security.get(), XSLT_SECPREF_READ_FILE, xsltSecurityForbid);

    // Parsing the style sheet may already read includes: the same rules.
    xsltSecurityPrefs* previous = xsltGetDefaultSecurityPrefs();
    xsltSetDefaultSecurityPrefs(security.get());
    std::unique_ptr<xsltStylesheet, StyleSheetDeleter> sheet(xsltParseStylesheetDoc(sheetDocument.get()));
    // Put back before the result is tested, so that the failure return cannot leave the global
    // default pointing at preferences about to be freed.
    xsltSetDefaultSecurityPrefs(previous);
    if (!sheet)
        return fail(reason(QStringLiteral("The style sheet is not XSLT")));
    // The style sheet owns its document now.
    (void)sheetDocument.release();

    std::unique_ptr<xmlDoc, DocumentDeleter> input(parse(document, QByteArray()));
    if (!input)
        return fail(reason(QStringLiteral("The exported document could not be read")));
    // The context refers to the sheet, the input and the preferences; being declared after them,
    // it is freed first.
    std::unique_ptr<xsltTransformContext, ContextDeleter> context(xsltNewTransformContext(sheet.get(), input.get()));
    if (!context || xsltSetCtxtSecurityPrefs(security.get(), context.get()) != 0)
        return fail(QStringLiteral("Out of memory."));
    context->xinclude = 0;
    std::unique_ptr<xmlDoc, DocumentDeleter> result(
        xsltApplyStylesheetUser(sheet.get(), input.get(), nullptr, nullptr, nullptr, context.get()));
    // A result document can exist although the run was stopped, for instance by xsl:message with
    // terminate="yes", so the state is checked too.
    if (!result || context->state != XSLT_STATE_OK)
        return fail(reason(QStringLiteral("The transformation failed")));
    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, result.get(), sheet.get()) != 0)
        return fail(QStringLiteral("The result could not be written."));
    // Copies the text, so libxml2's buffer can be freed next. A result without content leaves the
    // text null and gives empty bytes without setting the error.
    QByteArray bytes(reinterpret_cast<const char*>(text), text ? length : 0);
    xmlFree(text);
    return bytes;
}

QUrl XsltTransform::styleSheetLocationForSetting(const QString& setting)
{
    const QString text = setting.trimmed();
    if (text.isEmpty())
        return {};
    if (text.contains(QStringLiteral("://"), Qt::CaseInsensitive)) {
        // Tolerant parsing escapes what an address may not hold as typed
        // (spaces, letters beyond ASCII) and keeps escapes already there.
        const QUrl url(text, QUrl::TolerantMode);
        return url.isLocalFile() ? QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile())) : url;
    }
    // "~/a/../b.xsl" becomes b.xsl in the home folder. Only a lone "~" or "~/" is expanded:
    // "~x/b.xsl" counts as a relative path, in a folder named "~x" under home.
    QString path = text;
    if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    else if (QDir::isRelativePath(path))
        path = QDir::home().filePath(path);
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}
