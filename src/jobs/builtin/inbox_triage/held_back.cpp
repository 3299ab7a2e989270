#include "jobs/builtin/inbox_triage/held_back.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "jobs/builtin/inbox_triage/prompts.h"
#include "jobs/builtin/inbox_triage/texts.h"
#include "util/json_read.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {

namespace {

constexpr const char* kKey = "heldBack";
// What runs before this rule stored; it named messages still after the
// cursor, which a run reads anyway.
constexpr const char* kEarlierKey = "unreadable";

std::optional<std::string> string_at(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

constexpr std::pair<HoldCause, const char*> kCauseWords[] = {
    {HoldCause::kUnreadable, "unreadable"},
    {HoldCause::kRefused, "refused"},
    {HoldCause::kSlow, "slow"},
};

std::optional<HoldCause> cause_of(std::string_view word) {
  for (const auto& [cause, w] : kCauseWords) {
    if (word == w) return cause;
  }
  return std::nullopt;
}

const char* cause_word(HoldCause cause) {
  for (const auto& [c, w] : kCauseWords) {
    if (c == cause) return w;
  }
  return "unreadable";
}

std::optional<HeldMail> read_mail(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto uid = value.find("uid");
  auto runs = value.find("heldRuns");
  auto size = value.find("size");
  auto cause = string_at(value, "cause");
  auto sender = string_at(value, "sender");
  auto subject = string_at(value, "subject");
  auto date = string_at(value, "date");
  if (uid == value.end() || runs == value.end() || size == value.end() || !cause || !sender ||
      !subject || !date || !runs->is_number_integer() || !size->is_number_unsigned())
    return std::nullopt;
  auto number = util::read_u32(*uid);
  auto kind = cause_of(*cause);
  if (!number || runs->get<int>() < 0 || !kind) return std::nullopt;
  // Notes written before quiet runs were counted have none.
  int quiet = 0;
  if (auto q = value.find("quietRuns"); q != value.end()) {
    if (!q->is_number_integer() || q->get<int>() < 0) return std::nullopt;
    quiet = q->get<int>();
  }
  return HeldMail{*number,
                  *kind,
                  runs->get<int>(),
                  std::move(*sender),
                  std::move(*subject),
                  std::move(*date),
                  size->get<std::uint64_t>(),
                  quiet};
}

Json write_mail(const HeldMail& m) {
  return Json{{"uid", m.uid},       {"cause", cause_word(m.cause)}, {"heldRuns", m.held_runs},
              {"sender", m.sender}, {"subject", m.subject},         {"date", m.date},
              {"size", m.size},     {"quietRuns", m.quiet_runs}};
}

// "812 bytes", "12 KB", "3.4 MB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes < 1024 * 1024) return std::to_string((bytes + 1023) / 1024) + " KB";
  return util::format_fixed(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MB";
}

}  // namespace

std::optional<MailboxNote> read_mailbox_note(const Json& state, const char* key,
                                             std::int64_t mailbox, const char* list) {
  if (!state.is_object()) return std::nullopt;
  auto note = state.find(key);
  if (note == state.end() || !note->is_object()) return std::nullopt;
  auto box = note->find("mailbox");
  auto validity = note->find("uidValidity");
  auto items = note->find(list);
  if (box == note->end() || validity == note->end() || items == note->end() ||
      !box->is_number_integer() || !items->is_array())
    return std::nullopt;
  if (box->get<std::int64_t>() != mailbox) return std::nullopt;
  auto v = util::read_u32(*validity);
  if (!v) return std::nullopt;
  return MailboxNote{*v, &*items};
}

std::optional<HeldBack> read_held_back(const Json& state, std::int64_t mailbox) {
  auto note = read_mailbox_note(state, kKey, mailbox, "mails");
  if (!note) return std::nullopt;
  HeldBack out{mailbox, note->uid_validity, {}};
  for (const auto& m : *note->list) {
    auto mail = read_mail(m);
    if (!mail) return std::nullopt;
    out.mails.push_back(std::move(*mail));
  }
  if (out.mails.empty()) return std::nullopt;
  return out;
}

void write_held_back(Json& state, const HeldBack& note) {
  if (!state.is_object()) return;
  state.erase(kEarlierKey);
  if (note.mails.empty()) {
    state.erase(kKey);
    return;
  }
  Json mails = Json::array();
  for (const auto& m : note.mails) mails.push_back(write_mail(m));
  state[kKey] = Json{
      {"mailbox", note.mailbox}, {"uidValidity", note.uid_validity}, {"mails", std::move(mails)}};
}

HeldBack after_run(const std::optional<HeldBack>& before, std::int64_t mailbox,
                   std::uint32_t uid_validity, std::vector<HeldMail> held,
                   const std::vector<HeldMail>& unreached, std::vector<HeldMail> uncounted) {
  bool same_inbox = before && before->mailbox == mailbox && before->uid_validity == uid_validity;
  auto earlier = [&](std::uint32_t uid) -> const HeldMail* {
    if (same_inbox) {
      for (const auto& b : before->mails) {
        if (b.uid == uid) return &b;
      }
    }
    return nullptr;
  };
  for (auto& m : held) {
    const HeldMail* b = earlier(m.uid);
    m.held_runs = (b ? b->held_runs : 0) + 1;
    m.quiet_runs = b ? b->quiet_runs : 0;
  }
  for (auto& m : uncounted) {
    const HeldMail* b = earlier(m.uid);
    m.held_runs = b ? b->held_runs : 0;
    m.quiet_runs = (b ? b->quiet_runs : 0) + 1;
  }
  held.insert(held.end(), std::make_move_iterator(uncounted.begin()),
              std::make_move_iterator(uncounted.end()));
  for (auto& m : held) {
    m.sender = util::truncate_chars(m.sender, kHeaderTextChars);
    m.subject = util::truncate_chars(m.subject, kHeaderTextChars);
  }
  if (same_inbox) held.insert(held.end(), unreached.begin(), unreached.end());
  std::sort(held.begin(), held.end(),
            [](const HeldMail& a, const HeldMail& b) { return a.uid < b.uid; });
  return {mailbox, uid_validity, std::move(held)};
}

std::string held_mail_name(const HeldMail& mail) {
  if (mail.sender.empty() && mail.subject.empty()) {
    std::string name = util::format_text(kUnnamedMessage, {size_text(mail.size)});
    if (!mail.date.empty()) name += util::format_text(kReceivedPart, {mail.date});
    return name;
  }
  std::string subject(util::trim_unicode_space(mail.subject));
  if (subject.empty()) subject = kNoSubject;
  std::string sender = mail.sender.empty() ? std::string(kUnknownSender) : mail.sender;
  return sender + ": " + subject;
}

std::string_view hold_cause_text(HoldCause cause) {
  switch (cause) {
    case HoldCause::kRefused:
      return kRefusedCause;
    case HoldCause::kSlow:
      return kSlowCause;
    case HoldCause::kUnreadable:
      break;
  }
  return kUnreadableCause;
}

std::string skipped_causes(const std::vector<HeldMail>& skipped) {
  const std::pair<HoldCause, std::string_view> causes[] = {
      {HoldCause::kUnreadable, kSkippedUnreadable},
      {HoldCause::kRefused, kSkippedRefused},
      {HoldCause::kSlow, kSkippedSlow},
  };
  std::vector<std::pair<std::size_t, std::string_view>> found;
  for (const auto& [cause, text] : causes) {
    std::size_t count = std::count_if(skipped.begin(), skipped.end(),
                                      [&](const HeldMail& m) { return m.cause == cause; });
    if (count) found.emplace_back(count, text);
  }
  if (found.size() == 1) return std::string(found.front().second);
  std::string out;
  for (const auto& [count, text] : found) {
    if (!out.empty()) out += ", ";
    out += std::to_string(count) + " " + std::string(text);
  }
  return out;
}

}  // namespace tamsolix::jobs::triage
