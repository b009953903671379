/*
 * Supplies the process-wide spawner: one function-local static whose spawn simply forwards to
 * Child::spawn.
 */
#include "platform/process_spawner.hpp"

namespace platform {

namespace {
class SystemSpawner final : public ProcessSpawner {
 public:
  IoResult<Child> spawn(const ChildSpec& spec) override { return Child::spawn(spec); }
};
}  // namespace

ProcessSpawner& system_spawner() {
  static SystemSpawner spawner;
  return spawner;
}

}  // namespace platform
