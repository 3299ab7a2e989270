/*
 * Turns method calls into IMAP command lines and collects what the server answers. send_command
 * numbers and writes a command, read_raw gathers one response from its lines and literals,
 * read_response parses it, and run repeats that until the answer with its own tag arrives, passing
 * untagged responses to a callback that fills the caller's result. authenticate and append have
 * loops of their own, because there a continuation request is part of the exchange. Stream
 * failures go through from_stream, which also records a passed deadline. The UID commands act on
 * the mailbox that an earlier select or examine opened.
 */
#include "mail/imap/imap_client.h"

#include <charconv>

#include "mail/texts.h"
#include "util/base64.h"

namespace tamsolix::mail::imap {
namespace {

ImapError error(ImapError::Kind kind, std::string text, std::string code = {}) {
  return ImapError{kind, std::move(text), std::move(code)};
}

// Accepts a whole decimal number and nothing else. "12x" stops from_chars before the end and gives
// none, and so do an empty text, a sign or a leading blank. "4294967296" is one too large for 32
// bits and is refused, not wrapped to 0.
std::optional<std::uint32_t> to_u32(std::string_view text) {
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> to_u64(std::string_view text) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// A refused command: the server's words, or its response code when it gave no
// words at all.
ImapError refusal(const Response& r) {
  // Any status other than NO counts as kBad, so callers must have dealt with OK before they come
  // here.
  auto kind = r.status == "NO" ? ImapError::Kind::kNo : ImapError::Kind::kBad;
  return error(kind, r.text.empty() ? r.code : r.text, r.code);
}

// "UIDVALIDITY 123" -> 123 for the name "UIDVALIDITY".
std::optional<std::uint32_t> code_number(std::string_view code, std::string_view name) {
  // The length test comes first because it keeps code[name.size()] in range and demands at least
  // one character after the blank. For "UIDVALIDITY 123" the name has 11 characters, so 15 > 12
  // passes, index 11 is the blank and "123" starts at 12. A longer word that merely begins with
  // the name fails on the blank.
  if (code.size() <= name.size() + 1 || !atom_is(code.substr(0, name.size()), name) ||
      code[name.size()] != ' ')
    return std::nullopt;
  return to_u32(code.substr(name.size() + 1));
}

}  // namespace

ImapSession::ImapSession(std::unique_ptr<net::TcpStream> stream) : stream_(std::move(stream)) {}

ImapSession::~ImapSession() = default;

// Maps a transport failure to the error callers see. It is a member and not a free helper because
// a timeout must also set deadline_passed_, which stays set over later calls until
// clear_deadline_passed().
ImapError ImapSession::from_stream(const net::StreamError& e) {
  switch (e.kind) {
    case net::StreamErrorKind::kTimedOut:
      deadline_passed_ = true;
      return error(ImapError::Kind::kTimedOut, e.text);
    case net::StreamErrorKind::kClosed:
      return error(ImapError::Kind::kClosed, std::string(kConnectionClosed));
    // An overlong line breaks a reading limit, so it is reported like a malformed answer and not
    // like a broken connection.
    case net::StreamErrorKind::kTooLong:
      return error(ImapError::Kind::kParse, e.text);
    default:
      return error(ImapError::Kind::kIo, e.text);
  }
}

// A response is one line, or several pieces with a literal between each two. A piece that ends by
// announcing a literal is followed by exactly that many raw bytes and then by more of the same
// line. Pieces are joined in raw.line and literals are kept apart in order, so bytes inside a
// literal, line breaks included, are never taken for syntax.
ImapResult<RawResponse> ImapSession::read_raw() {
  RawResponse raw;
  std::size_t total = 0;
  for (;;) {
    // Marks where the new piece starts, so that only this piece is counted and searched for an
    // announcement, not the text already handled.
    std::size_t before = raw.line.size();
    auto line = stream_->read_line(raw.line, kMaxLineBytes);
    if (!line) return fail(from_stream(line.error()));
    total += raw.line.size() - before;
    auto n = announced_literal_size(std::string_view(raw.line).substr(before));
    if (!n) return raw;
    // Checked before the literal is read, so an announced size alone cannot make us buffer that
    // much. The single limit is tested first, which keeps the sum small enough not to wrap. Two
    // literals of 64 MiB do not fit in one response: with the bytes of the line they pass 128 MiB,
    // and the second is refused.
    if (*n > kMaxLiteralBytes || total + *n > kMaxResponseBytes)
      return fail(error(ImapError::Kind::kParse, "an answer too large to read"));
    std::string literal;
    auto read = stream_->read_exact(static_cast<std::size_t>(*n), literal);
    if (!read) return fail(from_stream(read.error()));
    total += literal.size();
    raw.literals.push_back(std::move(literal));
  }
}

ImapResult<Response> ImapSession::read_response() {
  TRY(raw, read_raw());
  auto parsed = parse_response(std::move(raw));
  if (!parsed) return fail(error(ImapError::Kind::kParse, std::move(parsed).error()));
  return std::move(*parsed);
}

ImapResult<std::string> ImapSession::send_command(std::string_view command) {
  // Tags run A1, A2 and so on and are not reused for a failed command, which lets a late answer be
  // told from the current one.
  std::string tag = "A" + std::to_string(next_tag_++);
  std::string line;
  // The 3 is the blank and the CR LF: "A7" and "NOOP" make 2 + 4 + 3 = 9 bytes.
  line.reserve(tag.size() + command.size() + 3);
  line.append(tag).append(" ").append(command).append("\r\n");
  auto written = stream_->write_all(line);
  if (!written) return fail(from_stream(written.error()));
  return tag;
}

ImapResult<Response> ImapSession::run(
    std::string_view command, const std::function<ImapResult<void>(Response&)>& on_untagged) {
  TRY(tag, send_command(command));
  for (;;) {
    TRY(r, read_response());
    switch (r.kind) {
      case Response::Kind::kContinuation:
        return fail(error(ImapError::Kind::kParse, "an unexpected continuation request"));
      case Response::Kind::kUntagged:
        // A failing callback ends the call at once, with the tagged answer still unread. A later
        // LOGOUT drops that answer because its tag differs.
        if (on_untagged) TRY_VOID(on_untagged(r));
        continue;
      case Response::Kind::kTagged:
        if (r.tag != tag) continue;  // a stray answer to nothing we sent
        if (r.status == "OK") return r;
        return fail(refusal(r));
    }
  }
}

ImapResult<void> ImapSession::starttls() {
  TRY(r, run("STARTTLS"));
  return ok();
}

ImapResult<void> ImapSession::login(std::string_view user, std::string_view password) {
  // Both arguments are quoted before anything is sent, so one that quote() refuses leaves the
  // conversation untouched.
  TRY(u, quote(user));
  TRY(p, quote(password));
  TRY(r, run("LOGIN " + u + " " + p));
  return ok();
}

ImapResult<void> ImapSession::authenticate(
    std::string_view mechanism,
    const std::function<std::string(std::size_t, std::string_view)>& answer) {
  TRY(tag, send_command("AUTHENTICATE " + std::string(mechanism)));
  std::size_t index = 0;
  for (;;) {
    TRY(r, read_response());
    // Untagged responses may come between the steps. They are dropped and do not advance the index
    // that `answer` sees.
    if (r.kind == Response::Kind::kUntagged) continue;
    if (r.kind == Response::Kind::kTagged) {
      if (r.tag != tag) continue;
      if (r.status == "OK") return ok();
      return fail(refusal(r));
    }
    // Blanks at the end of the continuation are no part of the base64 data and are cut off before
    // decoding.
    std::string_view text = r.text;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    auto decoded = util::base64_decode(text);
    if (!decoded) return fail(error(ImapError::Kind::kParse, "a continuation that is not base64"));
    std::string line = answer(index++, *decoded);
    line += "\r\n";
    auto written = stream_->write_all(line);
    if (!written) return fail(from_stream(written.error()));
  }
}

ImapResult<std::vector<std::string>> ImapSession::capability() {
  std::vector<std::string> caps;
  TRY(r, run("CAPABILITY", [&](Response& u) -> ImapResult<void> {
        if (u.word == "CAPABILITY")
          for (auto& v : u.values)
            if (v.is_string_like()) caps.push_back(std::move(v.text));
        return ok();
      }));
  return caps;
}

// Shared by EXAMINE and SELECT, which differ only in the verb. The figures come from untagged
// responses before the tagged OK, such as "* 3 EXISTS" and "* OK [UIDNEXT 4]". If one is repeated,
// the last counts; if the server leaves one out, exists stays 0 and the UID fields stay empty.
ImapResult<MailboxStatus> ImapSession::open_mailbox(std::string_view verb,
                                                    std::string_view mailbox) {
  TRY(name, quote(mailbox));
  MailboxStatus status;
  auto note = [&](const Response& u) {
    if (u.number && u.word == "EXISTS") status.exists = *u.number;
    if (u.status == "OK") {
      if (auto v = code_number(u.code, "UIDVALIDITY")) status.uid_validity = v;
      if (auto v = code_number(u.code, "UIDNEXT")) status.uid_next = v;
    }
  };
  TRY(r, run(std::string(verb) + " " + name, [&](Response& u) -> ImapResult<void> {
        note(u);
        return ok();
      }));
  return status;
}

ImapResult<MailboxStatus> ImapSession::examine(std::string_view mailbox) {
  return open_mailbox("EXAMINE", mailbox);
}

ImapResult<MailboxStatus> ImapSession::select(std::string_view mailbox) {
  return open_mailbox("SELECT", mailbox);
}

// UIDs are added in the order received, across several SEARCH lines if the server sends them. An
// answer without UIDs gives an empty list, not an error.
ImapResult<std::vector<std::uint32_t>> ImapSession::uid_search(std::string_view criteria) {
  std::vector<std::uint32_t> uids;
  TRY(r, run("UID SEARCH " + std::string(criteria), [&](Response& u) -> ImapResult<void> {
        if (u.word != "SEARCH") return ok();
        for (const auto& v : u.values) {
          if (v.type != Value::Type::kAtom) continue;  // e.g. "(MODSEQ 12)"
          auto n = to_u32(v.text);
          if (!n) return fail(error(ImapError::Kind::kParse, "a search answer that is not a UID"));
          uids.push_back(*n);
        }
        return ok();
      }));
  return uids;
}

ImapResult<void> ImapSession::uid_fetch_each(
    std::string_view uid_set, std::string_view items,
    const std::function<void(FetchedMessage&)>& on_message) {
  auto on_untagged = [&](Response& u) -> ImapResult<void> {
    // Other untagged responses, such as a new EXISTS count, may arrive during a fetch and are
    // passed over.
    if (!u.number || u.word != "FETCH") return ok();
    if (u.values.size() != 1 || u.values[0].type != Value::Type::kList)
      return fail(error(ImapError::Kind::kParse, "a FETCH answer without its list"));
    auto& list = u.values[0].items;
    // The list alternates names and values: "(UID 7 RFC822.SIZE 120)" has four entries, read as
    // pairs at 0 and 2. The even count is what makes list[i + 1] valid below.
    if (list.size() % 2 != 0)
      return fail(error(ImapError::Kind::kParse, "a FETCH item without its value"));
    // Starts empty for each answer. A server may also send FETCH unasked, for example after a flag
    // change, so `on_message` can get a message without a uid. Items not named below are ignored.
    FetchedMessage m;
    m.seq = *u.number;
    for (std::size_t i = 0; i < list.size(); i += 2) {
      const Value& name = list[i];
      Value& value = list[i + 1];
      if (name.type != Value::Type::kAtom)
        return fail(error(ImapError::Kind::kParse, "a FETCH item without a name"));
      if (atom_is(name.text, "UID")) {
        auto n = value.type == Value::Type::kAtom ? to_u32(value.text) : std::nullopt;
        if (!n) return fail(error(ImapError::Kind::kParse, "a FETCH answer with a bad UID"));
        m.uid = n;
      } else if (atom_is(name.text, "RFC822.SIZE")) {
        auto n = value.type == Value::Type::kAtom ? to_u64(value.text) : std::nullopt;
        if (!n) return fail(error(ImapError::Kind::kParse, "a FETCH answer with a bad size"));
        m.size = n;
      } else if (atom_is(name.text, "INTERNALDATE")) {
        if (value.is_string_like()) m.internal_date = std::move(value.text);
      } else if (atom_is(name.text, "BODY[]")) {
        // A NIL here leaves the field unset, so "no such text" stays distinct from an empty text.
        if (value.is_string_like()) m.body = std::move(value.text);
      } else if (atom_is(name.text, "BODY[HEADER]")) {
        if (value.is_string_like()) m.header = std::move(value.text);
      } else if (atom_is(name.text, "BODYSTRUCTURE")) {
        // Moves the whole value and not its text, because the structure is a nested list.
        if (value.type == Value::Type::kList) m.structure = std::move(value);
      } else if (name.text.size() > 9 && atom_is(name.text.substr(0, 5), "BODY[") &&
                 name.text.ends_with("]<0>")) {
        if (value.is_string_like()) m.section_start = std::move(value.text);
      }
    }
    on_message(m);
    return ok();
  };
  TRY(r, run("UID FETCH " + std::string(uid_set) + " " + std::string(items), on_untagged));
  return ok();
}

ImapResult<std::vector<FetchedMessage>> ImapSession::uid_fetch(std::string_view uid_set,
                                                               std::string_view items) {
  std::vector<FetchedMessage> out;
  // The callback may empty each message, as the reference is not const and uid_fetch_each does not
  // use it afterwards. On failure the messages collected here are dropped.
  TRY_VOID(uid_fetch_each(uid_set, items, [&](FetchedMessage& m) { out.push_back(std::move(m)); }));
  return out;
}

ImapResult<std::vector<ListEntry>> ImapSession::list(std::string_view reference,
                                                     std::string_view pattern) {
  TRY(ref, quote(reference));
  TRY(pat, quote(pattern));
  std::vector<ListEntry> out;
  TRY(r, run("LIST " + ref + " " + pat, [&](Response& u) -> ImapResult<void> {
        if (u.word != "LIST") return ok();
        // Expects attributes, delimiter and name in that order, as in (\HasNoChildren) "/" INBOX.
        // Further values after the name are ignored.
        if (u.values.size() < 3 || u.values[0].type != Value::Type::kList)
          return fail(error(ImapError::Kind::kParse, "a LIST answer of the wrong shape"));
        ListEntry e;
        for (auto& a : u.values[0].items) {
          if (!a.is_string_like())
            return fail(error(ImapError::Kind::kParse, "a LIST attribute of the wrong shape"));
          e.attributes.push_back(std::move(a.text));
        }
        Value& delim = u.values[1];
        // NIL is the one other type allowed, and it leaves the delimiter empty: such a mailbox has
        // no hierarchy.
        if (delim.type == Value::Type::kString || delim.type == Value::Type::kAtom)
          e.delimiter = std::move(delim.text);
        else if (delim.type != Value::Type::kNil)
          return fail(error(ImapError::Kind::kParse, "a LIST delimiter of the wrong shape"));
        Value& name = u.values[2];
        if (!name.is_string_like())
          return fail(error(ImapError::Kind::kParse, "a LIST name of the wrong shape"));
        e.name = std::move(name.text);
        out.push_back(std::move(e));
        return ok();
      }));
  return out;
}

ImapResult<void> ImapSession::create(std::string_view mailbox) {
  TRY(name, quote(mailbox));
  TRY(r, run("CREATE " + name));
  return ok();
}

ImapResult<void> ImapSession::uid_move(std::string_view uid_set, std::string_view mailbox) {
  TRY(name, quote(mailbox));
  TRY(r, run("UID MOVE " + std::string(uid_set) + " " + name));
  return ok();
}

ImapResult<void> ImapSession::uid_copy(std::string_view uid_set, std::string_view mailbox) {
  TRY(name, quote(mailbox));
  TRY(r, run("UID COPY " + std::string(uid_set) + " " + name));
  return ok();
}

ImapResult<void> ImapSession::uid_store(std::string_view uid_set, std::string_view change) {
  TRY(r, run("UID STORE " + std::string(uid_set) + " " + std::string(change)));
  return ok();
}

ImapResult<void> ImapSession::uid_expunge(std::string_view uid_set) {
  TRY(r, run("UID EXPUNGE " + std::string(uid_set)));
  return ok();
}

// Announces the size, waits for the server's go-ahead, then sends the message. A mailbox that does
// not exist can thus be refused before any of the message is sent.
ImapResult<void> ImapSession::append(std::string_view mailbox, std::string_view flags,
                                     std::string_view message) {
  TRY(name, quote(mailbox));
  std::string command = "APPEND " + name + " ";
  if (!flags.empty()) command.append(flags).append(" ");
  // The size is in bytes and must match what is written later, since the server counts bytes to
  // find where the message ends.
  command += "{" + std::to_string(message.size()) + "}";
  TRY(tag, send_command(command));
  auto refused = [] { return error(ImapError::Kind::kAppend, std::string(kCouldNotAppend)); };
  bool sent = false;
  for (;;) {
    TRY(r, read_response());
    if (r.kind == Response::Kind::kUntagged) continue;
    if (r.kind == Response::Kind::kContinuation) {
      if (sent) return fail(error(ImapError::Kind::kParse, "an unexpected continuation request"));
      auto body = stream_->write_all(message);
      // This CR LF ends the command line and is not counted in the announced size. Without it the
      // server would go on waiting.
      if (body) body = stream_->write_all("\r\n");
      if (!body) return fail(from_stream(body.error()));
      sent = true;
      continue;
    }
    if (r.tag != tag) continue;
    // An OK before the message was sent cannot mean that it was stored, so it counts as a refusal
    // too.
    if (r.status == "OK" && sent) return ok();
    return fail(refused());
  }
}

ImapResult<void> ImapSession::noop() {
  TRY(r, run("NOOP"));
  return ok();
}

ImapResult<void> ImapSession::logout() {
  auto r = run("LOGOUT");
  // Closed before the result is looked at, so a failed LOGOUT closes it as well. The server's
  // untagged BYE was already skipped by run, which had no callback.
  stream_->close();
  if (!r) return fail(std::move(r).error());
  return ok();
}

}  // namespace tamsolix::mail::imap
