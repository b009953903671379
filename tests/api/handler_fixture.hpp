#pragma once
// A data root in a temporary directory and a command context over it, as
// the owner builds one, for calling handlers directly.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "api/command_context.hpp"
#include "owner_state/owner_state.hpp"
#include "support/real_api_services.hpp"
#include "support/temp_dir.hpp"

namespace handler_test {

namespace api = launcher_core::api;
namespace owner = launcher_core::owner_state;

inline constexpr std::string_view kEpoch = "5e0c7a2b-0d1f-4c3e-9a8b-7f6e5d4c3b2a";

class DataRoot {
 public:
  [[nodiscard]] const std::string& path() const { return dir_.path(); }
  [[nodiscard]] std::string operator/(const std::string& relative) const { return dir_ / relative; }

  // Creates the file (and its missing parents) with `content`.
  void file(const std::string& relative, const std::string& content = "") const {
    const std::filesystem::path target = dir_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
  }
  // Creates the directory and its missing parents.
  void dir(const std::string& relative) const { std::filesystem::create_directories(dir_ / relative); }

  [[nodiscard]] std::shared_ptr<owner::SharedOwnerState> state() const { return state_; }

  [[nodiscard]] std::shared_ptr<api::CommandContext> context(api::DevMode dev = api::DevMode::production,
                                                             api::SupervisorFactory supervisors = {}) const {
    auto config = api::ContextConfig::for_owner(path(), dev, state_, tamctl_test::real_api_services());
    config.supervisors = std::move(supervisors);
    return api::CommandContext::create(std::move(config));
  }

 private:
  tamctl_test::TempDir dir_;
  std::shared_ptr<owner::SharedOwnerState> state_ =
      std::make_shared<owner::SharedOwnerState>(owner::OwnerState(std::string(kEpoch)));
};

}  // namespace handler_test
