#pragma once

// What the Telegram channel keeps of an item's cards, in the item's
// notified_json under "telegram": the newest card at the top, the cards sent
// before it (the first card, before a card sent again after an edit from the
// phone) under "earlier":
//
//   {"chat": 4242, "message": 103, "shown": "…", "warned": true,
//    "earlier": [{"chat": 4242, "message": 101, "shown": "…"}]}
//
// Each card carries two marks of what its last completed draw put on it:
// "shown", card_shown of the item as drawn, and "warned", present when it was
// drawn without Approve. A card without "shown" counts for no press: one kept
// by an earlier version, or one whose draw is on its way or got no answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approvals/approval_item.h"
#include "util/json.h"

namespace tamsolix::notify::telegram {

struct KeptCard {
  std::int64_t chat = 0;
  std::int64_t message = 0;
  std::optional<std::string> shown;  // none: it counts for no press
  bool warned = false;               // drawn without Approve

  bool is(std::int64_t other_chat, std::int64_t other_message) const {
    return chat == other_chat && message == other_message;
  }
};

// The item's cards, the newest first; none when no card was sent (for
// instance because no chat was paired then).
std::vector<KeptCard> kept_cards(const approvals::ApprovalItem& item);

// The marks of a card drawn to show `item`.
KeptCard drawn_card(std::int64_t chat, std::int64_t message, const approvals::ApprovalItem& item);

// What is kept once `fresh` (the kept value of a card just sent) is the
// newest card: the cards kept before it go under "earlier" with their marks.
Json with_newest_card(const Json& kept, const Json& fresh);

// `kept` with the marks of each card of `marks` (matched by chat and message)
// replaced by the given ones; cards not named stay as they are.
Json with_marks(const Json& kept, const std::vector<KeptCard>& marks);

// Whether message `message` in `chat` is one of the item's kept cards and its
// last completed draw showed the item as it is now (its text, recipient and
// details).
bool is_current_card(const approvals::ApprovalItem& item, std::int64_t chat, std::int64_t message);

}  // namespace tamsolix::notify::telegram
