#pragma once

// Our IMAP client: one signed-in (or about to be signed-in) conversation on one
// TcpStream. It sends exactly the commands below, with arguments as quoted
// strings (never literals, except the message of APPEND), one command at a
// time, and reads every answer they need.
//
// Every call runs under the session's deadline and stop token (those of its
// stream). Nothing is retried. A failed call leaves the session usable only
// for LOGOUT or destruction; destroying the session closes the connection.
// A tagged NO or BAD is read to its end, so after one the session goes on.
// One thread at a time.
//
// Sessions are made by imap_connect / open_imap_session (imap_connect.h); the
// constructor is public for tests that talk to a scripted server.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_response.h"
#include "net/tcp_stream.h"

namespace tamsolix::mail::imap {

// What EXAMINE or SELECT reported.
struct MailboxStatus {
  std::uint32_t exists = 0;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> uid_next;
};

// One line of a LIST answer.
struct ListEntry {
  std::vector<std::string> attributes;   // as sent, e.g. "\HasNoChildren", "\Sent"
  std::optional<std::string> delimiter;  // none for NIL
  std::string name;                      // exactly as listed
};

// One FETCH answer. Only the items asked for are set.
struct FetchedMessage {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint64_t> size;         // RFC822.SIZE
  std::optional<std::string> internal_date;  // INTERNALDATE, as sent: "05-Mar-2024 09:15:00 +0100"
  std::optional<std::string> body;           // BODY[] (the whole message)
  std::optional<std::string> header;         // BODY[HEADER]
  // BODY[<section>]<0> other than the whole message and its header: the
  // start of one section, as asked.
  std::optional<std::string> section_start;
  std::optional<Value> structure;  // BODYSTRUCTURE
};

// Limits on what one answer may hold, against a server that sends without end.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;         // one line between literals
inline constexpr std::size_t kMaxLiteralBytes = 64u << 20;    // one literal
inline constexpr std::size_t kMaxResponseBytes = 128u << 20;  // one response in all

class ImapSession {
 public:
  explicit ImapSession(std::unique_ptr<net::TcpStream> stream);
  ~ImapSession();
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;

  net::TcpStream& stream() { return *stream_; }
  void set_deadline(net::Deadline deadline) { stream_->set_deadline(deadline); }
  net::Deadline deadline() const { return stream_->deadline(); }
  void set_stop_token(std::stop_token stop) { stream_->set_stop_token(std::move(stop)); }
  // Whether an operation failed because the deadline passed (reset by the caller).
  bool deadline_passed() const { return deadline_passed_; }
  void clear_deadline_passed() { deadline_passed_ = false; }

  // --- The conversation, low level ---------------------------------------
  // Reads one response of any kind.
  ImapResult<Response> read_response();
  // Sends "<tag> <command>\r\n" and gives the tag. `command` must not hold CR
  // or LF (callers build it from quote()).
  ImapResult<std::string> send_command(std::string_view command);
  // Sends a command and reads until its tagged answer, handing each untagged
  // response to `on_untagged`. A tagged NO or BAD fails (kNo / kBad); a
  // continuation request fails as a parse error.
  ImapResult<Response> run(std::string_view command,
                           const std::function<ImapResult<void>(Response&)>& on_untagged = {});

  // --- Commands ----------------------------------------------------------
  // STARTTLS up to its tagged OK; the caller then does the handshake.
  ImapResult<void> starttls();
  ImapResult<void> login(std::string_view user, std::string_view password);
  // AUTHENTICATE <mechanism> without an initial response. `answer` gets the
  // number of the continuation (0 first) and its base64-decoded text and gives
  // the line to send (already encoded). A continuation that is not valid
  // base64 fails as a parse error.
  ImapResult<void> authenticate(
      std::string_view mechanism,
      const std::function<std::string(std::size_t index, std::string_view decoded)>& answer);
  // The capability names as the server sent them.
  ImapResult<std::vector<std::string>> capability();
  ImapResult<MailboxStatus> examine(std::string_view mailbox);
  ImapResult<MailboxStatus> select(std::string_view mailbox);
  // "UID SEARCH <criteria>"; `criteria` is sent as given (quote() any string in it).
  ImapResult<std::vector<std::uint32_t>> uid_search(std::string_view criteria);
  // "UID FETCH <uid_set> <items>", e.g. items "(UID RFC822.SIZE)" or
  // "(UID BODY.PEEK[])". Answers in the order received.
  ImapResult<std::vector<FetchedMessage>> uid_fetch(std::string_view uid_set,
                                                    std::string_view items);
  // The same, handing each FETCH answer to `on_message` as soon as it has
  // arrived whole: what came before a failure is not lost with it.
  ImapResult<void> uid_fetch_each(std::string_view uid_set, std::string_view items,
                                  const std::function<void(FetchedMessage&)>& on_message);
  // LIST with both arguments quoted.
  ImapResult<std::vector<ListEntry>> list(std::string_view reference, std::string_view pattern);
  ImapResult<void> create(std::string_view mailbox);
  ImapResult<void> uid_move(std::string_view uid_set, std::string_view mailbox);
  ImapResult<void> uid_copy(std::string_view uid_set, std::string_view mailbox);
  // "UID STORE <uid_set> <change>", e.g. change "+FLAGS.SILENT (\Deleted)".
  ImapResult<void> uid_store(std::string_view uid_set, std::string_view change);
  ImapResult<void> uid_expunge(std::string_view uid_set);
  // APPEND <mailbox> <flags> {n} with the message as a synchronizing literal;
  // flags like "(\Seen)", or empty for none. A refusal gives kAppend.
  ImapResult<void> append(std::string_view mailbox, std::string_view flags,
                          std::string_view message);
  ImapResult<void> noop();
  // LOGOUT; the connection is closed afterwards whatever the answer.
  ImapResult<void> logout();

 private:
  ImapResult<RawResponse> read_raw();
  ImapError from_stream(const net::StreamError& e);
  ImapResult<MailboxStatus> open_mailbox(std::string_view verb, std::string_view mailbox);

  std::unique_ptr<net::TcpStream> stream_;
  std::uint32_t next_tag_ = 1;
  bool deadline_passed_ = false;
};

}  // namespace tamsolix::mail::imap
