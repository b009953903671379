/*
 * Compiles the JSON record codec declared for IpcInfo.
 */
#include "discovery/ipc_info.hpp"

#include "json/record_codec.hpp"

LAUNCHER_JSON_COMPILE(launcher_core::discovery::IpcInfo);
