// The reader of the AI's sort answer on arbitrary text: it either finds no
// array or gives the elements that fit; a lookup always gives a result.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jobs/builtin/inbox_triage/sort_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsolix::jobs::triage;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto answers = read_sort_answer(text);
  for (std::uint64_t id = 1; id <= 10; ++id) {
    SortResult result = lookup_sort_answer(answers, id);
    if (result.wants_reply && result.bucket != Bucket::kNeedsYou) std::abort();
  }
  return 0;
}
