/*
 * Lists which credential sources a process could use, naming each by origin and never by value. A
 * variable from the fixed list counts when it is set to a non-empty value, and each shared file
 * counts when it is a regular file under HOME.
 */
#include "publish/credential_inventory.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace launcher_core::publish {

namespace {

constexpr std::array<std::string_view, 14> kCredentialVariables = {
    "AWS_ACCESS_KEY_ID",
    "AWS_SECRET_ACCESS_KEY",
    "AWS_SESSION_TOKEN",
    "AWS_PROFILE",
    "AWS_REGION",
    "AWS_DEFAULT_REGION",
    "AWS_ROLE_ARN",
    "AWS_SSO_START_URL",
    "AWS_SSO_ACCOUNT_ID",
    "AWS_WEB_IDENTITY_TOKEN_FILE",
    "AWS_CONFIG_FILE",
    "AWS_SHARED_CREDENTIALS_FILE",
    "AWS_EC2_METADATA_DISABLED",
    "AWS_CONTAINER_CREDENTIALS_FULL_URI",
};

struct SharedFile {
  std::string_view relative_path;
  std::string_view label;
};
constexpr std::array<SharedFile, 2> kSharedFiles = {{
    {".aws/config", "shared-config"},
    {".aws/credentials", "shared-credentials"},
}};

}  // namespace

std::vector<std::string> credential_inventory(const EnvironmentLookup& env) {
  std::vector<std::string> sources;
  for (std::string_view name : kCredentialVariables) {
    const auto value = env(name);
    // A variable that is set but empty is left out, just as an unset one is.
    if (value && !value->empty()) sources.push_back("env:" + std::string(name));
  }
  // With HOME unset, or not valid UTF-8 through the lookup, no shared file is checked and only
  // "env:" entries can appear.
  if (const auto home = env("HOME")) {
    for (const SharedFile& file : kSharedFiles) {
      std::error_code error;
      // The error_code overload does not throw, so a path that cannot be examined is left out
      // rather than ending the inventory.
      if (std::filesystem::is_regular_file(std::filesystem::path(*home) / file.relative_path, error)) {
        sources.push_back("file:" + std::string(file.label));
      }
    }
  }
  // Sorting makes the result independent of the list order above, and every "env:" entry sorts
  // before every "file:" entry because 'e' < 'f'.
  std::sort(sources.begin(), sources.end());
  return sources;
}

}  // namespace launcher_core::publish
