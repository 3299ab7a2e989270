// The inbox message reader on arbitrary bytes: it must give a record for any
// input, whole or header-only, with every text valid UTF-8 and within its cap.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jobs/builtin/inbox_triage/inbox_message.h"
#include "util/text.h"

namespace {

void check_text(const std::string& s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsolix::jobs::triage;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // The first byte picks the header-only reading, as a large message gets.
  bool header_only = size > 0 && (data[0] & 1) && (data[0] & 0x80);
  InboxMessage m = read_inbox_message(1, raw, header_only);
  check_text(m.subject);
  check_text(m.head);
  check_text(m.text);
  for (const auto& a : m.attachments) check_text(a);
  for (const auto& r : m.references) check_text(r);
  for (const auto* o : {&m.from, &m.from_name, &m.reply_to, &m.date, &m.message_id, &m.precedence}) {
    if (*o) check_text(**o);
  }
  if (tamsolix::util::count_chars(m.head) > kHeadChars) std::abort();
  if (tamsolix::util::count_chars(m.text) > kTextChars) std::abort();
  return 0;
}
