/*
 * Decompresses a whole in-memory Brotli stream by giving the decoder all input at once and
 * draining its output through a 64 KiB stack buffer, appending each chunk, until it reports
 * success or an error.
 */
#include "platform/brotli_stream.hpp"

#include <brotli/decode.h>

#include <memory>

namespace talv::platform {

Result<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli: out of memory");
  std::string out;
  const uint8_t* next_in = stream.data();
  size_t avail_in = stream.size();
  char buffer[65536];
  for (;;) {
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer);
    size_t avail_out = sizeof buffer;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is checked, so the final chunk of a successful stream is kept.
    out.append(buffer, sizeof buffer - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // The buffer filled up; the decoder keeps its input position in next_in and avail_in, so the
    // loop just reuses the buffer.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was already given, so needing more means the stream ends early, as an empty span
    // does.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: truncated stream");
    return fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

}  // namespace talv::platform
