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

#include "command_table/command_table.hpp"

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

// Every subcommand's record: its canonical name, its role, and its
// command-line declaration (`definition`, in the cli/*_commands.cpp file of
// its family), which both the parser and the extraction of the record read.
// A client command sends the row of the command table of its own name
// (`Row`) and takes its name from that row; an operator tool has a name of
// its own.
#define TAMCTL_COMMAND(Type, Name, Role)                         \
  static constexpr std::string_view name = Name;                 \
  static constexpr CommandRole command_role = CommandRole::Role; \
  static SubcommandEntry definition();                           \
  bool operator==(const Type&) const = default
#define TAMCTL_CLIENT_COMMAND(Type)               \
  using Row = launcher_core::command_table::Type; \
  TAMCTL_COMMAND(Type, Row::name, client_command)

struct ListGames {
  TAMCTL_CLIENT_COMMAND(ListGames);
};
struct CheckUpdates {
  OptText game, channel, origin, key_id, public_key;
  TAMCTL_CLIENT_COMMAND(CheckUpdates);
};
struct InstallUpdate {
  Text game, channel, version;
  OptText operation_id, manifest, manifest_sig, key_id, public_key, artifact_dir;
  TAMCTL_CLIENT_COMMAND(InstallUpdate);
};
struct Launch {
  Text game, channel, profile;
  OptText operation_id, expected_version;
  std::optional<std::uint64_t> expected_generation;
  TextList extra_args;
  TAMCTL_CLIENT_COMMAND(Launch);
};
struct StopInstance {
  Text instance_id;
  bool force = false;
  TAMCTL_CLIENT_COMMAND(StopInstance);
};
struct FocusInstance {
  Text instance_id;
  TAMCTL_CLIENT_COMMAND(FocusInstance);
};
struct ListInstances {
  OptText game;
  TAMCTL_CLIENT_COMMAND(ListInstances);
};
struct FetchNews {
  OptText game, feed, feed_sig, key_id, public_key, image_dir;
  TAMCTL_CLIENT_COMMAND(FetchNews);
};
struct GetNews {
  OptText game;
  std::optional<std::size_t> limit;
  TAMCTL_CLIENT_COMMAND(GetNews);
};
struct GetImportant {
  OptText game;
  TAMCTL_CLIENT_COMMAND(GetImportant);
};
struct GetSettings {
  TAMCTL_CLIENT_COMMAND(GetSettings);
};
struct SetSettings {
  OptText settings_json_positional;
  std::optional<std::uint32_t> poll_minutes, download_bandwidth_limit_kbps;
  std::optional<bool> tray_on_close;
  OptText rollout_enrollment, settings_json;
  TAMCTL_CLIENT_COMMAND(SetSettings);
};
struct VerifyFiles {
  Text game, channel;
  TAMCTL_CLIENT_COMMAND(VerifyFiles);
};
struct MigrateExisting {
  OptText home, source, source_kind;
  bool dry_run = false;
  OptText manifest, manifest_sig, key_id, public_key, artifact_dir;
  TAMCTL_CLIENT_COMMAND(MigrateExisting);
};
struct SelfUpdateCheck {
  OptText origin, manifest, manifest_sig, key_id, public_key, artifact_dir;
  TAMCTL_CLIENT_COMMAND(SelfUpdateCheck);
};
struct ApplySelfUpdate {
  OptText operation_id, origin, manifest, manifest_sig, key_id, public_key, artifact_dir;
  TAMCTL_CLIENT_COMMAND(ApplySelfUpdate);
};
struct CancelOperation {
  Text operation_id;
  TAMCTL_CLIENT_COMMAND(CancelOperation);
};
struct Snapshot {
  TAMCTL_CLIENT_COMMAND(Snapshot);
};
struct Subscribe {
  std::uint64_t since = 0;
  TAMCTL_CLIENT_COMMAND(Subscribe);
};
struct DevValidateCatalog {
  Text catalog_path;
  TAMCTL_CLIENT_COMMAND(DevValidateCatalog);
};
struct DevVerifyManifest {
  Text bytes_path, sig_path, expected_game, expected_channel;
  OptText expect, key_id, public_key, expect_flavor, expect_os, expect_arch;
  TAMCTL_CLIENT_COMMAND(DevVerifyManifest);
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
  TAMCTL_CLIENT_COMMAND(DevResolveRuntime);
};
struct DevWatch {
  bool raw = false;
  TAMCTL_CLIENT_COMMAND(DevWatch);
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

#undef TAMCTL_CLIENT_COMMAND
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
