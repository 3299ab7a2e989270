#pragma once

// The front-end files that the build compresses and compiles in
// (cmake/frontend.cmake runs embed_files on the brotli output of ui/dist).

#include <cstddef>

#include "util/embedded_file.h"

namespace tamsolix::app::embedded_ui {

using EmbeddedFile = util::EmbeddedFile;

extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;

}  // namespace tamsolix::app::embedded_ui
