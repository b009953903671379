/*
 * Builds the two built-in launch contracts and renders a client's argument vector from one. Each
 * game function fills in its contract, then `contract_with_arrays` derives the macOS JVM array
 * from the general one, so the two differ only by the AWT opening. `launch_argv_render` refuses a
 * contract whose data-root flag or chosen array name is not a contracted one. It also refuses any
 * caller argument that would set the data root, name a data-dir switch or select the session file.
 * Otherwise it joins the pieces in a fixed order, and no state is kept between calls.
 */
#include "game_client/launch_contract.hpp"

#include <fmt/format.h>

namespace launcher_core::game_client {

namespace {

constexpr std::string_view kDataRootFlag = "-Duser.home";
constexpr std::string_view kGeneralArray = "clientJvm17Arguments";
constexpr std::string_view kMacArray = "clientJvm17MacArguments";
constexpr std::string_view kMainClass = "net.openplay.client.OpenPlay";

// The macOS array is the general one with the AWT opening inserted before
// its last option.
JvmArray mac_array_of(const JvmArray& general) {
  JvmArray mac{std::string(kMacArray), general.options};
  // With the tamsel options, the eawt opening becomes the eighth of nine entries, just ahead of
  // the java.lang opening that ends both built-in general arrays.
  mac.options.insert(mac.options.end() - 1, "--add-opens=java.desktop/com.apple.eawt=ALL-UNNAMED");
  return mac;
}

LaunchContract contract_with_arrays(LaunchContract contract, std::vector<std::string> general_options) {
  JvmArray general{std::string(kGeneralArray), std::move(general_options)};
  // The macOS array is built from `general` before `general` is moved into slot 0; swapping these
  // two lines would copy from a moved-from array.
  contract.jvm_arrays[1] = mac_array_of(general);
  contract.jvm_arrays[0] = std::move(general);
  return contract;
}

// The screens of one caller argument, in order; the first that matches
// gives the refusal.
std::optional<std::string> refuse_client_arg(std::string_view arg) {
  // A prefix match, so `-Duser.home=/x` and any longer spelling are refused; the render appends
  // the supervisor's own data-root flag.
  if (arg.starts_with(kDataRootFlag)) {
    return "refused caller-supplied -Duser.home: the data root is supervisor-owned";
  }
  // Matched anywhere in the argument, with or without dashes, e.g. `--data-dir=/x` or a bare
  // `data-dir`.
  if (arg.find("data-dir") != std::string_view::npos) {
    return fmt::format("refused invented switch '{}': clients reject unknown options", arg);
  }
  // One or two leading dashes are stripped; an argument without a dash never reaches the session
  // check.
  std::string_view rest = arg;
  if (rest.starts_with("--")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with("-")) {
    rest.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  // Refuses `-sessionfile`, `--sessionfile` and `--sessionfile=` with any value, an empty one
  // included; `--sessionfiles` and a dashless `sessionfile=x` pass.
  if (rest == "sessionfile" || (rest.size() > 11 && rest.starts_with("sessionfile="))) {
    return "refused session override: session-file selection is supervisor-owned; omit it";
  }
  return std::nullopt;
}

}  // namespace

LaunchContract tamsel_contract() {
  LaunchContract contract{
      .main_class = std::string(kMainClass),
      .client_artifact = "client-<version>.jar + dependency set",
      .channel_property = "openplay.channel",
      .data_dir_name = ".tamselzarn",
      .data_root_flag = std::string(kDataRootFlag),
      .jvm_arrays = {},
      .source_repository = "Tamsel-Games/tamsel-client",
      .source_commit = "5e1f0c2d9a7b4e3f8c6d1a0b9e2f7c4d3a8b5e60",
      .source_paths = {"openplay-client/src/main/java/net/openplay/client/OpenPlay.java",
                       "openplay-client/src/main/java/net/openplay/client/OpenPlayProperties.java",
                       "ci/bootstrap-base.json", "ci/bootstrap.py"},
      .max_instances = std::nullopt,
  };
  // The arrays start empty in the initializer and are filled here, so both platforms' options come
  // from this one list.
  return contract_with_arrays(std::move(contract),
                              {"-XX:+DisableAttachMechanism", "-XX:MaxRAMPercentage=25.0", "-Xss2m",
                               "-XX:CompileThreshold=1500", "-XX:+UseG1GC", "-XX:+UseStringDeduplication",
                               "-XX:+ExitOnOutOfMemoryError", "--add-opens=java.base/java.lang=ALL-UNNAMED"});
}

LaunchContract quon_contract() {
  LaunchContract contract{
      .main_class = std::string(kMainClass),
      .client_artifact = "QuonZARN.jar",
      .channel_property = std::nullopt,
      .data_dir_name = ".quonzarn",
      .data_root_flag = std::string(kDataRootFlag),
      .jvm_arrays = {},
      .source_repository = "quon-zarn-client",
      .source_commit = "a3c9e71f04b25d86e0f1c7a4b9d3e5f2086c1b7d",
      .source_paths = {"openplay-client/src/main/java/net/openplay/client/OpenPlay.java", "ci/bootstrap-base.json",
                       "ci/bootstrap.py"},
      .max_instances = 1,
  };
  return contract_with_arrays(std::move(contract),
                              {"-XX:+DisableAttachMechanism", "-Xmx768m", "-Xss2m", "-XX:CompileThreshold=1500",
                               "--add-opens=java.base/java.lang=ALL-UNNAMED"});
}

// Exact, case-sensitive match: "Quon" or "quon " gives none.
std::optional<LaunchContract> contract_for_game(std::string_view game) {
  if (game == "tamsel") return tamsel_contract();
  if (game == "quon") return quon_contract();
  return std::nullopt;
}

std::variant<std::vector<std::string>, ArgvRefusal> launch_argv_render(const LaunchContract& contract,
                                                                       ClientPlatform platform,
                                                                       std::string_view data_root,
                                                                       std::string_view channel,
                                                                       const std::vector<std::string>& client_args) {
  // Both built-in contracts carry `-Duser.home`, so only a contract changed after construction is
  // refused here, before any argument is screened.
  if (contract.data_root_flag != kDataRootFlag) {
    return ArgvRefusal{
        fmt::format("unsupported data-root mechanism '{}': only -Duser.home is contracted", contract.data_root_flag)};
  }
  // Arguments are screened in order and the first refusal ends the render, so {"-Duser.home=/a",
  // "--sessionfile"} returns only the data-root message.
  for (const std::string& arg : client_args) {
    if (auto refusal = refuse_client_arg(arg)) return ArgvRefusal{std::move(*refusal)};
  }
  const JvmArray& array = contract.jvm_arrays[platform == ClientPlatform::macos ? 1 : 0];
  if (array.name != kGeneralArray && array.name != kMacArray) {
    return ArgvRefusal{fmt::format("refused JVM array '{}': only client arrays may launch the client", array.name)};
  }
  std::vector<std::string> argv;
  // The 3 covers the channel property, the data-root flag and the main class.
  argv.reserve(array.options.size() + client_args.size() + 3);
  argv.insert(argv.end(), array.options.begin(), array.options.end());
  // Rendered only when the contract names a property: tamsel with channel "beta" adds
  // `-Dopenplay.channel=beta`, while quon drops the channel argument entirely.
  if (contract.channel_property) argv.push_back(fmt::format("-D{}={}", *contract.channel_property, channel));
  // The data root is inserted as given and is not checked here; an empty one renders
  // `-Duser.home=`.
  argv.push_back(fmt::format("{}={}", kDataRootFlag, data_root));
  argv.push_back(contract.main_class);
  argv.insert(argv.end(), client_args.begin(), client_args.end());
  return argv;
}

}  // namespace launcher_core::game_client
