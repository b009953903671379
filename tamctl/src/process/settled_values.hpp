#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamctl::process {

enum class DevMode { off, on };

// The values the async main settles once, before it takes a role, and never
// changes afterwards.
struct SettledValues {
  std::filesystem::path data_root;
  DevMode dev_mode = DevMode::off;
  std::string flavor;  // the build's flavor, handed to the owner and the client session
};

// `--root` exactly as given; otherwise the default data root, computed only
// then (`local_app_data` is not consulted when `--root` is present).
[[nodiscard]] std::filesystem::path settle_data_root(
    const std::optional<std::filesystem::path>& root_option, std::string_view app_dir_name,
    const std::function<std::optional<std::filesystem::path>()>& local_app_data);

// On with `--dev`; otherwise on only when TAMSEL_DEV_MODE holds exactly "1".
// The variable is read only when `--dev` is absent.
[[nodiscard]] DevMode settle_dev_mode(bool dev_flag,
                                      const std::function<std::optional<std::string>()>& read_dev_mode_variable);

// The arguments a client starts an owner daemon with: "--daemon", "--root",
// the data root, and "--dev" in dev mode.
[[nodiscard]] std::vector<std::string> owner_arguments(const SettledValues& settled);

}  // namespace tamctl::process
