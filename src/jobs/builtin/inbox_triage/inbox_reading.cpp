#include "jobs/builtin/inbox_triage/inbox_reading.h"

#include <algorithm>
#include <map>
#include <set>

#include "jobs/builtin/inbox_triage/text_part.h"
#include "jobs/builtin/inbox_triage/texts.h"
#include "jobs/builtin/inbox_triage/visible_text.h"
#include "util/text.h"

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

// The UIDs to fetch: the new ones first, at most 60, then the held-back ones
// to try again in the places left. However much is held, new mail is read.
std::vector<std::uint32_t> uids_to_fetch(const std::vector<std::uint32_t>& fresh,
                                         const std::optional<HeldBack>& held, InboxRead& read) {
  std::vector<std::uint32_t> uids(fresh.begin(),
                                  fresh.begin() + std::min(fresh.size(), kMaxMessages));
  if (held && held->uid_validity == read.uid_validity) {
    for (const auto& m : held->mails) {
      if (m.to_skip())
        read.skipped.push_back(m);
      else if (uids.size() < kMaxMessages && !std::binary_search(fresh.begin(), fresh.end(), m.uid))
        uids.push_back(m.uid);
      else
        read.unreached.push_back(m);
    }
  }
  std::sort(uids.begin(), uids.end());
  read.more_waiting = uids.size() == kMaxMessages;
  return uids;
}

// How a message is fetched: whole, by its header alone (above 5 MiB), or in
// part (its header and the start of its text part: Reader::read_in_part)
// after it was too slow whole.
enum class Read { kWhole, kHeader, kPart };

std::string fetch_items(Read how) {
  switch (how) {
    case Read::kHeader:
      return "(UID BODY.PEEK[HEADER])";
    case Read::kWhole:
    case Read::kPart:
      break;
  }
  return "(UID BODY.PEEK[])";
}

// The bytes to read of an answer, when it holds what `how` asked for.
std::optional<std::string> section_of(mail::imap::FetchedMessage& answer, Read how) {
  switch (how) {
    case Read::kHeader:
      return std::move(answer.header);
    case Read::kWhole:
    case Read::kPart:
      break;
  }
  return std::move(answer.body);
}

