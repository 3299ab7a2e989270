#include "peers/telegram_peer.h"

#include <algorithm>
#include <ctime>

namespace tamsolix::peers {
namespace {

using Json = TelegramPeer::Json;

PeerResponse ok_answer(Json result) {
  Json body = Json::object();
  body["ok"] = true;
  body["result"] = std::move(result);
  return PeerResponse::json(200, body.dump());
}

PeerResponse error_answer(int status, const std::string& description) {
  Json body = Json::object();
  body["ok"] = false;
  body["error_code"] = status;
  body["description"] = description;
  return PeerResponse::json(status, body.dump());
}

PeerResponse bad_request(const std::string& what) {
  return error_answer(400, "Bad Request: " + what);
}

// UTF-16 code units, as the Bot API counts text length.
std::size_t utf16_length(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

std::optional<std::int64_t> integer(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::string> text(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

TelegramPeer::TelegramPeer()
    : http_(std::make_unique<HttpPeer>([this](const PeerRequest& r) { return handle(r); })) {}

TelegramPeer::~TelegramPeer() {
  std::vector<std::shared_ptr<HeldCall>> held;
  {
    std::lock_guard lock(mu_);
    ending_ = true;
    held = held_;
  }
  for (auto& call : held) call->release_all();
  cv_.notify_all();
  http_.reset();
}

bool TelegramPeer::HeldCall::wait_held(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return reached_ > waited_; })) return false;
  ++waited_;
  return true;
}

void TelegramPeer::HeldCall::release() {
  std::lock_guard lock(mu_);
  ++released_;
  cv_.notify_all();
}

void TelegramPeer::HeldCall::release_all() {
  std::lock_guard lock(mu_);
  ending_ = true;
  cv_.notify_all();
}

void TelegramPeer::HeldCall::stop_here() {
  std::unique_lock lock(mu_);
  int stop = ++reached_;
  cv_.notify_all();
  cv_.wait_for(lock, std::chrono::minutes(1), [&] { return released_ >= stop || ending_; });
}

std::shared_ptr<TelegramPeer::HeldCall> TelegramPeer::hold_next(const std::string& method,
                                                                Hold when) {
  auto held = std::make_shared<HeldCall>();
  std::lock_guard lock(mu_);
  holds_[method] = {when, held};
  held_.push_back(held);
  return held;
}

void TelegramPeer::add_bot(const std::string& token, const std::string& username,
                           std::int64_t first_update_id) {
  std::lock_guard lock(mu_);
  Bot bot;
  bot.username = username;
  bot.id = 7000000000 + static_cast<std::int64_t>(bots_.size());
  bot.next_update_id = first_update_id;
  bots_[token] = std::move(bot);
}

std::int64_t TelegramPeer::push_update(const std::string& token, Json update) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    Bot& bot = bots_.at(token);
    id = bot.next_update_id++;
    if (auto given = update.find("update_id"); given != update.end()) {
      id = given->get<std::int64_t>();
      bot.next_update_id = std::max(bot.next_update_id, id + 1);
    }
    Json full = Json::object();
    full["update_id"] = id;
    for (auto& [k, v] : update.items()) {
      if (k != "update_id") full[k] = v;
    }
    bot.updates.push_back(std::move(full));
  }
  cv_.notify_all();
  return id;
}

std::int64_t TelegramPeer::send_text(const std::string& token, std::int64_t chat_id,
                                     std::optional<std::string> text) {
  Json message = {{"message_id", 0},
                  {"from", {{"id", chat_id}, {"is_bot", false}, {"first_name", "Owner"}}},
                  {"chat", {{"id", chat_id}, {"type", "private"}}},
                  {"date", std::time(nullptr)}};
  if (text) message["text"] = *text;
  return push_update(token, Json{{"message", message}});
}

std::int64_t TelegramPeer::press_button(const std::string& token, std::int64_t chat_id,
                                        std::int64_t message_id, const std::string& data) {
  std::int64_t id = 0;
  Json message = {{"message_id", message_id}, {"chat", {{"id", chat_id}, {"type", "private"}}}};
  {
    std::lock_guard lock(mu_);
    id = bots_.at(token).next_update_id;
    open_queries_.push_back("q" + std::to_string(id));
    for (const auto& m : messages_) {
      if (m.chat_id == chat_id && m.message_id == message_id) message = message_json(m);
    }
  }
  Json query = {{"id", "q" + std::to_string(id)},
                {"from", {{"id", chat_id}, {"is_bot", false}, {"first_name", "Owner"}}},
                {"message", message},
                {"chat_instance", "1"},
                {"data", data}};
  return push_update(token, Json{{"callback_query", query}});
}

