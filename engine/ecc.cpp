// Reed-Solomon parity of vault chunks: see ecc.h for the code and layout.
#include "engine/ecc.h"

namespace morvane::vault {

EccShards ecc_encode(std::span<const uint8_t>, EccLevel) {
  throw from_ecc_error(EccError::reed_solomon("parity encoding is not available yet"));
}

EccShards ecc_encode_parity(std::span<const uint8_t>, EccLevel) {
  throw from_ecc_error(EccError::reed_solomon("parity encoding is not available yet"));
}

EccShards ecc_data_shards(std::span<const uint8_t>) {
  throw from_ecc_error(EccError::reed_solomon("parity encoding is not available yet"));
}

std::vector<uint8_t> ecc_join_data_shards(std::span<const EccShard>, uint64_t) {
  throw EccError::reed_solomon("parity decoding is not available yet");
}

EccShards ecc_reconstruct_data(std::span<const EccShardSlot>, EccLevel) {
  throw EccError::reed_solomon("parity decoding is not available yet");
}

std::vector<uint8_t> ecc_rebuild_payload(std::span<const EccShardSlot>, EccLevel, uint64_t) {
  throw EccError::reed_solomon("parity decoding is not available yet");
}

}  // namespace morvane::vault
