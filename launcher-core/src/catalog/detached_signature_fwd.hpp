#pragma once

// A detached signature, declared without its header (detached_signature.hpp)
// for the headers that only point to it.
namespace launcher_core::catalog {
struct DetachedSignature;
}  // namespace launcher_core::catalog
