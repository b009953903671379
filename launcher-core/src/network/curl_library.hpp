#pragma once
#include <curl/curl.h>

#include <expected>
#include <string>

// libcurl, loaded the first time the program makes an HTTP request. Only
// the owner fetches anything, and only some of the time; the client
// command a user runs a hundred times a day would otherwise map and
// relocate libcurl and the two dozen libraries it depends on at every
// start. Only the network module's own sources include this.
namespace launcher_core::network {

// The functions of the library this module calls, under their own names
// without the "curl_" prefix.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// The library, loaded and set up once per process on the first call (any
// thread); later calls answer the same. The error says why it could not be
// loaded or set up, and stays the answer for the life of the process.
[[nodiscard]] std::expected<const CurlLibrary*, std::string> curl_library();

// The library once `curl_library()` has answered it: for code that runs
// only inside a request, after that answer.
[[nodiscard]] const CurlLibrary& loaded_curl_library();

}  // namespace launcher_core::network
