#include "util/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "util/text.h"
#include "util/texts.h"

namespace tamsolix::util {

Result<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(util::format_text(texts::kRandomFailed, {std::strerror(errno)}));
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

}  // namespace tamsolix::util
