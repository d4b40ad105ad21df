/*
 * Compresses a whole body in memory with the brotli library, draining the encoder through a fixed
 * buffer into a growing string. The state is owned by a unique_ptr, so each return path frees it.
 */
#include <brotli/encode.h>

#include <memory>

#include "http/brotli_encoding.h"

namespace brotli_encoding {

bool available() { return true; }

std::optional<std::string> compress(const std::string& body) {
  const std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> state(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  uint8_t buffer[16384];
  size_t available_in = body.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(body.data());
  for (;;) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    // FINISH is passed from the first call because the whole input is there. The encoder advances
    // next_in and available_in itself, so later calls only fetch remaining output.
    if (!BrotliEncoderCompressStream(state.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                     &next_out, nullptr)) {
      return std::nullopt;
    }
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (BrotliEncoderIsFinished(state.get())) return out;
  }
}

}  // namespace brotli_encoding
