#pragma once
#include "catalog/runtime_descriptor.hpp"

// The Java runtime descriptor and its file inventory are the signed
// documents' records (catalog/runtime_descriptor.hpp): described once
// there, with their readers and rules. The runtime cache names them here.
namespace launcher_core::runtime {

using catalog::runtime_descriptor_read_json_dev;
using catalog::RuntimeDescriptor;
using catalog::RuntimeFile;

}  // namespace launcher_core::runtime