void TelegramPeer::set_unix_time(std::optional<std::int64_t> seconds) {
  std::lock_guard lock(mu_);
  unix_time_ = seconds;
}

std::int64_t TelegramPeer::now() const {
  return unix_time_ ? *unix_time_ : static_cast<std::int64_t>(std::time(nullptr));
}

Json TelegramPeer::message_json(const Message& m) {
  Json result = {{"message_id", m.message_id},
                 {"chat", {{"id", m.chat_id}, {"type", "private"}}},
                 {"date", m.date}};
  if (m.edit_date) result["edit_date"] = *m.edit_date;
  result["text"] = m.text;
  if (!m.reply_markup.is_null()) result["reply_markup"] = m.reply_markup;
  return result;
}

std::vector<TelegramPeer::Call> TelegramPeer::calls(const std::string& method) const {
  std::lock_guard lock(mu_);
  std::vector<Call> out;
  for (const auto& c : calls_) {
    if (method.empty() || c.method == method) out.push_back(c);
  }
  return out;
}

bool TelegramPeer::wait_for_calls(const std::string& method, std::size_t n,
                                  std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) {
             return c.method == method;
           })) >= n;
  });
}

std::vector<TelegramPeer::Message> TelegramPeer::messages(std::int64_t chat_id) const {
  std::lock_guard lock(mu_);
  std::vector<Message> out;
  for (const auto& m : messages_) {
    if (m.chat_id == chat_id) out.push_back(m);
  }
  return out;
}

void TelegramPeer::fail_next(const std::string& method, int status,
                             const std::string& description) {
  answer_next(method, error_answer(status, description));
}

void TelegramPeer::answer_next(const std::string& method, PeerResponse response) {
  std::lock_guard lock(mu_);
  next_[method].push_back(std::move(response));
}

void TelegramPeer::lose_answer_next(const std::string& method) {
  std::lock_guard lock(mu_);
  ++lose_[method];
}

void TelegramPeer::before_answering_next(const std::string& method, std::function<void()> act) {
  std::lock_guard lock(mu_);
  before_[method] = std::move(act);
}

Json TelegramPeer::bot_user(const Bot& bot) const {
  Json user = {{"id", bot.id}, {"is_bot", true}, {"first_name", "Test bot"}};
  if (!bot.username.empty()) user["username"] = bot.username;
  return user;
}

PeerResponse TelegramPeer::handle(const PeerRequest& request) {
  // "/bot<token>/<method>"
  std::string token, method;
  if (request.path.starts_with("/bot")) {
    std::string rest = request.path.substr(4);
    auto slash = rest.find('/');
    if (slash != std::string::npos) {
      token = rest.substr(0, slash);
      method = rest.substr(slash + 1);
    }
  }
  Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);

  std::function<void()> act;
  std::optional<std::pair<Hold, std::shared_ptr<HeldCall>>> held;
  {
    std::lock_guard lock(mu_);
    if (auto it = before_.find(method); it != before_.end()) {
      act = std::move(it->second);
      before_.erase(it);
    }
    if (auto it = holds_.find(method); it != holds_.end()) {
      held = std::move(it->second);
      holds_.erase(it);
    }
  }
  if (act) act();
  if (held && held->first != Hold::kAnswer) held->second->stop_here();
  PeerResponse response = respond(request.method, token, method, body);
  if (held && held->first != Hold::kOnArrival) held->second->stop_here();
  std::lock_guard lock(mu_);
  if (auto it = lose_.find(method); it != lose_.end() && it->second > 0) {
    --it->second;
    return PeerResponse{502, {}, "<html><body>502 Bad Gateway</body></html>"};
  }
  return response;
}

PeerResponse TelegramPeer::respond(const std::string& http_method, const std::string& token,
                                   const std::string& method, const Json& body) {
  std::unique_lock lock(mu_);
  auto record = [&](PeerResponse r) {
    calls_.push_back({token, method, body.is_discarded() ? Json() : body, r.status});
    cv_.notify_all();
    return r;
  };
  if (http_method != "POST" && http_method != "GET") return record(error_answer(404, "Not Found"));
  if (!bots_.count(token)) return record(error_answer(401, "Unauthorized"));
  if (auto it = next_.find(method); it != next_.end() && !it->second.empty()) {
    PeerResponse r = std::move(it->second.front());
    it->second.pop_front();
    return record(std::move(r));
  }
  if (body.is_discarded() || !body.is_object())
    return record(bad_request("can't parse JSON object"));

  if (method == "getMe") return record(ok_answer(bot_user(bots_.at(token))));
  if (method == "getUpdates") {
    // Recorded when it arrives; its answer may come much later.
    calls_.push_back({token, method, body, 200});
    cv_.notify_all();
    return get_updates(lock, token, body);
  }
  if (method == "sendMessage") return record(send_message(token, body));
  if (method == "editMessageText") return record(edit_message_text(body));
  if (method == "editMessageReplyMarkup") return record(edit_message_reply_markup(body));
  if (method == "answerCallbackQuery") return record(answer_callback_query(body));
  return record(error_answer(404, "Not Found"));
}

