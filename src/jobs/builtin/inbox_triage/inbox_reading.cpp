#include "jobs/builtin/inbox_triage/inbox_reading.h"

#include <algorithm>
#include <map>
#include <set>

#include "jobs/builtin/inbox_triage/texts.h"
#include "mail/imap/imap_connect.h"

namespace tamsolix::jobs::triage {

using mail::imap::ImapResult;
using mail::imap::ImapSession;

std::string uid_list(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (std::uint32_t uid : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(uid);
  }
  return out;
}

namespace {

bool refused_by_server(const mail::imap::ImapError& e) {
  using Kind = mail::imap::ImapError::Kind;
  return e.kind == Kind::kNo || e.kind == Kind::kBad;
}

// Runs `read` with the block's clock stopped: the limit is for the server,
// and a message that takes long to parse says nothing about it.
template <class F>
void off_the_clock(ImapSession& s, F&& read) {
  net::Deadline deadline = s.deadline();
  auto start = net::Clock::now();
  read();
  if (deadline != net::kNoDeadline) s.set_deadline(deadline + (net::Clock::now() - start));
}

// Fetches `uids` with `section`, then reads each message that came; a server
// may send FETCH answers of its own (flag changes of other messages) in
// between, which are passed over.
ImapResult<void> fetch_and_read(ImapSession& s, const std::vector<std::uint32_t>& uids,
                                bool header_only, std::vector<InboxMessage>& out) {
  if (uids.empty()) return ok();
  auto answers =
      s.uid_fetch(uid_list(uids), header_only ? "(UID BODY.PEEK[HEADER])" : "(UID BODY.PEEK[])");
  if (!answers) return fail(std::move(answers).error());
  std::set<std::uint32_t> wanted(uids.begin(), uids.end());
  off_the_clock(s, [&] {
    for (auto& answer : *answers) {
      auto& section = header_only ? answer.header : answer.body;
      if (!answer.uid || !section || !wanted.erase(*answer.uid)) continue;
      out.push_back(read_inbox_message(*answer.uid, *section, header_only));
      section.reset();
    }
  });
  return ok();
}

// A group the server refused to FETCH is fetched one message at a time, so
// that only a message whose own FETCH is refused stays unread. `refusal`
// keeps the server's last refusal.
ImapResult<void> fetch_group(ImapSession& s, const std::vector<std::uint32_t>& uids,
                             bool header_only, InboxRead& read,
                             std::optional<mail::imap::ImapError>& refusal) {
  auto done = fetch_and_read(s, uids, header_only, read.messages);
  if (done || !refused_by_server(done.error())) return done;
  refusal = std::move(done).error();
  if (uids.size() > 1) {
    for (std::uint32_t uid : uids) TRY_VOID(fetch_group(s, {uid}, header_only, read, refusal));
    return ok();
  }
  HeldMail unread = read.arrivals[uids.front()];
  unread.cause = HoldCause::kUnreadable;
  read.unreadable.push_back(std::move(unread));
  return ok();
}

// Whole messages in groups of at most kFetchGroupBytes, in UID order.
std::vector<std::vector<std::uint32_t>> fetch_groups(
    const std::vector<std::uint32_t>& uids, const std::map<std::uint32_t, HeldMail>& sizes) {
  std::vector<std::vector<std::uint32_t>> groups;
  std::uint64_t bytes = 0;
  for (std::uint32_t uid : uids) {
    auto found = sizes.find(uid);
    std::uint64_t size = found == sizes.end() ? 0 : found->second.size;
    if (groups.empty() || (bytes + size > kFetchGroupBytes && !groups.back().empty())) {
      groups.emplace_back();
      bytes = 0;
    }
    groups.back().push_back(uid);
    bytes += size;
  }
  return groups;
}

// The UIDs to fetch: the held-back ones to try again first (they are the
// oldest), then the new ones, at most 60 in all.
std::vector<std::uint32_t> uids_to_fetch(const std::vector<std::uint32_t>& fresh,
                                         const std::optional<HeldBack>& held, InboxRead& read) {
  std::vector<std::uint32_t> uids;
  if (held && held->uid_validity == read.uid_validity) {
    for (const auto& m : held->mails) {
      if (m.to_skip())
        read.skipped.push_back(m);
      else if (uids.size() < kMaxMessages)
        uids.push_back(m.uid);
    }
  }
  for (std::uint32_t uid : fresh) {
    if (uids.size() >= kMaxMessages) break;
    if (std::find(uids.begin(), uids.end(), uid) == uids.end()) uids.push_back(uid);
  }
  std::sort(uids.begin(), uids.end());
  read.more_waiting = uids.size() == kMaxMessages;
  return uids;
}

ImapResult<InboxRead> read_block(ImapSession& s, const std::optional<Cursor>& stored,
                                 const std::optional<HeldBack>& held,
                                 std::chrono::system_clock::time_point now) {
  InboxRead read;
  auto status = s.examine("INBOX");
  if (!status) return fail(std::move(status).error());
  read.uid_validity = status->uid_validity.value_or(0);
  std::uint32_t fallback_last =
      status->uid_next && *status->uid_next > 0 ? *status->uid_next - 1 : 0;

  // A cursor of another UIDVALIDITY names other messages: start over from
  // the look-back; proposals already made are found by their stage keys.
  std::optional<Cursor> usable;
  if (stored && stored->uid_validity == read.uid_validity) usable = stored;
  auto found = s.uid_search(search_criterion(usable, now));
  if (!found) return fail(std::move(found).error());
  std::vector<std::uint32_t> fresh;
  for (std::uint32_t uid : *found) {
    // "n:*" always answers the highest UID, also when it is below n.
    if (!usable || uid > usable->last_uid) fresh.push_back(uid);
  }
  std::sort(fresh.begin(), fresh.end());
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());

