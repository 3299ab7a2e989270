#pragma once

// Turns at drawing an item's cards: one task at a time per item, so that the
// draw Telegram applies last is the one whose marks are kept. A task that
// finds the turn taken does not wait: it asks the holder to look at the item
// once more before it lets the turn go. Any thread; the lock inside is held
// only to look at the turns.

#include <cstdint>
#include <map>
#include <mutex>

namespace tamsolix::notify::telegram {

class DrawTurns {
 public:
  // Takes the item's turn (true), or asks its holder to look once more (false).
  bool take_or_ask(std::int64_t id);
  // Takes the item's turn when it is free (true); otherwise nothing.
  bool try_take(std::int64_t id);
  // REQUIRES: the caller holds the turn. Gives it up, unless a task asked for
  // one more look since the holder last came here: then the turn stays with
  // the holder, who must look (true).
  bool end_or_look_again(std::int64_t id);
  // REQUIRES: the caller holds the turn. Gives it up whatever was asked: the
  // holder could not go on (an exception), and a turn never given up would
  // leave the item's cards undrawn for the life of the process.
  void drop(std::int64_t id);

 private:
  std::mutex mu_;
  std::map<std::int64_t, bool> held_;  // GUARDED_BY(mu_): id -> one more look asked
};

}  // namespace tamsolix::notify::telegram
