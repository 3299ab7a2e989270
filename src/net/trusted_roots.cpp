/*
 * Joins the compiled-in root certificates with PEM text added by tests. One mutex guards the added
 * text and its counter, so both change together.
 */
#include "net/trusted_roots.h"

#include <cstddef>
#include <mutex>

#include "util/embedded_file.h"

namespace tamsolix::net {
namespace embedded {
extern const util::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace embedded

namespace {
std::mutex test_roots_mu;
std::string test_roots;  // GUARDED_BY(test_roots_mu)
std::uint64_t generation = 0;  // GUARDED_BY(test_roots_mu)
}  // namespace

// The bundle is taken by position, so it must stay the first embedded file.
std::string_view builtin_roots_pem() { return embedded::kFiles[0].bytes(); }

std::string trusted_roots_pem() {
  std::string pem(builtin_roots_pem());
  std::lock_guard lock(test_roots_mu);
  // The newline keeps the two PEM texts on separate lines even if the bundle ends without one.
  if (!test_roots.empty()) pem += "\n" + test_roots;
  return pem;
}

void add_trusted_roots_for_testing(std::string_view pem) {
  std::lock_guard lock(test_roots_mu);
  test_roots += std::string(pem) + "\n";
  ++generation;
}

std::uint64_t trusted_roots_generation() {
  std::lock_guard lock(test_roots_mu);
  return generation;
}

}  // namespace tamsolix::net
