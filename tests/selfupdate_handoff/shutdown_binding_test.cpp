// Whom the journal in the data root lets ask the owner to stop.
#include "selfupdate_handoff/shutdown_binding.hpp"

#include <gtest/gtest.h>

#include "selfupdate_handoff/recovery_test_support.hpp"

namespace {

using namespace recovery_test;
using launcher_core::owner_state::ShutdownBinding;
using records_test::kNonce;

// Renders a binding as pid, start nanos, boot identity and nonce, or "none", so that each case
// compares a single string.
std::string shown(const std::optional<ShutdownBinding>& binding) {
  if (!binding) return "none";
  return fmt::format("{} {} {} {}", binding->pid, binding->start_nanos, binding->boot_identity, binding->nonce);
}

// A binding comes only from a journal holding a child pid that fits in 32 bits, the child's
// process identity and a nonce, whatever the journal's state. Every other journal, including one
// that does not parse, gives none.
TEST(ShutdownBinding, TheJournalsCompleteBoundChildInTheDataRoot) {
  RecoveryRoot r;
  sr::SelfUpdateJournal wide_pid = r.bound_journal("handoff_pending");
  wide_pid.child_pid = 1ull << 32;
  sr::SelfUpdateJournal no_nonce = r.bound_journal("handoff_pending");
  no_nonce.nonce.reset();
  // What a journal from `bound_journal` renders as. The start time is taken from `kChild` and
  // widened for formatting.
  const std::string bound = fmt::format(
      "4242 {} boot-5f1c {}", static_cast<std::uint64_t>(selfupdate_test::kChild.process_start_time_nanos), kNonce);
  const struct {
    const char* what;
    std::optional<std::string> journal;  // none: no journal
    std::string expected;
  } cases[] = {
      {"no journal", std::nullopt, "none"},
      {"a bound journal", sr::self_update_journal_write_json(r.bound_journal("handoff_pending")), bound},
      {"a bound journal in any state", sr::self_update_journal_write_json(r.bound_journal("activation_complete")),
       bound},
      {"a journal without a child", sr::self_update_journal_write_json(r.journal()), "none"},
      {"a child without its nonce", sr::self_update_journal_write_json(no_nonce), "none"},
      {"a pid beyond 32 bits", sr::self_update_journal_write_json(wide_pid), "none"},
      {"a journal that does not parse", "{\"state\":", "none"},
  };
  for (const auto& c : cases) {
    // Removed first, so the "no journal" case really finds none.
    fs::remove(r.root + "/self-update-journal.json");
    if (c.journal) selfupdate_test::put_text(r.root + "/self-update-journal.json", *c.journal);
    EXPECT_EQ(shown(su::journal_shutdown_binding(selfupdate_test::posix(), r.layout)), c.expected) << c.what;
    // Only looked at: an unreadable journal keeps no evidence here.
    EXPECT_EQ(r.names().size(), c.journal ? 2u : 1u) << c.what;
  }
}

}  // namespace