PeerResponse TelegramPeer::get_updates(std::unique_lock<std::mutex>& lock, const std::string& token,
                                       const Json& body) {
  std::int64_t offset = integer(body, "offset").value_or(0);
  std::int64_t timeout = integer(body, "timeout").value_or(0);
  std::uint64_t me = next_reader_++;
  bots_.at(token).reader = me;
  cv_.notify_all();  // an older reader of this bot ends

  auto pending = [&]() -> std::vector<Json> {
    Bot& bot = bots_.at(token);
    // An offset confirms every update before it: they are gone for good.
    while (!bot.updates.empty() && bot.updates.front()["update_id"].get<std::int64_t>() < offset)
      bot.updates.pop_front();
    return {bot.updates.begin(), bot.updates.end()};
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  while (true) {
    if (bots_.count(token) == 0 || bots_.at(token).reader != me) {
      return error_answer(409,
                          "Conflict: terminated by other getUpdates request; make sure that "
                          "only one bot instance is running");
    }
    auto ready = pending();
    if (!ready.empty() || ending_ || std::chrono::steady_clock::now() >= deadline) {
      Json result = Json::array();
      for (auto& u : ready) result.push_back(u);
      return ok_answer(result);
    }
    cv_.wait_until(lock, deadline);
  }
}

PeerResponse TelegramPeer::send_message(const std::string& token, const Json& body) {
  auto chat = integer(body, "chat_id");
  if (!chat) return bad_request("chat not found");
  auto message_text = text(body, "text");
  if (!message_text || message_text->empty()) return bad_request("message text is empty");
  if (utf16_length(*message_text) > 4096) return bad_request("message is too long");
  Message m;
  m.chat_id = *chat;
  m.text = *message_text;
  if (auto markup = body.find("reply_markup"); markup != body.end()) m.reply_markup = *markup;
  m.reply_to = integer(body, "reply_to_message_id");
  if (m.reply_to) {
    bool found = std::any_of(messages_.begin(), messages_.end(), [&](const Message& x) {
      return x.chat_id == *chat && x.message_id == *m.reply_to;
    });
    if (!found) return bad_request("message to be replied not found");
  }
  m.message_id = next_message_id_++;
  m.date = now();
  messages_.push_back(m);
  Json result = message_json(m);
  result["from"] = bot_user(bots_.at(token));
  return ok_answer(result);
}

PeerResponse TelegramPeer::edit_message_text(const Json& body) {
  auto new_text = text(body, "text");
  if (!new_text || new_text->empty()) return bad_request("message text is empty");
  return edit_message(body, *new_text);
}

PeerResponse TelegramPeer::edit_message_reply_markup(const Json& body) {
  return edit_message(body, std::nullopt);
}

// Both edits: without "reply_markup" the inline keyboard goes; an edit that
// changes nothing is refused, as Telegram refuses it.
PeerResponse TelegramPeer::edit_message(const Json& body, std::optional<std::string> new_text) {
  auto chat = integer(body, "chat_id");
  auto id = integer(body, "message_id");
  auto it = std::find_if(messages_.begin(), messages_.end(), [&](const Message& m) {
    return chat && id && m.chat_id == *chat && m.message_id == *id;
  });
  if (it == messages_.end()) return bad_request("message to edit not found");
  Json markup = body.contains("reply_markup") ? body["reply_markup"] : Json();
  if ((!new_text || it->text == *new_text) && it->reply_markup == markup) {
    return bad_request(
        "message is not modified: specified new message content and reply markup are exactly "
        "the same as a current content and reply markup of the message");
  }
  if (new_text) it->text = std::move(*new_text);
  it->reply_markup = markup;
  ++it->edits;
  it->edit_date = now();
  return ok_answer(message_json(*it));
}

PeerResponse TelegramPeer::answer_callback_query(const Json& body) {
  auto id = text(body, "callback_query_id");
  auto it = id ? std::find(open_queries_.begin(), open_queries_.end(), *id) : open_queries_.end();
  if (it == open_queries_.end()) {
    return bad_request("query is too old and response timeout expired or query ID is invalid");
  }
  if (auto t = text(body, "text"); t && utf16_length(*t) > 200)
    return bad_request("MESSAGE_TOO_LONG");
  open_queries_.erase(it);
  return ok_answer(true);
}

}  // namespace tamsolix::peers
