#pragma once

// The Sent copies still to be filed, kept in the data file from the moment the
// server accepted a mail until its copy is filed or given up. A process that
// ends in between (a kill, a crash, Quit) leaves them for the next start.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_state.h"
#include "util/result.h"

namespace tamsolix::mail {

struct SentCopy {
  std::int64_t row = 0;
  std::int64_t item_id = 0;
  std::int64_t connection_id = 0;
  std::string message_id;
  std::string message;  // the exact bytes sent
};

// Keeps the copy; its row.
Result<std::int64_t> keep_sent_copy(store::DataState& data, const SentCopy& copy);

// Every copy kept, oldest first; none when they cannot be read.
std::vector<SentCopy> kept_sent_copies(store::DataState& data);

// The copy is filed or given up. Kept while its item is still "sending" (the
// row is then the proof that the mail went out). A failure is ignored: the
// next start files it again, and a copy already in Sent is not filed twice.
void forget_sent_copy(store::DataState& data, std::int64_t row);

}  // namespace tamsolix::mail
