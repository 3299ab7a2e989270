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

// Fetches `uids` with `section` and reads each message as it is taken from
// the answer; a server may send FETCH answers of its own (flag changes of
// other messages) in between, which are passed over.
ImapResult<void> fetch_and_read(ImapSession& s, const std::vector<std::uint32_t>& uids,
                                bool header_only, std::vector<InboxMessage>& out) {
  if (uids.empty()) return ok();
  auto answers =
      s.uid_fetch(uid_list(uids), header_only ? "(UID BODY.PEEK[HEADER])" : "(UID BODY.PEEK[])");
  if (!answers) return fail(std::move(answers).error());
  std::set<std::uint32_t> wanted(uids.begin(), uids.end());
  for (auto& answer : *answers) {
    auto& section = header_only ? answer.header : answer.body;
    if (!answer.uid || !section || !wanted.erase(*answer.uid)) continue;
    out.push_back(read_inbox_message(*answer.uid, *section, header_only));
    section.reset();
  }
  return ok();
}

// Whole messages in groups of at most kFetchGroupBytes, in UID order.
std::vector<std::vector<std::uint32_t>> fetch_groups(
    const std::vector<std::uint32_t>& uids, const std::map<std::uint32_t, std::uint64_t>& sizes) {
  std::vector<std::vector<std::uint32_t>> groups;
  std::uint64_t bytes = 0;
  for (std::uint32_t uid : uids) {
    auto found = sizes.find(uid);
    std::uint64_t size = found == sizes.end() ? 0 : found->second;
    if (groups.empty() || (bytes + size > kFetchGroupBytes && !groups.back().empty())) {
      groups.emplace_back();
      bytes = 0;
    }
    groups.back().push_back(uid);
    bytes += size;
  }
  return groups;
}

ImapResult<InboxRead> read_block(ImapSession& s, const std::optional<Cursor>& stored,
                                 const std::optional<Unreadable>& unreadable,
                                 std::chrono::system_clock::time_point now, ReadAttempt& tried) {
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
  std::vector<std::uint32_t> uids;
  for (std::uint32_t uid : *found) {
    // "n:*" always answers the highest UID, also when it is below n.
    if (!usable || uid > usable->last_uid) uids.push_back(uid);
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());

  std::uint32_t highest_left_out = 0;
  if (unreadable && unreadable->to_skip() && unreadable->uid_validity == read.uid_validity) {
    std::erase_if(uids, [&](std::uint32_t uid) {
      for (const auto& m : unreadable->mails) {
        if (m.uid != uid) continue;
        read.left_out.push_back(m);
        highest_left_out = std::max(highest_left_out, uid);
        return true;
      }
      return false;
    });
  }
  if (uids.size() > kMaxMessages) uids.resize(kMaxMessages);
  tried = {read.uid_validity, uids};

  // The cursor passes the messages left out as well: they were found after it.
  std::uint32_t last = std::max(uids.empty() ? 0 : uids.back(), highest_left_out);
  if (last == 0) {
    read.new_cursor = {read.uid_validity, usable ? usable->last_uid : fallback_last};
    return read;
  }
  read.new_cursor = {read.uid_validity, last};
  if (uids.empty()) return read;

  auto sizes = s.uid_fetch(uid_list(uids), "(UID RFC822.SIZE)");
  if (!sizes) return fail(std::move(sizes).error());
  std::map<std::uint32_t, std::uint64_t> size_of;
  for (const auto& answer : *sizes) {
    if (answer.uid) size_of[*answer.uid] = answer.size.value_or(0);
  }
  std::vector<std::uint32_t> small_uids, large_uids;
  for (std::uint32_t uid : uids)
    (size_of[uid] > kLargeMessageBytes ? large_uids : small_uids).push_back(uid);

  for (const auto& group : fetch_groups(small_uids, size_of)) {
    auto done = fetch_and_read(s, group, false, read.messages);
    if (!done) return fail(std::move(done).error());
  }
  // One at a time: a header section has no size the server tells beforehand.
  for (std::uint32_t uid : large_uids) {
    auto done = fetch_and_read(s, {uid}, true, read.messages);
    if (!done) return fail(std::move(done).error());
  }
  std::sort(read.messages.begin(), read.messages.end(),
            [](const InboxMessage& a, const InboxMessage& b) { return a.uid < b.uid; });
  return read;
}

}  // namespace

Result<InboxRead, mail::MailError> read_new_mail(ImapSession& session,
                                                 const std::optional<Cursor>& stored,
                                                 const std::optional<Unreadable>& unreadable,
                                                 std::chrono::system_clock::time_point now,
                                                 ReadAttempt& tried) {
  return mail::imap::with_imap_timeout(session, kReadingStep, [&](ImapSession& s) {
    return read_block(s, stored, unreadable, now, tried);
  });
}

}  // namespace tamsolix::jobs::triage