// A failure after which the link cannot carry the next command: it is gone,
// or sent an answer we cannot follow to its end.
bool link_lost(const ImapError& e) {
  return e.kind == ImapError::Kind::kClosed || e.kind == ImapError::Kind::kParse ||
         (e.kind == ImapError::Kind::kIo && e.text != "stopped");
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
    // Signed in, the server's name and the owner's connection were fine: a
    // link that broke since is not a server that cannot be reached.
    if (!outcome) return fail(signed_in(std::move(outcome).error(), kLinkBroke));
    if (outcome->cut_short) outcome->cut_short = signed_in(*outcome->cut_short, kLinkBrokeCut);
    return outcome;
  }

 private:
  enum class Go { kOn, kStop };
  struct SetAside {
    std::uint32_t uid;
    HoldCause cause;
  };

  // A failure told as a broken link (in `pattern`) when it would say the
  // server cannot be reached: mail came over the links this block made.
  static MailError signed_in(MailError e, std::string_view pattern) {
    if (e.kind != MailError::Kind::kUnreachable) return e;
    return MailError::other(util::format_text(pattern, {e.text}));
  }

  bool timed_out(const ImapError& e) const {
    return e.kind == ImapError::Kind::kTimedOut || session_->deadline_passed();
  }

  MailError block_error(const ImapError& e) const {
    if (timed_out(e)) return MailError::timed_out(kReadingStep);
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
    for (std::uint32_t uid : uids_)
      (contains(fresh_, uid) ? kept_fresh_ : held_try_).push_back(uid);
    base_last_ =
        usable ? usable->last_uid : (kept_fresh_.empty() ? fallback_last : kept_fresh_.front() - 1);
    read_.new_cursor = {read_.uid_validity, kept_fresh_.empty()
                                                ? (usable ? usable->last_uid : fallback_last)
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

    // New mail first, then what is held back, then the mail waiting for its
    // draft: nothing read before can keep new mail from being read, and a
    // draft the link cannot carry cannot keep held mail from its turn.
    in_new_ = true;
    for (const auto& [uids, how] : steps(kept_fresh_)) {
      if (fetch(uids, how) == Go::kStop) break;
    }
    in_new_ = false;
    new_stopped_ = stop_.has_value();
    if (!stop_ && !hard_) read_held();
    if (!hard_) read_waiting();
    if (hard_) return fail(std::move(*hard_));
    return finish();
  }

  // The FETCH steps for `uids`: whole messages first, then the headers of
  // large ones one at a time (a header section has no size the server tells
  // beforehand). After a run that ran out of time all goes in UID order
  // instead: a large message's header left for last could otherwise stop the
  // cursor short of it in every run. A UID the server no longer has is not
  // asked for.
  std::vector<std::pair<std::vector<std::uint32_t>, Read>> steps(
      const std::vector<std::uint32_t>& uids) const {
    std::vector<std::pair<std::vector<std::uint32_t>, Read>> out;
    std::vector<std::uint32_t> small;
    auto flush = [&](std::optional<std::size_t> limit) {
      for (auto& group : fetch_groups(small, read_.arrivals, limit))
        out.emplace_back(std::move(group), Read::kWhole);
      small.clear();
    };
    std::vector<std::uint32_t> large;
    for (std::uint32_t uid : uids) {
      auto arrival = read_.arrivals.find(uid);
      if (arrival == read_.arrivals.end()) continue;
      if (arrival->second.size <= kLargeMessageBytes) {
        small.push_back(uid);
      } else if (request_.group_limit) {
        flush(request_.group_limit);
        out.push_back({{uid}, Read::kHeader});
      } else {
        large.push_back(uid);
      }
    }
    flush(request_.group_limit);
    for (std::uint32_t uid : large) out.push_back({{uid}, Read::kHeader});
    return out;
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

  // Fetches `uids` and reads each message as it comes, with the block's
  // clock stopped: the limit is for the server. A server may send FETCH
  // answers of its own (flag changes of other messages) in between, which
  // are passed over.
  ImapResult<void> stream(const std::vector<std::uint32_t>& uids, Read how) {
    std::set<std::uint32_t> wanted(uids.begin(), uids.end());
    return session_->uid_fetch_each(
        uid_list(uids), fetch_items(how), [&](mail::imap::FetchedMessage& answer) {
          std::optional<std::string> bytes = section_of(answer, how);
          if (!answer.uid || !bytes || !wanted.erase(*answer.uid)) return;
          auto start = net::Clock::now();
          InboxMessage message = read_inbox_message(*answer.uid, *bytes, how == Read::kHeader);
          bytes.reset();
          arrived(std::move(message));
          deadline_ += net::Clock::now() - start;
          session_->set_deadline(deadline_);
        });
  }

  Go each(const std::vector<std::uint32_t>& uids, Read how) {
    for (std::uint32_t uid : uids) {
      if (!arrived_.count(uid) && fetch({uid}, how) == Go::kStop) return Go::kStop;
    }
    return Go::kOn;
  }

  // A group the server refused to FETCH, or lost the link in, is fetched one
  // message at a time, so that only a message at fault stays unread.
  Go fetch(const std::vector<std::uint32_t>& uids, Read how) {
    bool fresh_link = arrived_here_ == 0;
    auto done = stream(uids, how);
    if (done) {
      // A server may end a FETCH well and leave a message out.
      bool all_came = std::all_of(uids.begin(), uids.end(),
                                  [&](std::uint32_t uid) { return arrived_.count(uid); });
      if (all_came) return Go::kOn;
      if (uids.size() > 1) return each(uids, how);
      set_aside(uids.front(), HoldCause::kUnreadable);
      return Go::kOn;
    }
    ImapError e = std::move(done).error();
    if (timed_out(e)) {
      stop_ = MailError::timed_out(kReadingStep);
      timed_out_group_ = uids.size();
      auto first = std::find_if(uids.begin(), uids.end(),
                                [&](std::uint32_t uid) { return !arrived_.count(uid); });
      if (in_new_ && first != uids.end()) in_flight_ = *first;
      return Go::kStop;
    }
    if (e.kind == ImapError::Kind::kNo || e.kind == ImapError::Kind::kBad) {
      refusal_ = std::move(e);
      if (uids.size() > 1) return each(uids, how);
      ++refused_alone_;
      set_aside(uids.front(), HoldCause::kUnreadable);
      return Go::kOn;
    }
    if (!link_lost(e)) {
      hard_ = mail::imap::mail_error_from_imap(e);
      return Go::kStop;
    }
    lost_ = mail::imap::mail_error_from_imap(e);
    // A lone message that loses a link over which nothing else came yet is
    // set aside; one that loses a link already used is tried once more.
    bool suspect = uids.size() == 1 && fresh_link;
    if (suspect) set_aside(uids.front(), HoldCause::kUnreadable);
    if (!reconnect()) return Go::kStop;
    if (suspect) return Go::kOn;
    return each(uids, how);
  }

  bool reconnect() {
    if (reconnects_left_ == 0) {
      stop_ = lost_;
      return false;
    }
    --reconnects_left_;
    if (auto why = relink()) {
      stop_ = std::move(why);
      return false;
    }
    return true;
  }

  // A new link in place of a lost one, on the INBOX as it was numbered;
  // what went wrong when there is none.
  std::optional<MailError> relink() {
    session_.reset();  // the link is gone: no LOGOUT on it
    auto start = net::Clock::now();
    auto opened = open_();
    deadline_ += net::Clock::now() - start;
    if (!opened) return std::move(opened).error();
    session_ = std::move(*opened);
    session_->set_deadline(deadline_);
    session_->clear_deadline_passed();
    arrived_here_ = 0;
    auto status = session_->examine("INBOX");
    if (!status) return block_error(status.error());
    // Renumbered meanwhile: the UIDs in hand may name other messages now.
    if (status->uid_validity.value_or(0) != read_.uid_validity) return lost_;
    return std::nullopt;
  }

  // Held-back mail, after all else: first named by its header where the
  // server gives it (with the messages set aside in this run), then each
  // message once, alone. A lost link is replaced for the next message, at
  // most kMaxReconnects times; what was not tried keeps its count.
  void read_held() {
    std::vector<std::uint32_t> tries;
    for (std::uint32_t uid : held_try_) {
      if (read_.arrivals.count(uid)) tries.push_back(uid);
    }
    std::vector<std::uint32_t> unnamed;
    for (const auto& m : set_aside_) unnamed.push_back(m.uid);
    for (std::uint32_t uid : tries) {
      HeldMail& arrival = read_.arrivals[uid];
      if (const HeldMail* before = held_before(uid)) {
        arrival.sender = before->sender;
        arrival.subject = before->subject;
      }
      if (arrival.sender.empty() && arrival.subject.empty()) unnamed.push_back(uid);
    }
    if (unnamed.empty() && tries.empty()) return;
    std::sort(unnamed.begin(), unnamed.end());
    if (!unnamed.empty() && name_by_header(unnamed) == Go::kStop) return;

    int links_left = kMaxReconnects;
    for (std::uint32_t uid : tries) {
      if (!relinked(links_left)) return;
      tried_.insert(uid);
      const HeldMail* before = held_before(uid);
      Read how = read_.arrivals[uid].size > kLargeMessageBytes ? Read::kHeader
                 : before && before->cause == HoldCause::kSlow ? Read::kPart
                                                               : Read::kWhole;
      ImapResult<void> done;
      if (how == Read::kPart) {
        std::optional<InboxMessage> message;
        done = read_in_part(uid, message);
        // Its header came: it is read, with its text or word that it has none.
        if (message) arrived(std::move(*message));
      } else {
        done = stream({uid}, how);
      }
      bool came = arrived_.count(uid) > 0;
      if (done) {
        if (!came) set_aside(uid, HoldCause::kUnreadable);
        continue;
      }
      ImapError e = std::move(done).error();
      if (timed_out(e)) {
        if (!came) set_aside(uid, HoldCause::kSlow);
        return;
      }
      if (!came) set_aside(uid, HoldCause::kUnreadable);
      if (e.kind == ImapError::Kind::kNo || e.kind == ImapError::Kind::kBad) continue;
      if (!link_lost(e)) {
        hard_ = mail::imap::mail_error_from_imap(e);
        return;
      }
      lost_ = mail::imap::mail_error_from_imap(e);
      link_ok_ = false;
    }
  }

  // A lone message after a lost link: a new link from `allowance`; false
  // when none can be had.
  bool relinked(int& allowance) {
    if (link_ok_) return true;
    if (allowance == 0) return false;
    --allowance;
    if (relink()) return false;
    link_ok_ = true;
    return true;
  }

  // The mail waiting for its draft, each message alone and read the way it
  // was read when it was sorted: in part when the link was too slow for it
  // whole, so that its draft comes on the same link. The smallest reads go
  // first: a large message read whole that a slow link cannot carry in time
  // must not keep the small ones behind it from their drafts, nor let newer
  // mail take their places. What the link does not carry (its time ran out,
  // or it was lost and not replaced) waits for the link; a message the
  // server no longer gives leaves the note, as one the owner moved away does.
  void read_waiting() {
    auto bytes = [&](std::uint32_t uid) {
      auto arrival = read_.arrivals.find(uid);
      std::uint64_t size = arrival == read_.arrivals.end() ? 0 : arrival->second.size;
      return request_.waiting->read_in_part(uid) ? std::min<std::uint64_t>(size, kPartTextBytes)
                                                 : size;
    };
    std::vector<std::uint32_t> order = drafts_;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return bytes(a) < bytes(b); });
    int links_left = kMaxReconnects;
    bool link_gone = stop_.has_value();  // reading new mail already stopped
    for (std::uint32_t uid : order) {
      if (link_gone || !relinked(links_left)) {
        link_gone = true;
        read_.waiting_for_link.push_back(uid);
        continue;
      }
      ImapResult<void> done;
      if (request_.waiting->read_in_part(uid)) {
        std::optional<InboxMessage> message;
        done = read_in_part(uid, message);
        // Without all it had when it was sorted, its draft waits.
        if (done && message) arrived(std::move(*message));
      } else {
        done = stream({uid}, Read::kWhole);
      }
      if (done) continue;
      bool came = arrived_.count(uid) > 0;
      ImapError e = std::move(done).error();
      if (timed_out(e)) {
        link_gone = true;
        if (!came) read_.waiting_for_link.push_back(uid);
        continue;
      }
      if (e.kind == ImapError::Kind::kNo || e.kind == ImapError::Kind::kBad) continue;
      if (!link_lost(e)) {
        hard_ = mail::imap::mail_error_from_imap(e);
        return;
      }
      if (!came) read_.waiting_for_link.push_back(uid);
      lost_ = mail::imap::mail_error_from_imap(e);
      link_ok_ = false;
    }
  }

  // A message too slow for the link whole: its header and structure, then
  // the start of its text part alone, wherever that part lies, and the next
  // text part while one is blank as written (an empty plain alternative
  // beside the HTML). `message` is what was read, none without the header.
  // It says why its text was not read when the text did not come, when a
  // part read up to the limit shows no words yet (a style sheet, an inline
  // image or a quote first: it was cut before its text), and when the text
  // it takes shows the AI no words, as the whole read would say it
  // (read_inbox_message with what the other parts hold).
  ImapResult<void> read_in_part(std::uint32_t uid, std::optional<InboxMessage>& message) {
    std::optional<std::string> header;
    std::optional<mail::imap::Value> structure;
    TRY_VOID(session_->uid_fetch_each(std::to_string(uid), "(UID BODYSTRUCTURE BODY.PEEK[HEADER])",
                                      [&](mail::imap::FetchedMessage& answer) {
                                        if (answer.uid != uid || !answer.header) return;
                                        header = std::move(answer.header);
                                        structure = std::move(answer.structure);
                                      }));
    if (!header) return {};
    std::vector<TextPart> parts;
    std::vector<PartContent> beside;
    if (structure) {
      parts = text_parts_of(*structure);
      beside = part_contents_of(*structure);
    }
    std::optional<std::string_view> not_read;
    std::optional<InboxMessage> text;
    ImapResult<void> done;
    for (std::size_t i = 0; i < parts.size() && i < kTextPartsTried; ++i) {
      const TextPart& part = parts[i];
      std::optional<std::string> bytes;
      done = session_->uid_fetch_each(
          std::to_string(uid),
          "(UID BODY.PEEK[" + part.section + "]<0." + std::to_string(kPartTextBytes) + ">)",
          [&](mail::imap::FetchedMessage& answer) {
            if (answer.uid == uid && answer.section_start) bytes = std::move(answer.section_start);
          });
      if (!done || !bytes) {
        not_read = kSlowTextReason;
        break;
      }
      bool cut = part.size ? bytes->size() < part.size : bytes->size() >= kPartTextBytes;
      // Judged as the whole read judges the text it takes, with what the
      // message's other parts hold.
      text = read_inbox_message(uid, part_as_message(*header, part, *bytes), false, beside);
      if (!text->text_not_read && !shows_nothing(text->text)) break;  // its words
      // What came may be only the start of a quote, a style sheet or an
      // inline image: the words may follow.
      if (cut) {
        not_read = kCutBeforeTextReason;
        break;
      }
      if (!text->head.empty()) break;  // its text, though the AI gets no words of it
    }
    if (!structure) not_read = kSlowTextReason;
    if (!text && !not_read && structure) not_read = no_text_reason(BlankText::kBlank, beside);
    InboxMessage m = text ? std::move(*text) : read_inbox_message(uid, *header, true);
    if (not_read) {
      m.text_not_read = std::string(*not_read);
      m.text = util::format_text(kTextNotReadText, {*not_read});
    } else if (!text) {
      m.text_not_read.reset();  // no text part and nothing else: empty as written
      m.text.clear();
    }
    if (structure) {
      m.attachments = attachment_names_of(*structure);
      m.report = is_report_of(*structure);
    }
    m.read_in_part = true;
    message = std::move(m);
    return done;
  }

  // Fills in the sender and subject of `uids` from their header sections.
  // The names are a courtesy: a failure costs only them, and at most the link.
  Go name_by_header(const std::vector<std::uint32_t>& uids) {
    auto done = session_->uid_fetch_each(
        uid_list(uids), fetch_items(Read::kHeader), [&](mail::imap::FetchedMessage& answer) {
          if (!answer.uid || !answer.header) return;
          auto arrival = read_.arrivals.find(*answer.uid);
          if (arrival == read_.arrivals.end()) return;
          InboxMessage m = read_inbox_message(*answer.uid, *answer.header, true);
          if (!m.from && !m.from_name && m.subject.empty()) return;
          arrival->second.sender = m.from_name ? *m.from_name : m.from.value_or("");
          arrival->second.subject = m.subject;
        });
    if (done) return Go::kOn;
    ImapError e = std::move(done).error();
    if (timed_out(e)) return Go::kStop;
    if (link_lost(e)) {
      lost_ = mail::imap::mail_error_from_imap(e);
      link_ok_ = false;
    }
    return Go::kOn;
  }

  const HeldMail* held_before(std::uint32_t uid) const {
    if (!request_.held) return nullptr;
    for (const auto& m : request_.held->mails) {
      if (m.uid == uid) return &m;
    }
    return nullptr;
  }

  void set_aside(std::uint32_t uid, HoldCause cause) { set_aside_.push_back({uid, cause}); }

  bool is_set_aside(std::uint32_t uid) const {
    return std::any_of(set_aside_.begin(), set_aside_.end(),
                       [&](const SetAside& m) { return m.uid == uid; });
  }

  Result<InboxRead, MailError> finish() {
    const bool others_came = !arrived_.empty();
    if (!others_came) {
      // Nothing came within the block: the message on its way is too slow
      // for this link whole, and is read in part the next time.
      if (stop_ && stop_->kind == MailError::Kind::kTimedOut && in_flight_)
        set_aside(*in_flight_, HoldCause::kSlow);
      // Reading new mail stopped with nothing to show for it: the link's fault.
      else if (new_stopped_ && set_aside_.empty())
        return fail(std::move(*stop_));
      // A server that gives none of several messages refuses for its own reasons.
      if (refused_alone_ > 1 && refusal_) return fail(mail::imap::mail_error_from_imap(*refusal_));
    }
    if (stop_) cut_short();
    for (std::uint32_t uid : kept_fresh_) {
      if (uid <= read_.new_cursor.last_uid) read_.fresh.push_back(uid);
      if (read_.arrivals.count(uid)) ++read_.new_count;
    }
    for (const auto& m : set_aside_) {
      HeldMail held = read_.arrivals[m.uid];
      held.uid = m.uid;
      held.cause = m.cause;
      (others_came ? read_.unreadable : read_.uncounted).push_back(std::move(held));
    }
    // Held-back mail not tried keeps the count it had.
    if (request_.held) {
      for (const auto& m : request_.held->mails) {
        if (contains(held_try_, m.uid) && read_.arrivals.count(m.uid) && !tried_.count(m.uid))
          read_.unreached.push_back(m);
      }
    }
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

  // Reading stopped early: keep the unbroken run of new UIDs read (or set
  // aside) from the oldest on; new mail read beyond a gap is read again by
  // the next run.
  void cut_short() {
    read_.cut_short = stop_;
    auto done = [&](std::uint32_t uid) {
      return arrived_.count(uid) || is_set_aside(uid) || !read_.arrivals.count(uid);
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
    std::erase_if(set_aside_, [&](const SetAside& m) { return beyond(m.uid); });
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
  bool link_ok_ = true;
  bool in_new_ = false;           // reading new mail now
  bool new_stopped_ = false;      // reading new mail stopped early
  std::size_t arrived_here_ = 0;  // messages that came over the current link
  InboxRead read_;
  std::vector<std::uint32_t> fresh_;       // new UIDs on the server, ascending
  std::vector<std::uint32_t> uids_;        // held and new UIDs to read, ascending
  std::vector<std::uint32_t> kept_fresh_;  // the new ones among them
  std::vector<std::uint32_t> held_try_;    // the held-back ones among them
  std::vector<std::uint32_t> drafts_;      // waiting UIDs to read, ascending
  std::uint32_t base_last_ = 0;            // where the cursor stays when no new mail is read
  std::set<std::uint32_t> arrived_;
  std::set<std::uint32_t> tried_;  // held-back UIDs tried in this run
  std::vector<SetAside> set_aside_;
  std::optional<std::uint32_t> in_flight_;  // the new message on its way when time ran out
  std::optional<ImapError> refusal_;
  std::size_t refused_alone_ = 0;  // lone FETCHes of new mail the server refused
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
