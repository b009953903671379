#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "install/install_store.hpp"
#include "protocol/install_contract.hpp"

namespace launcher_core::install {

// The active generation of a channel as a launch uses it: proven, then
// named by its absolute directory. No handle is kept open.
struct ResolvedGeneration {
  std::string game;
  std::string channel;
  std::string digest;
  std::uint64_t generation = 0;
  std::string path;  // absolute
  friend bool operator==(const ResolvedGeneration&, const ResolvedGeneration&) = default;
};

// Checks the ids, holds the channel lock throughout, reads the record and
// proves the active generation (verify_active_generation). Nothing active:
// `NotFound` {"installed-generation", "{game}/{channel}"}; a path that
// cannot be made absolute: `Io` "generation path resolve failed: {}".
[[nodiscard]] InstallResult<ResolvedGeneration> install_resolve_active_generation(const InstallStore& store,
                                                                                  std::string_view game,
                                                                                  std::string_view channel);

// The body of `verify_files`: re-hashes the active generation (several
// files at once) against its cached manifest's host bundle and reports, in
// byte order, every missing, changed, unreadable or extra file and every
// entry that is not a regular file. A generation directory that cannot be
// opened counts every artifact corrupt. A corrupt generation loses its
// known-good standing (journalled under "verify_files") but stays active.
// Holds the channel lock throughout; never the owner state's lock.
[[nodiscard]] InstallResult<protocol::VerifyFilesResponse> run_verify_files(const InstallStore& store,
                                                                            std::string_view game,
                                                                            std::string_view channel);

}  // namespace launcher_core::install
