#pragma once

// The migrations running on the owner, declared without its header
// (running_migrations.hpp) for the headers that only point to it.
namespace launcher_core::migrate {
class RunningMigrations;
}  // namespace launcher_core::migrate
