#include "jobs/builtin/inbox_triage/inbox_reading.h"

#include <algorithm>
#include <map>
#include <set>

#include "jobs/builtin/inbox_triage/texts.h"

namespace tamsolix::jobs::triage {

using mail::MailError;
using mail::imap::ImapError;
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

bool contains(const std::vector<std::uint32_t>& sorted, std::uint32_t uid) {
  return std::binary_search(sorted.begin(), sorted.end(), uid);
}

// Whole messages in groups of at most kFetchGroupBytes, and at most `limit`
// messages when a run ran out of time before, in UID order.
std::vector<std::vector<std::uint32_t>> fetch_groups(const std::vector<std::uint32_t>& uids,
                                                     const std::map<std::uint32_t, HeldMail>& sizes,
                                                     std::optional<std::size_t> limit) {
  std::vector<std::vector<std::uint32_t>> groups;
  std::uint64_t bytes = 0;
  for (std::uint32_t uid : uids) {
    auto found = sizes.find(uid);
    std::uint64_t size = found == sizes.end() ? 0 : found->second.size;
    bool full = !groups.empty() && !groups.back().empty() &&
                (bytes + size > kFetchGroupBytes || (limit && groups.back().size() >= *limit));
    if (groups.empty() || full) {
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
      else
        read.unreached.push_back(m);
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

class Reader {
 public:
  Reader(const SessionSource& open, const ReadRequest& request) : open_(open), request_(request) {}

  Result<InboxRead, MailError> run() {
    auto opened = open_();
    if (!opened) return fail(std::move(opened).error());
    session_ = std::move(*opened);
    deadline_ = net::Clock::now() + mail::imap::imap_limits().step;
    session_->set_deadline(deadline_);
    session_->clear_deadline_passed();
    auto outcome = read_block();
    // Logged out whether the block went well or not; the tidy has its own session.
    if (session_) mail::imap::logout_within_limit(*session_);
    return outcome;
  }

 private:
  enum class Go { kOn, kStop };

  MailError block_error(const ImapError& e) const {
    if (e.kind == ImapError::Kind::kTimedOut || session_->deadline_passed())
      return MailError::timed_out(kReadingStep);
    return mail::imap::mail_error_from_imap(e);
  }

  Result<InboxRead, MailError> read_block() {
    auto status = session_->examine("INBOX");
    if (!status) return fail(block_error(status.error()));
    read_.uid_validity = status->uid_validity.value_or(0);
    std::uint32_t fallback_last =
        status->uid_next && *status->uid_next > 0 ? *status->uid_next - 1 : 0;

    // A cursor of another UIDVALIDITY names other messages: start over from
    // the look-back; proposals already made are found by their stage keys.
    std::optional<Cursor> usable;
    if (request_.stored && request_.stored->uid_validity == read_.uid_validity)
      usable = request_.stored;
    auto found = session_->uid_search(search_criterion(usable, request_.now));
    if (!found) return fail(block_error(found.error()));
    for (std::uint32_t uid : *found) {
      // "n:*" always answers the highest UID, also when it is below n.
      if (!usable || uid > usable->last_uid) fresh_.push_back(uid);
    }
    std::sort(fresh_.begin(), fresh_.end());
    fresh_.erase(std::unique(fresh_.begin(), fresh_.end()), fresh_.end());

    uids_ = uids_to_fetch(fresh_, request_.held, read_);
    // The cursor moves to the last new message kept; held-back ones lie
    // behind it already.
    for (std::uint32_t uid : uids_) {
      if (contains(fresh_, uid)) kept_fresh_.push_back(uid);
    }
    base_last_ = usable ? usable->last_uid
                        : (kept_fresh_.empty() ? fallback_last : kept_fresh_.front() - 1);
    read_.new_cursor = {read_.uid_validity,
                        kept_fresh_.empty() ? (usable ? usable->last_uid : fallback_last)
                                            : kept_fresh_.back()};
    TRY_VOID(look_up_waiting());
    std::vector<std::uint32_t> all = uids_;
    all.insert(all.end(), drafts_.begin(), drafts_.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.empty()) return std::move(read_);

    auto sizes = session_->uid_fetch(uid_list(all), "(UID RFC822.SIZE INTERNALDATE)");
    if (!sizes) return fail(block_error(sizes.error()));
    for (auto& answer : *sizes) {
      if (!answer.uid) continue;
      HeldMail& arrival = read_.arrivals[*answer.uid];
      arrival.uid = *answer.uid;
      arrival.size = answer.size.value_or(0);
      arrival.date = answer.internal_date.value_or("");
    }
    std::vector<std::uint32_t> small_uids, large_uids;
    for (std::uint32_t uid : all) {
      // A UID the server no longer has (a held-back message deleted since) is
      // not asked for again.
      auto arrival = read_.arrivals.find(uid);
      if (arrival == read_.arrivals.end()) continue;
      (arrival->second.size > kLargeMessageBytes ? large_uids : small_uids).push_back(uid);
    }

    // Whole messages first, then the headers of large ones one at a time (a
    // header section has no size the server tells beforehand). After a run
    // that ran out of time all goes in UID order instead: a large message's
    // header left for last could otherwise stop the cursor short of it in
    // every run.
    std::vector<std::pair<std::vector<std::uint32_t>, bool>> steps;
    if (!request_.group_limit) {
      for (auto& group : fetch_groups(small_uids, read_.arrivals, std::nullopt))
        steps.emplace_back(std::move(group), false);
      for (std::uint32_t uid : large_uids) steps.push_back({{uid}, true});
    } else {
      std::vector<std::uint32_t> run_of_small;
      auto flush = [&] {
        for (auto& group : fetch_groups(run_of_small, read_.arrivals, request_.group_limit))
          steps.emplace_back(std::move(group), false);
        run_of_small.clear();
      };
      for (std::uint32_t uid : all) {
        if (contains(large_uids, uid)) {
          flush();
          steps.push_back({{uid}, true});
        } else if (contains(small_uids, uid)) {
          run_of_small.push_back(uid);
        }
      }
      flush();
    }
    for (const auto& [uids, header_only] : steps) {
      if (fetch(uids, header_only) == Go::kStop) break;
    }
    if (hard_) return fail(std::move(*hard_));
    return finish();
  }

  // The oldest waiting UIDs still in the INBOX and not answered by the owner.
  Result<void, MailError> look_up_waiting() {
    const auto& waiting = request_.waiting;
    if (!waiting || waiting->uid_validity != read_.uid_validity) return {};
    std::vector<std::uint32_t> first;
    for (std::uint32_t uid : waiting->uids) {
      if (first.size() < kWaitingFetchedPerRun)
        first.push_back(uid);
      else
        read_.still_waiting.push_back(uid);
    }
    if (first.empty()) return {};
    auto open = session_->uid_search("UID " + uid_list(first) + " NOT ANSWERED");
    if (!open) return fail(block_error(open.error()));
    for (std::uint32_t uid : first) {
      if (std::find(open->begin(), open->end(), uid) != open->end() && !contains(uids_, uid))
        drafts_.push_back(uid);
    }
    return {};
  }

  void arrived(InboxMessage message) {
    arrived_.insert(message.uid);
    ++arrived_here_;
    if (std::binary_search(drafts_.begin(), drafts_.end(), message.uid))
      read_.to_draft.push_back(std::move(message));
    else
      read_.messages.push_back(std::move(message));
  }

  // Fetches `uids` with their section and reads each message as it comes,
  // with the block's clock stopped: the limit is for the server. A server
  // may send FETCH answers of its own (flag changes of other messages) in
  // between, which are passed over.
  ImapResult<void> stream(const std::vector<std::uint32_t>& uids, bool header_only) {
    std::set<std::uint32_t> wanted(uids.begin(), uids.end());
    return session_->uid_fetch_each(
        uid_list(uids), header_only ? "(UID BODY.PEEK[HEADER])" : "(UID BODY.PEEK[])",
        [&](mail::imap::FetchedMessage& answer) {
          auto& section = header_only ? answer.header : answer.body;
          if (!answer.uid || !section || !wanted.erase(*answer.uid)) return;
          auto start = net::Clock::now();
          InboxMessage message = read_inbox_message(*answer.uid, *section, header_only);
          section.reset();
          arrived(std::move(message));
          deadline_ += net::Clock::now() - start;
          session_->set_deadline(deadline_);
        });
  }

  Go each(const std::vector<std::uint32_t>& uids, bool header_only) {
    for (std::uint32_t uid : uids) {
      if (!arrived_.count(uid) && fetch({uid}, header_only) == Go::kStop) return Go::kStop;
    }
    return Go::kOn;
  }

  // A group the server refused to FETCH, or lost the link in, is fetched one
  // message at a time, so that only a message at fault stays unread.
  Go fetch(const std::vector<std::uint32_t>& uids, bool header_only) {
    bool fresh_link = arrived_here_ == 0;
    auto done = stream(uids, header_only);
    if (done) return Go::kOn;
    ImapError e = std::move(done).error();
    if (e.kind == ImapError::Kind::kTimedOut || session_->deadline_passed()) {
      stop_ = MailError::timed_out(kReadingStep);
      timed_out_group_ = uids.size();
      return Go::kStop;
    }
    if (e.kind == ImapError::Kind::kNo || e.kind == ImapError::Kind::kBad) {
      refusal_ = std::move(e);
      if (uids.size() > 1) return each(uids, header_only);
      hold(uids.front());
      return Go::kOn;
    }
    bool lost = e.kind == ImapError::Kind::kClosed ||
                (e.kind == ImapError::Kind::kIo && e.text != "stopped");
    if (!lost) {
      hard_ = mail::imap::mail_error_from_imap(e);
      return Go::kStop;
    }
    lost_ = mail::imap::mail_error_from_imap(e);
    // A lone message that loses a link over which nothing else came yet is
    // a suspect; one that loses a link already used is tried once more.
    bool suspect = uids.size() == 1 && fresh_link;
    if (suspect) suspects_.push_back(uids.front());
    if (!reconnect()) return Go::kStop;
    if (suspect) return Go::kOn;
    return each(uids, header_only);
  }

  bool reconnect() {
    if (reconnects_left_ == 0) {
      stop_ = lost_;
      return false;
    }
    --reconnects_left_;
    session_.reset();  // the link is gone: no LOGOUT on it
    auto start = net::Clock::now();
    auto opened = open_();
    deadline_ += net::Clock::now() - start;
    if (!opened) {
      stop_ = std::move(opened).error();
      return false;
    }
    session_ = std::move(*opened);
    session_->set_deadline(deadline_);
    session_->clear_deadline_passed();
    arrived_here_ = 0;
    auto status = session_->examine("INBOX");
    if (!status) {
      stop_ = block_error(status.error());
      return false;
    }
    // Renumbered meanwhile: the UIDs in hand may name other messages now.
    if (status->uid_validity.value_or(0) != read_.uid_validity) {
      stop_ = lost_;
      return false;
    }
    return true;
  }

  void hold(std::uint32_t uid) {
    // A message waiting for its draft is read no more: it was shown already.
    if (std::binary_search(drafts_.begin(), drafts_.end(), uid)) return;
    HeldMail unread = read_.arrivals[uid];
    unread.cause = HoldCause::kUnreadable;
    read_.unreadable.push_back(std::move(unread));
  }

  bool held(std::uint32_t uid) const {
    return std::any_of(read_.unreadable.begin(), read_.unreadable.end(),
                       [&](const HeldMail& m) { return m.uid == uid; });
  }

  Result<InboxRead, MailError> finish() {
    // A link lost only by lone messages while nothing came at all is the
    // link's fault, or the server's: count nothing.
    if (arrived_.empty()) {
      if (stop_) return fail(std::move(*stop_));
      if (!suspects_.empty()) return fail(std::move(*lost_));
      // A server that gives none of several messages refuses for its own reasons.
      if (read_.unreadable.size() > 1 && refusal_)
        return fail(mail::imap::mail_error_from_imap(*refusal_));
    }
    for (std::uint32_t uid : suspects_) hold(uid);
    if (stop_) cut_short();
    if (stop_ && timed_out_group_)
      read_.next_group_limit = std::max<std::size_t>(1, timed_out_group_ / 2);
    else if (stop_)
      read_.next_group_limit = request_.group_limit;
    else if (request_.group_limit && *request_.group_limit * 2 < kMaxMessages)
      read_.next_group_limit = *request_.group_limit * 2;  // in time: the groups grow back
    auto by_uid = [](const auto& a, const auto& b) { return a.uid < b.uid; };
    std::sort(read_.messages.begin(), read_.messages.end(), by_uid);
    std::sort(read_.to_draft.begin(), read_.to_draft.end(), by_uid);
    return std::move(read_);
  }

  // Reading stopped early: keep the unbroken run of new UIDs read from the
  // oldest on; new mail read beyond a gap is read again by the next run, and
  // held-back mail not reached keeps its count.
  void cut_short() {
    read_.cut_short = stop_;
    auto done = [&](std::uint32_t uid) {
      return arrived_.count(uid) || held(uid) || !read_.arrivals.count(uid);
    };
    std::optional<std::uint32_t> last;
    for (std::uint32_t uid : kept_fresh_) {
      if (!done(uid)) break;
      last = uid;
    }
    auto beyond = [&](std::uint32_t uid) {
      return contains(kept_fresh_, uid) && (!last || uid > *last);
    };
    std::erase_if(read_.messages, [&](const InboxMessage& m) { return beyond(m.uid); });
    std::erase_if(read_.unreadable, [&](const HeldMail& m) { return beyond(m.uid); });
    if (request_.held) {
      for (const auto& m : request_.held->mails) {
        if (contains(uids_, m.uid) && !contains(kept_fresh_, m.uid) && !done(m.uid))
          read_.unreached.push_back(m);
      }
    }
    for (std::uint32_t uid : drafts_) {
      if (!arrived_.count(uid)) read_.still_waiting.push_back(uid);
    }
    std::sort(read_.still_waiting.begin(), read_.still_waiting.end());
    if (!kept_fresh_.empty()) {
      read_.new_cursor = {read_.uid_validity, last.value_or(base_last_)};
      read_.more_waiting = read_.more_waiting || !last || *last != kept_fresh_.back();
    }
  }

  const SessionSource& open_;
  const ReadRequest& request_;
  std::unique_ptr<ImapSession> session_;
  net::Deadline deadline_{};
  int reconnects_left_ = kMaxReconnects;
  std::size_t arrived_here_ = 0;  // messages that came over the current link
  InboxRead read_;
  std::vector<std::uint32_t> fresh_;       // new UIDs on the server, ascending
  std::vector<std::uint32_t> uids_;        // held and new UIDs to read, ascending
  std::vector<std::uint32_t> kept_fresh_;  // the new ones among them
  std::vector<std::uint32_t> drafts_;      // waiting UIDs to read, ascending
  std::uint32_t base_last_ = 0;            // where the cursor stays when no new mail is read
  std::set<std::uint32_t> arrived_;
  std::vector<std::uint32_t> suspects_;
  std::optional<ImapError> refusal_;
  std::optional<MailError> lost_;
  std::optional<MailError> stop_;  // why reading stopped early
  std::optional<MailError> hard_;  // a failure that fails the block
  std::size_t timed_out_group_ = 0;
};

}  // namespace

Result<InboxRead, MailError> read_new_mail(const SessionSource& open, const ReadRequest& request) {
  return Reader(open, request).run();
}

}  // namespace tamsolix::jobs::triage
