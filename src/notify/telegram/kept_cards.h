#pragma once

// What the Telegram channel keeps of an item's cards, in the item's
// notified_json under "telegram": the newest card at the top, the cards sent
// before it (the first card, before a card sent again after an edit from the
// phone) under "earlier":
//
//   {"chat": 4242, "message": 103, "shown": "…", "drawn": "…", "edited": 1717171717,
//    "warned": true, "earlier": [{"chat": 4242, "message": 101, "shown": "…", …}]}
//
// Each card carries the marks of what its last completed draw put on it:
// "shown", card_shown of the item as drawn; "drawn", card_text_mark of the
// text Telegram answered it holds; "edited", the message's edit_date in that
// answer (0: never edited; absent: not known); "warned", present when it was
// drawn without Approve. A card without "shown" counts for no press: one kept
// by an earlier version, or one whose draw is on its way or got no answer.
// "closing" marks a card of a decided item whose decided draw has not been
// answered yet: it may still show its buttons, and is drawn again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_item.h"
#include "util/json.h"

namespace tamsolix::notify::telegram {

struct KeptCard {
  std::int64_t chat = 0;
  std::int64_t message = 0;
  std::optional<std::string> shown;    // none: it counts for no press
  std::optional<std::string> drawn;    // the text it holds, as card_text_mark; none: not known
  std::optional<std::int64_t> edited;  // its edit_date, 0 when never edited; none: not known
  bool warned = false;                 // drawn without Approve
  bool closing = false;                // its item's decided draw is not answered yet

  bool is(std::int64_t other_chat, std::int64_t other_message) const {
    return chat == other_chat && message == other_message;
  }
};

// A card as a press carries it: the message as the chat showed it at the
// press (the callback query's "message").
struct PressedCard {
  std::int64_t chat = 0;
  std::int64_t message = 0;
  std::optional<std::string> text;  // none: the press carries no text
  std::int64_t edit_date = 0;       // 0: never edited
};

// The item's cards, the newest first; none when no card was sent (for
// instance because no chat was paired then).
std::vector<KeptCard> kept_cards(const approvals::ApprovalItem& item);

// {"chat", "message"} and the card's marks.
Json kept_card_json(const KeptCard& card);

// The marks of a card that a draw of `item` put on message `message` in
// `chat`, from Telegram's answer (`answered`, the message as it now stands);
// `asked` is the text the draw asked for, for an answer that holds none.
KeptCard drawn_card(std::int64_t chat, std::int64_t message, const approvals::ApprovalItem& item,
                    const Json& answered, std::string_view asked);

// The marks of `card` once Telegram said a draw of `item` with text `asked`
// would not change it: it shows that draw, as its last answered draw left it.
KeptCard unchanged_card(const KeptCard& card, const approvals::ApprovalItem& item,
                        std::string_view asked);

// The marks of `card` after a draw that got no answer: it may show either
// text, and counts for no press until it is drawn again.
KeptCard undrawn_card(const KeptCard& card);

// What is kept once `fresh` (the kept value of a card just sent) is the
// newest card: the cards kept before it go under "earlier" with their marks.
Json with_newest_card(const Json& kept, const Json& fresh);

// `kept` with the marks of each card of `marks` (matched by chat and message)
// replaced by the given ones; cards not named stay as they are.
Json with_marks(const Json& kept, const std::vector<KeptCard>& marks);

// Whether message `message` in `chat` is one of the item's kept cards and its
// last completed draw showed the item as it is now (its text, recipient and
// details).
bool card_shows_item(const approvals::ApprovalItem& item, std::int64_t chat, std::int64_t message);

// Whether a press on `pressed` counts for the item as it is now: the card it
// carries is the card as last drawn (its text, and its edit_date where that
// draw's is known), and that draw showed the item as it is now.
bool is_current_card(const approvals::ApprovalItem& item, const PressedCard& pressed);

}  // namespace tamsolix::notify::telegram
