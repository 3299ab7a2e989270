#pragma once

// A stand-in for the Telegram Bot API on 127.0.0.1, speaking it as documented:
// POST /bot<token>/<method> with a JSON body; answers {"ok": true, "result": …}
// or {"ok": false, "error_code": …, "description": …}. It knows getMe,
// getUpdates (offset confirms earlier updates; "timeout" holds the request
// until an update arrives, like the real server; a second reader of the same
// bot ends the first with 409), sendMessage (with an inline keyboard or as a
// reply), editMessageText, editMessageReplyMarkup and answerCallbackQuery. An unknown token answers
// 401. Tests script updates (a chat's message, a button press) per bot, hold
// a call on its way or its answer, and read the calls it recorded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/http_peer.h"

namespace tamsolix::peers {

class TelegramPeer {
 public:
  using Json = nlohmann::ordered_json;

  TelegramPeer();
  ~TelegramPeer();

  std::string base_url() const { return http_->base_url(); }
  const HttpPeer& http() const { return *http_; }

  // A bot that answers to `token`; an empty username leaves it out of getMe.
  // Its update ids start at `first_update_id`.
  void add_bot(const std::string& token, const std::string& username,
               std::int64_t first_update_id = 1);

  // A message from `chat_id` (no "text" key when `text` is none, as for a
  // photo). The update's id.
  std::int64_t send_text(const std::string& token, std::int64_t chat_id,
                         std::optional<std::string> text);
  // A press on a button with `data` under message `message_id` in `chat_id`.
  // The query's id is "q" followed by the update's id. Its "message" is the
  // message as the chat shows it at the press (text, date, edit_date,
  // buttons), as Telegram sends it; only chat and id for one the stand-in
  // does not know.
  std::int64_t press_button(const std::string& token, std::int64_t chat_id, std::int64_t message_id,
                            const std::string& data);

  // The Unix time the stand-in stamps messages and edits with ("date",
  // "edit_date"): the clock's, or a fixed one a test sets (none: the clock's).
  void set_unix_time(std::optional<std::int64_t> seconds);
  // Any update; its "update_id" is the next one unless it brings its own.
  std::int64_t push_update(const std::string& token, Json update);

  struct Call {
    std::string token;
    std::string method;
    Json body;
    int status = 0;  // what the stand-in answered
  };
  // Every call, in order; only those of `method` when given.
  std::vector<Call> calls(const std::string& method = "") const;
  bool wait_for_calls(const std::string& method, std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  struct Message {
    std::int64_t chat_id = 0;
    std::int64_t message_id = 0;
    std::string text;
    Json reply_markup;  // null when it has no buttons (or lost them in an edit)
    std::optional<std::int64_t> reply_to;
    int edits = 0;
    std::int64_t date = 0;                  // when it was sent
    std::optional<std::int64_t> edit_date;  // when it was last edited
  };
  // The messages the bots sent to `chat_id`, with their edits applied.
  std::vector<Message> messages(std::int64_t chat_id) const;

  // The next call of `method` fails with this status and description.
  void fail_next(const std::string& method, int status, const std::string& description);
  // The next call of `method` gets exactly this answer (an HTML error page ...).
  void answer_next(const std::string& method, PeerResponse response);
  // The next call of `method` is applied, and its answer lost on the way
  // back: the caller gets a gateway's 502 page.
  void lose_answer_next(const std::string& method);
  // `act` runs when the next call of `method` arrives, before it is answered
  // and outside the stand-in's lock (so it may call the stand-in): what
  // happens while that call is on its way.
  void before_answering_next(const std::string& method, std::function<void()> act);

  // A call held until the test lets it go on (at the latest when the
  // stand-in ends, or after a minute at each stop).
  class HeldCall {
   public:
    // Whether the call is held at its next stop (false when the limit passed first).
    bool wait_held(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Lets it go on from the stop where it is held.
    void release();

   private:
    friend class TelegramPeer;
    void stop_here();
    void release_all();
    std::mutex mu_;
    std::condition_variable cv_;
    int reached_ = 0;      // GUARDED_BY(mu_): stops reached
    int released_ = 0;     // GUARDED_BY(mu_): stops let go
    int waited_ = 0;       // GUARDED_BY(mu_): stops wait_held saw
    bool ending_ = false;  // GUARDED_BY(mu_)
  };
  enum class Hold {
    kOnArrival,           // before it is applied: it reaches Telegram late
    kAnswer,              // applied, its answer held: the chat shows it before the caller knows
    kOnArrivalAndAnswer,  // both, one stop after the other
  };
  // Holds the next call of `method`.
  std::shared_ptr<HeldCall> hold_next(const std::string& method, Hold when);

 private:
  struct Bot {
    std::string username;
    std::int64_t id = 0;
    std::int64_t next_update_id = 1;
    std::deque<Json> updates;  // not yet confirmed
    std::uint64_t reader = 0;  // the getUpdates that currently reads
  };

  PeerResponse handle(const PeerRequest& request);
  PeerResponse respond(const std::string& http_method, const std::string& token,
                       const std::string& method, const Json& body);
  PeerResponse get_updates(std::unique_lock<std::mutex>& lock, const std::string& token,
                           const Json& body);
  PeerResponse send_message(const std::string& token, const Json& body);
  PeerResponse edit_message_text(const Json& body);
  PeerResponse edit_message_reply_markup(const Json& body);
  PeerResponse edit_message(const Json& body, std::optional<std::string> new_text);
  PeerResponse answer_callback_query(const Json& body);
  Json bot_user(const Bot& bot) const;
  // The message as the Bot API gives it back ("message_id", "chat", "date",
  // "edit_date", "text", "reply_markup").
  static Json message_json(const Message& m);
  std::int64_t now() const;  // REQUIRES: mu_ held

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, Bot> bots_;                       // GUARDED_BY(mu_)
  std::vector<Call> calls_;                               // GUARDED_BY(mu_)
  std::vector<Message> messages_;                         // GUARDED_BY(mu_)
  std::map<std::string, std::deque<PeerResponse>> next_;  // GUARDED_BY(mu_)
  std::map<std::string, std::function<void()>> before_;   // GUARDED_BY(mu_)
  std::map<std::string, int> lose_;  // GUARDED_BY(mu_): answers of the method to lose
  std::map<std::string, std::pair<Hold, std::shared_ptr<HeldCall>>> holds_;  // GUARDED_BY(mu_)
  std::vector<std::shared_ptr<HeldCall>> held_;  // GUARDED_BY(mu_): let go when the stand-in ends
  std::vector<std::string> open_queries_;        // GUARDED_BY(mu_)
  std::int64_t next_message_id_ = 100;           // GUARDED_BY(mu_)
  std::uint64_t next_reader_ = 1;                // GUARDED_BY(mu_)
  std::optional<std::int64_t> unix_time_;        // GUARDED_BY(mu_)
  bool ending_ = false;                          // GUARDED_BY(mu_)
  // Last, so that it stops (and joins its handlers) before the rest goes.
  std::unique_ptr<HttpPeer> http_;
};

}  // namespace tamsolix::peers
