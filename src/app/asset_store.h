#pragma once

// The front end's files, kept brotli-compressed inside the program and
// decompressed on every lookup (nothing is cached). Keys are paths with a
// leading "/", such as "/index.html". Read-only after construction, so
// lookups may run on several threads at once.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsolix::app {

struct CompressedAsset {
  std::string key;
  std::span<const unsigned char> data;  // must outlive the store
};

class AssetStore {
 public:
  AssetStore() = default;
  explicit AssetStore(std::vector<CompressedAsset> files) : files_(std::move(files)) {}

  // The files built into the program from ui/dist.
  static AssetStore embedded();

  // The decompressed bytes, or none when the key is absent or does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> keys() const;

 private:
  std::vector<CompressedAsset> files_;
};

// Brotli decompression into a new buffer whose first capacity is the input's size.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace tamsolix::app
