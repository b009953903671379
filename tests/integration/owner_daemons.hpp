#pragma once
#include <string>
#include <vector>

namespace tamctl_test {

// Owner daemons started for a data root by a client, found by their
// arguments ("--daemon", "--root", <root>, ..., or "--owner-daemon" for a
// generation relaunched as owner), and the launcher generations a hand-off
// started for it (no arguments; TAMSEL_UPGRADE and the data root in their
// environment). They run detached in a session of their
// own, so the test finds them through /proc rather than as its children.
std::vector<int> owner_daemons_of(const std::string& root);

// Ends every owner daemon of `root` and waits until each is gone.
void stop_owner_daemons(const std::string& root);

}  // namespace tamctl_test
