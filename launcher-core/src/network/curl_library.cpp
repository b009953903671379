/*
 * Loads libcurl by soname on first use, binds every function the network module calls into a
 * CurlLibrary, then runs curl's global init once. curl_library caches that outcome, success or
 * error, for the whole process. loaded_curl_library serves code that runs only after a successful
 * answer, and aborts otherwise.
 */
#include "network/curl_library.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <mutex>

#include "platform/shared_library.hpp"

namespace launcher_core::network {

namespace {

// The library's name as the package that provides it installs it: the
// soname of the ABI these declarations were compiled against.
constexpr const char* kSoname = "libcurl.so.4";

// Looks up `name` in the library and casts it to the slot's function-pointer type; true only when
// the symbol was found.
template <class Function>
bool bind(const platform::SharedLibrary& library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(library.symbol(name));
  return slot != nullptr;
}

std::expected<CurlLibrary, std::string> load() {
  auto library = platform::SharedLibrary::load(kSoname);
  if (!library) return std::unexpected(std::move(library.error()));
  CurlLibrary curl;
  // The chain stops at the first missing symbol, leaving later slots null, and any miss refuses
  // the whole library with one message.
  const bool bound =
      bind(*library, "curl_easy_init", curl.easy_init) && bind(*library, "curl_easy_cleanup", curl.easy_cleanup) &&
      bind(*library, "curl_easy_setopt", curl.easy_setopt) && bind(*library, "curl_easy_getinfo", curl.easy_getinfo) &&
      bind(*library, "curl_easy_strerror", curl.easy_strerror) && bind(*library, "curl_multi_init", curl.multi_init) &&
      bind(*library, "curl_multi_cleanup", curl.multi_cleanup) &&
      bind(*library, "curl_multi_add_handle", curl.multi_add_handle) &&
      bind(*library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
      bind(*library, "curl_multi_perform", curl.multi_perform) && bind(*library, "curl_multi_poll", curl.multi_poll) &&
      bind(*library, "curl_multi_info_read", curl.multi_info_read) &&
      bind(*library, "curl_multi_strerror", curl.multi_strerror) &&
      bind(*library, "curl_slist_append", curl.slist_append) &&
      bind(*library, "curl_slist_free_all", curl.slist_free_all) && bind(*library, "curl_url", curl.url) &&
      bind(*library, "curl_url_cleanup", curl.url_cleanup) && bind(*library, "curl_url_set", curl.url_set) &&
      bind(*library, "curl_url_get", curl.url_get) && bind(*library, "curl_free", curl.free);
  if (!bound) return std::unexpected(fmt::format("{} lacks a function this program calls", kSoname));

  // Global init is looked up here rather than kept in the struct, because it is called only this
  // once, during loading.
  auto global_init = reinterpret_cast<decltype(&::curl_global_init)>(library->symbol("curl_global_init"));
  if (global_init == nullptr) return std::unexpected(fmt::format("{} lacks curl_global_init", kSoname));
  // On a failed init, the error text comes from easy_strerror, which was bound above.
  if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return std::unexpected(std::string(curl.easy_strerror(code)));
  }
  return curl;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  // Loaded once and kept: the library's global state is never torn down.
  static const std::expected<CurlLibrary, std::string> loaded = load();
  // The static's initialiser runs once even when several threads make the first call together, so
  // a failed load is never retried.
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

const CurlLibrary& loaded_curl_library() {
  auto library = curl_library();
  // Reached only after a request has started on the loaded library.
  if (!library) std::abort();
  return **library;
}

}  // namespace launcher_core::network
