/*
 * Gives each error kind the text of its enumerator's name, for logs and tests.
 */
#include "patch/patch_error.hpp"

namespace launcher_core::patch {

std::string_view patch_error_kind_name(PatchErrorKind kind) {
  switch (kind) {
    case PatchErrorKind::PatchDigestMismatch:
      return "PatchDigestMismatch";
    case PatchErrorKind::BaseDigestMismatch:
      return "BaseDigestMismatch";
    case PatchErrorKind::OutputMismatch:
      return "OutputMismatch";
    case PatchErrorKind::Unsupported:
      return "Unsupported";
    case PatchErrorKind::Malformed:
      return "Malformed";
    case PatchErrorKind::Cancelled:
      return "Cancelled";
    case PatchErrorKind::LimitExceeded:
      return "LimitExceeded";
  }
  // Reached only for a value outside the enumeration, such as a cast integer, which is then named
  // as the default kind.
  return "Malformed";
}

}  // namespace launcher_core::patch
