#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

// The parsed command line. Each subcommand is one record whose fields carry
// its arguments in definition order; `name` is the canonical subcommand
// name. Fields that are not optional always hold a value after a
// successful parse (the argument was required or has a default).
namespace tamctl::cli {

using Text = std::string;
using OptText = std::optional<std::string>;
using Path = std::filesystem::path;
using TextList = std::vector<std::string>;

// The role a subcommand runs in: a client command, carried out by the owner
// daemon, or a local operator tool, run in this process.
enum class CommandRole { client_command, operator_tool };

struct SubcommandEntry;

// Every subcommand's record: its canonical name (for a client command, the
// name of the row of the command table it sends), its role, and its
// command-line declaration (`definition`, in the cli/*_commands.cpp file of
// its family), which both the parser and the extraction of the record read.
#define TAMCTL_COMMAND(Type, Name, Role)                         \
  static constexpr std::string_view name = Name;                 \
  static constexpr CommandRole command_role = CommandRole::Role; \
  static SubcommandEntry definition();                           \
  bool operator==(const Type&) const = default

struct ListGames {
  TAMCTL_COMMAND(ListGames, "list_games", client_command);
};
struct CheckUpdates {
  OptText game, channel, origin, key_id, public_key;
  TAMCTL_COMMAND(CheckUpdates, "check_updates", client_command);
};
struct InstallUpdate {
  Text game, channel, version;
  OptText operation_id, manifest, manifest_sig, key_id, public_key, artifact_dir;
  TAMCTL_COMMAND(InstallUpdate, "install_update", client_command);
};
struct Launch {
  Text game, channel, profile;
  OptText operation_id, expected_version;
  std::optional<std::uint64_t> expected_generation;
  TextList extra_args;
  TAMCTL_COMMAND(Launch, "launch", client_command);
};
struct StopInstance {
  Text instance_id;
  bool force = false;
  TAMCTL_COMMAND(StopInstance, "stop_instance", client_command);
};
struct FocusInstance {
  Text instance_id;
  TAMCTL_COMMAND(FocusInstance, "focus_instance", client_command);
};
struct ListInstances {
  OptText game;
  TAMCTL_COMMAND(ListInstances, "list_instances", client_command);
};
struct FetchNews {
  OptText game, feed, feed_sig, key_id, public_key, image_dir;
  TAMCTL_COMMAND(FetchNews, "fetch_news", client_command);
};
struct GetNews {
  OptText game;
  std::optional<std::size_t> limit;
  TAMCTL_COMMAND(GetNews, "get_news", client_command);
};
struct GetImportant {
  OptText game;
  TAMCTL_COMMAND(GetImportant, "get_important", client_command);
};
struct GetSettings {
  TAMCTL_COMMAND(GetSettings, "get_settings", client_command);
};
struct SetSettings {
  OptText settings_json_positional;
  std::optional<std::uint32_t> poll_minutes, download_bandwidth_limit_kbps;
  std::optional<bool> tray_on_close;
  OptText rollout_enrollment, settings_json;
  TAMCTL_COMMAND(SetSettings, "set_settings", client_command);
};
struct VerifyFiles {
  Text game, channel;
  TAMCTL_COMMAND(VerifyFiles, "verify_files", client_command);
};
struct MigrateExisting {
  OptText home, source, source_kind;
  bool dry_run = false;
  OptText manifest, manifest_sig, key_id, public_key, artifact_dir;
  TAMCTL_COMMAND(MigrateExisting, "migrate_existing", client_command);
};
struct SelfUpdateCheck {
  OptText origin, manifest, manifest_sig, key_id, public_key, artifact_dir;
  TAMCTL_COMMAND(SelfUpdateCheck, "self_update_check", client_command);
};
struct ApplySelfUpdate {
  OptText operation_id, origin, manifest, manifest_sig, key_id, public_key, artifact_dir;
  TAMCTL_COMMAND(ApplySelfUpdate, "apply_self_update", client_command);
};
struct CancelOperation {
  Text operation_id;
  TAMCTL_COMMAND(CancelOperation, "cancel_operation", client_command);
};
struct Snapshot {
  TAMCTL_COMMAND(Snapshot, "snapshot", client_command);
};
struct Subscribe {
  std::uint64_t since = 0;
  TAMCTL_COMMAND(Subscribe, "subscribe", client_command);
};
struct DevValidateCatalog {
  Text catalog_path;
  TAMCTL_COMMAND(DevValidateCatalog, "dev.validate_catalog", client_command);
};
struct DevVerifyManifest {
  Text bytes_path, sig_path, expected_game, expected_channel;
  OptText expect, key_id, public_key, expect_flavor, expect_os, expect_arch;
  TAMCTL_COMMAND(DevVerifyManifest, "dev.verify_manifest", client_command);
};
struct DevKmsSign {
  Path file;
  Text role, key_id, kms_key;
  OptText aws_profile;
  std::optional<Path> out;
  TAMCTL_COMMAND(DevKmsSign, "dev.kms_sign", operator_tool);
};
struct DevKeygen {
  Text key_id;
  std::optional<Path> out;
  OptText seed;
  TAMCTL_COMMAND(DevKeygen, "dev.keygen", operator_tool);
};
struct DevResolveRuntime {
  Text descriptor;
  TAMCTL_COMMAND(DevResolveRuntime, "dev.resolve_runtime", client_command);
};
struct DevWatch {
  bool raw = false;
  TAMCTL_COMMAND(DevWatch, "dev.watch", client_command);
};
struct DevEmbedSeed {
  Path staged;
  OptText key_id, public_key;
  Text channel;
  std::optional<std::uint64_t> min_sequence;
  TAMCTL_COMMAND(DevEmbedSeed, "dev.embed_seed", operator_tool);
};
struct DevSignRelease {
  Path artifacts;
  TextList platform;
  OptText windows_mode, azure_vault_url, azure_client_id, ov_thumbprint;
  Text timestamp_url;
  OptText apple_identity, apple_profile;
  std::optional<Path> apple_distributable;
  bool apple_finalize_distributable = false;
  TAMCTL_COMMAND(DevSignRelease, "dev.sign_release", operator_tool);
};
struct DevPublishProduction {
  Text catalog;
  TextList manifest, news, launcher_manifest, payload;
  Text flavor, key_id;
  OptText public_key, aws_profile, staff_prefix;
  bool dry_run = false;
  TAMCTL_COMMAND(DevPublishProduction, "dev.publish_production", operator_tool);
};

#undef TAMCTL_COMMAND

// The 28 subcommands, in definition (and help) order.
using CliCommand = std::variant<ListGames, CheckUpdates, InstallUpdate, Launch, StopInstance, FocusInstance,
                                ListInstances, FetchNews, GetNews, GetImportant, GetSettings, SetSettings, VerifyFiles,
                                MigrateExisting, SelfUpdateCheck, ApplySelfUpdate, CancelOperation, Snapshot, Subscribe,
                                DevValidateCatalog, DevVerifyManifest, DevKmsSign, DevKeygen, DevResolveRuntime,
                                DevWatch, DevEmbedSeed, DevSignRelease, DevPublishProduction>;

namespace detail {
template <CommandRole Role, class... Cs>
auto in_role(std::variant<Cs...>*)
    -> decltype(std::tuple_cat(std::conditional_t<Cs::command_role == Role, std::tuple<Cs>, std::tuple<>>{}...));
template <class Tuple>
struct VariantOf;
template <class... Cs>
struct VariantOf<std::tuple<Cs...>> {
  using type = std::variant<Cs...>;
};
template <CommandRole Role>
using CommandsIn = typename VariantOf<decltype(in_role<Role>(static_cast<CliCommand*>(nullptr)))>::type;
}  // namespace detail

// The client commands, carried out by the owner (the client runner's).
using ClientCommand = detail::CommandsIn<CommandRole::client_command>;

// The local operator tools, run in this process.
using OperatorTool = detail::CommandsIn<CommandRole::operator_tool>;

struct Cli {
  std::optional<Path> root;
  bool dev = false;
  bool json = true;  // accepted and always true; output is JSON in every role
  bool daemon = false;
  std::optional<CliCommand> command;

  bool operator==(const Cli&) const = default;
};

[[nodiscard]] std::string_view canonical_name(const CliCommand& command);
[[nodiscard]] CommandRole role_of(const CliCommand& command);
// The command as what runs it: a client command or an operator tool.
[[nodiscard]] std::variant<ClientCommand, OperatorTool> by_role(CliCommand command);

}  // namespace tamctl::cli