  std::vector<std::uint32_t> uids = uids_to_fetch(fresh, held, read);
  // The cursor moves to the last new message kept; held-back ones lie
  // behind it already.
  std::optional<std::uint32_t> last_fresh;
  for (std::uint32_t uid : uids) {
    if (std::binary_search(fresh.begin(), fresh.end(), uid)) last_fresh = uid;
  }
  read.new_cursor = {read.uid_validity,
                     last_fresh.value_or(usable ? usable->last_uid : fallback_last)};
  if (uids.empty()) return read;

  auto sizes = s.uid_fetch(uid_list(uids), "(UID RFC822.SIZE INTERNALDATE)");
  if (!sizes) return fail(std::move(sizes).error());
  for (auto& answer : *sizes) {
    if (!answer.uid) continue;
    HeldMail& arrival = read.arrivals[*answer.uid];
    arrival.uid = *answer.uid;
    arrival.size = answer.size.value_or(0);
    arrival.date = answer.internal_date.value_or("");
  }
  std::vector<std::uint32_t> small_uids, large_uids;
  for (std::uint32_t uid : uids) {
    // A UID the server no longer has (a held-back message deleted since) is
    // not asked for again.
    auto arrival = read.arrivals.find(uid);
    if (arrival == read.arrivals.end()) continue;
    (arrival->second.size > kLargeMessageBytes ? large_uids : small_uids).push_back(uid);
  }

  std::optional<mail::imap::ImapError> refusal;
  for (const auto& group : fetch_groups(small_uids, read.arrivals)) {
    TRY_VOID(fetch_group(s, group, false, read, refusal));
  }
  // One at a time: a header section has no size the server tells beforehand.
  for (std::uint32_t uid : large_uids) TRY_VOID(fetch_group(s, {uid}, true, read, refusal));
  // A server that gives none of several messages refuses for its own reasons.
  if (read.messages.empty() && read.unreadable.size() > 1) return fail(std::move(*refusal));
  std::sort(read.messages.begin(), read.messages.end(),
            [](const InboxMessage& a, const InboxMessage& b) { return a.uid < b.uid; });
  return read;
}

}  // namespace

Result<InboxRead, mail::MailError> read_new_mail(ImapSession& session,
                                                 const std::optional<Cursor>& stored,
                                                 const std::optional<HeldBack>& held,
                                                 std::chrono::system_clock::time_point now) {
  return mail::imap::with_imap_timeout(
      session, kReadingStep, [&](ImapSession& s) { return read_block(s, stored, held, now); });
}

}  // namespace tamsolix::jobs::triage
