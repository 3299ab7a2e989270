#pragma once

// The front-end files that the build compresses and compiles in
// (cmake/frontend.cmake runs embed_files on the brotli output of ui/dist).
// The struct matches the one embed_files writes.

#include <cstddef>

namespace tamsolix::app::embedded_ui {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;

}  // namespace tamsolix::app::embedded_ui
