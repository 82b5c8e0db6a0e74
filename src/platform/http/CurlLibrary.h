#pragma once

#include <QString>

#include <curl/curl.h>

// libcurl's entry points, loaded with the first transfer instead of at
// every program's start. libcurl brings two dozen libraries of its own
// (TLS, Kerberos, LDAP, SSH…); the programs beside the application link
// the model, which can download, yet never transfer anything, and start
// many times a second when a file manager asks for thumbnails.
struct CurlLibrary {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_version_info) version_info = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_strerror) multi_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;

    // Loads libcurl and runs its global set-up, once per process and
    // thread-safe; null, with the reason in `problem`, when it cannot be
    // loaded (the library is gone or lacks an entry point).
    static const CurlLibrary* instance(QString* problem = nullptr);
};
