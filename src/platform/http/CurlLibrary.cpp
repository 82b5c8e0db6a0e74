/*
 * Loads libcurl at run time and fills a table of function pointers, so callers reach it through
 * CurlLibrary::instance() instead of linking to it. The first call runs loadCurl(), which opens
 * the library, resolves each entry point and runs the global set-up; the outcome, good or bad, is
 * kept for the rest of the process.
 */
#include "CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace {

struct LoadedCurl {
    CurlLibrary library;
    // Set only after every step has succeeded; until then instance() does not hand out the table,
    // which may hold null pointers.
    bool complete = false;
    QString problem;
};

template<typename Function>
bool resolveEntryPoint(void* handle, const char* name, Function& function, QString& problem)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    // Only the first missing name is recorded, so later failures do not overwrite it.
    if (!function && problem.isEmpty())
        problem = QStringLiteral("libcurl lacks %1.").arg(QString::fromLatin1(name));
    return function != nullptr;
}

LoadedCurl loadCurl()
{
    LoadedCurl loaded;
    // The library's soname; the handle is kept for the rest of the process.
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() may return null, and its text is copied at once because a later dl call can
        // replace it.
        const char* reason = dlerror();
        loaded.problem = QStringLiteral("The network library (libcurl) could not be loaded: %1")
                             .arg(QString::fromLocal8Bit(reason ? reason : "unknown reason"));
        return loaded;
    }
    CurlLibrary& c = loaded.library;
    QString& problem = loaded.problem;
    bool ok = resolveEntryPoint(handle, "curl_global_init", c.global_init, problem);
    // The call stands before "&& ok" so that it runs even after an earlier failure; the other way
    // round, the remaining pointers would be skipped.
    ok = resolveEntryPoint(handle, "curl_version_info", c.version_info, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_easy_init", c.easy_init, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_easy_cleanup", c.easy_cleanup, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_easy_reset", c.easy_reset, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_easy_perform", c.easy_perform, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_easy_setopt", c.easy_setopt, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_easy_getinfo", c.easy_getinfo, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_easy_strerror", c.easy_strerror, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_multi_init", c.multi_init, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_multi_cleanup", c.multi_cleanup, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_multi_add_handle", c.multi_add_handle, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_multi_remove_handle", c.multi_remove_handle, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_multi_perform", c.multi_perform, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_multi_poll", c.multi_poll, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_multi_info_read", c.multi_info_read, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_multi_strerror", c.multi_strerror, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_slist_append", c.slist_append, problem) && ok;
    ok = resolveEntryPoint(handle, "curl_slist_free_all", c.slist_free_all, problem) && ok;
    if (!ok)
        return loaded;
    // libcurl wants its global set-up done before other use, so it runs here, before any caller
    // can get the table.
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        problem = QStringLiteral("The network library (libcurl) could not be set up.");
        return loaded;
    }
    loaded.complete = true;
    return loaded;
}

}  // namespace

const CurlLibrary* CurlLibrary::instance(QString* problem)
{
    // Initialising a local static is thread-safe: callers arriving together wait for one load. A
    // failure is kept too, so later calls report the same reason without trying again.
    static const LoadedCurl loaded = loadCurl();
    if (!loaded.complete) {
        if (problem)
            *problem = loaded.problem;
        return nullptr;
    }
    return &loaded.library;
}
