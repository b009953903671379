/*
 * Checks the process-wide log sink: messages are dropped while none is set, captured once set_sink
 * installs a CaptureSink, and dropped again after the sink is set back to null.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

namespace {

namespace log = launcher_core::log;

TEST(Log, DiscardsUntilASinkIsInstalled) {
  // This holds only if nothing earlier in the process has installed a sink.
  EXPECT_FALSE(log::enabled());
  log::info("launcher_core::test", "nobody hears this");

  auto sink = std::make_shared<log::CaptureSink>();
  auto previous = log::set_sink(sink);
  // set_sink hands back the sink it replaces, and none was set before.
  EXPECT_EQ(previous, nullptr);
  EXPECT_TRUE(log::enabled());
  log::warn("launcher_core::owner::server", "Connection budget exceeded, dropping connection", {{"peer", "127.0.0.1"}});
  log::set_sink(nullptr);
  log::error("launcher_core::test", "after removal");

  auto records = sink->records();
  // Only the warn record arrived; the info before it and the error after the removal were dropped.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_EQ(records[0].target, "launcher_core::owner::server");
  EXPECT_EQ(records[0].message, "Connection budget exceeded, dropping connection");
  ASSERT_EQ(records[0].fields.size(), 1u);
  EXPECT_EQ(records[0].fields[0].key, "peer");
}

}  // namespace
