/*
 * Looks up front-end files by key and unpacks them with the streaming brotli decoder, growing the
 * output buffer until the stream ends.
 */
#include "app/asset_store.h"

#include <brotli/decode.h>

#include <memory>

#include "app/embedded_ui.h"

namespace tamsolix::app {

AssetStore AssetStore::embedded() {
  std::vector<CompressedAsset> files;
  for (std::size_t i = 0; i < embedded_ui::kFileCount; ++i) {
    const auto& f = embedded_ui::kFiles[i];
    // Table entries without a name are skipped.
    if (!f.name) continue;
    files.push_back({"/" + std::string(f.name), {f.data, f.size}});
  }
  return AssetStore(std::move(files));
}

// Searches in order, so the first of two equal keys wins.
std::optional<std::string> AssetStore::get(std::string_view key) const {
  for (const auto& f : files_) {
    if (f.key == key) return brotli_decompress(f.data);
  }
  return std::nullopt;
}

std::vector<std::string> AssetStore::keys() const {
  std::vector<std::string> out;
  for (const auto& f : files_) out.push_back(f.key);
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  // The size must not start at 0, because doubling would never enlarge it.
  out.resize(compressed.size() > 0 ? compressed.size() : 64);
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  std::size_t written = 0;
  for (;;) {
    // Computed anew on each pass, since resizing may move the buffer.
    std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    std::size_t avail_out = out.size() - written;
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                            &next_out, nullptr);
    written = out.size() - avail_out;
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      out.resize(written);
      return out;
    }
    // Decoding resumes where it stopped. An input of 100 bytes that unpacks to 350 grows the
    // buffer from 100 to 200 to 400, and success trims it to 350.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // An error, or input that ends before the stream does.
    return std::nullopt;
  }
}

}  // namespace tamsolix::app
