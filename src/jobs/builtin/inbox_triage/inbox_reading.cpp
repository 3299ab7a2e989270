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

// The sections asked for, of the UIDs asked for: a server may send FETCH
// answers of its own (flag changes of other messages) in between.
ImapResult<std::vector<FetchedMail>> fetch_sections(ImapSession& s,
                                                    const std::vector<std::uint32_t>& uids,
                                                    bool header_only) {
  std::vector<FetchedMail> out;
  if (uids.empty()) return out;
  auto answers = s.uid_fetch(uid_list(uids), header_only ? "(UID BODY.PEEK[HEADER])"
                                                         : "(UID BODY.PEEK[])");
  if (!answers) return fail(std::move(answers).error());
  std::set<std::uint32_t> wanted(uids.begin(), uids.end());
  for (auto& answer : *answers) {
    auto& section = header_only ? answer.header : answer.body;
    if (!answer.uid || !section || !wanted.erase(*answer.uid)) continue;
    out.push_back(FetchedMail{*answer.uid, std::move(*section), header_only});
  }
  return out;
}

ImapResult<InboxRead> read_block(ImapSession& s, const std::optional<Cursor>& stored,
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
  std::vector<std::uint32_t> uids;
  for (std::uint32_t uid : *found) {
    // "n:*" always answers the highest UID, also when it is below n.
    if (!usable || uid > usable->last_uid) uids.push_back(uid);
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.size() > kMaxMessages) uids.resize(kMaxMessages);

  if (uids.empty()) {
    read.new_cursor = {read.uid_validity, usable ? usable->last_uid : fallback_last};
    return read;
  }
  read.new_cursor = {read.uid_validity, uids.back()};

  auto sizes = s.uid_fetch(uid_list(uids), "(UID RFC822.SIZE)");
  if (!sizes) return fail(std::move(sizes).error());
  std::set<std::uint32_t> large;
  for (const auto& answer : *sizes) {
    if (answer.uid && answer.size.value_or(0) > kLargeMessageBytes) large.insert(*answer.uid);
  }
  std::vector<std::uint32_t> small_uids, large_uids;
  for (std::uint32_t uid : uids) (large.count(uid) ? large_uids : small_uids).push_back(uid);

  auto whole = fetch_sections(s, small_uids, false);
  if (!whole) return fail(std::move(whole).error());
  auto headers = fetch_sections(s, large_uids, true);
  if (!headers) return fail(std::move(headers).error());
  read.messages = std::move(*whole);
  for (auto& m : *headers) read.messages.push_back(std::move(m));
  std::sort(read.messages.begin(), read.messages.end(),
            [](const FetchedMail& a, const FetchedMail& b) { return a.uid < b.uid; });
  return read;
}

}  // namespace

Result<InboxRead, mail::MailError> read_new_mail(ImapSession& session,
                                                 const std::optional<Cursor>& stored,
                                                 std::chrono::system_clock::time_point now) {
  return mail::imap::with_imap_timeout(
      session, kReadingStep, [&](ImapSession& s) { return read_block(s, stored, now); });
}

}  // namespace tamsolix::jobs::triage
