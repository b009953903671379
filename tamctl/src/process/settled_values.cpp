/*
 * Settles the data root and the dev mode from the command line, calling the environment-reading
 * callbacks only when the matching option is absent, and turns the settled values into the
 * argument list an owner daemon is started with.
 */
#include "process/settled_values.hpp"

#include "build_info/data_root.hpp"

namespace tamctl::process {

std::filesystem::path settle_data_root(const std::optional<std::filesystem::path>& root_option,
                                       std::string_view app_dir_name,
                                       const std::function<std::optional<std::filesystem::path>()>& local_app_data) {
  // A present root wins as given, so local_app_data is never called on this path.
  if (root_option) return *root_option;
  return launcher_core::build_info::default_data_root(app_dir_name, local_app_data());
}

DevMode settle_dev_mode(bool dev_flag, const std::function<std::optional<std::string>()>& read_dev_mode_variable) {
  if (dev_flag) return DevMode::on;
  auto value = read_dev_mode_variable();
  // Any other value, such as "true", "0" or " 1", and an unset variable all give off.
  return value && *value == "1" ? DevMode::on : DevMode::off;
}

std::vector<std::string> owner_arguments(const SettledValues& settled) {
  // The root goes in its native path form, and the flavor is not among these arguments.
  std::vector<std::string> args{"--daemon", "--root", settled.data_root.native()};
  if (settled.dev_mode == DevMode::on) args.emplace_back("--dev");
  return args;
}

}  // namespace tamctl::process
