// The client's read of the owner's proof line, from the bytes the owner
// sends to the verdict on the proof: the bounded line read (over an
// in-memory stream, in chunks), the HandshakeProof reader and the proof
// check against a fixed discovery record and nonce.
//
// Input: a chunk size (1 + the byte, raised so that no stream takes more
// than 64 reads), then the stream; it ends with end of stream.
#include <asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chunk_stream.hpp"
#include "ipc/handshake_proof.hpp"
#include "line_model.hpp"
#include "owner_client/proof_line.hpp"
#include "protocol/frames.hpp"
#include "protocol_round_trip.hpp"
#include "seed_report.hpp"

namespace {

namespace ipc = launcher_core::ipc;
namespace owner_client = launcher_core::owner_client;
namespace protocol = launcher_core::protocol;

// The discovery record and hello the seeds were proved against.
constexpr std::string_view kToken = "6b1d7f0c2a9e4d3b8c5a7e1f0d2c4b6a8e9f1a3c5d7e9b0a2c4e6f8a1b3d5c7e";
constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kEpoch = "2f1e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";
constexpr std::string_view kFlavor = "public";
constexpr std::uint32_t kProtocolVersion = 1;

// What read_proof_line must give for the whole stream.
std::expected<std::string, protocol::CoreError> expected_line(std::string_view bytes) {
  const auto reads = fuzz_line::client_lines(bytes, owner_client::kProofLineLimit, fuzz_line::End::eof);
  const auto& first = reads.front();
  switch (first.line->kind) {
    case ipc::ClientLine::Kind::end_of_stream:
      return std::unexpected(owner_client::proof_missing());
    case ipc::ClientLine::Kind::too_long:
      return std::unexpected(owner_client::proof_too_large());
    case ipc::ClientLine::Kind::line:
      break;
  }
  return first.line->text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  asio::io_context io;
  fuzz_stream::ChunkStream stream(io.get_executor(), bytes, fuzz_stream::chunk_for(1u + data[0], bytes.size()),
                                  fuzz_stream::End::eof);
  ipc::LineReader<fuzz_stream::ChunkStream> reader(stream);
  const auto line = fuzz_stream::run_to_end(io, owner_client::read_proof_line(reader));
  if (line != expected_line(bytes)) std::abort();
  if (!line) return 0;

  launcher_core::json::Result<protocol::HandshakeProof> first;
  const protocol::HandshakeProof* proof = fuzz_protocol::check_round_trip(*line, first);
  if (!proof) return 0;
  fuzz_protocol::check_value_path(*line, *proof);
  fuzz_seed::accepted("HandshakeProof");

  const bool verified = ipc::verify_handshake_proof(kToken, kNonce, kEpoch, kFlavor, kProtocolVersion, proof->proof);
  if (verified != (proof->proof == ipc::handshake_proof(kToken, kNonce, kEpoch, kFlavor, kProtocolVersion)))
    std::abort();
  if (verified) fuzz_seed::accepted("ProofVerified");
  return 0;
}
