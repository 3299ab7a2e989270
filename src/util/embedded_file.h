#pragma once

// A file compiled into the program by the build tool cmake/embed_files.cpp,
// which writes arrays of this type: `kFiles[kFileCount]` in a namespace of the
// user's choosing. Users declare them in that namespace:
//
//   namespace tamsolix::net::embedded {
//   extern const util::EmbeddedFile kFiles[];
//   extern const std::size_t kFileCount;
//   }

#include <cstddef>
#include <string_view>

namespace tamsolix::util {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

}  // namespace tamsolix::util
