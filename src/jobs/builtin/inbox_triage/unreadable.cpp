#include "jobs/builtin/inbox_triage/unreadable.h"

#include <algorithm>

#include "jobs/builtin/inbox_triage/prompts.h"
#include "jobs/builtin/inbox_triage/texts.h"
#include "jobs/json_text.h"
#include "util/json_read.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {

namespace {

constexpr const char* kKey = "unreadable";

std::optional<UnreadableMail> read_mail(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto uid = value.find("uid");
  auto subject = value.find("subject");
  if (uid == value.end() || subject == value.end() || !subject->is_string()) return std::nullopt;
  auto number = util::read_u32(*uid);
  if (!number) return std::nullopt;
  return UnreadableMail{*number, subject->get<std::string>()};
}

Json write_note(const Unreadable& note) {
  Json mails = Json::array();
  for (const auto& m : note.mails) mails.push_back({{"uid", m.uid}, {"subject", m.subject}});
  return Json{{"mailbox", note.mailbox},
              {"uidValidity", note.uid_validity},
              {"mails", std::move(mails)},
              {"failedRuns", note.failed_runs}};
}

}  // namespace

std::optional<Unreadable> read_unreadable(const Json& state, std::int64_t mailbox) {
  if (!state.is_object()) return std::nullopt;
  auto note = state.find(kKey);
  if (note == state.end() || !note->is_object()) return std::nullopt;
  auto box = note->find("mailbox");
  auto validity = note->find("uidValidity");
  auto mails = note->find("mails");
  auto runs = note->find("failedRuns");
  if (box == note->end() || validity == note->end() || mails == note->end() ||
      runs == note->end() || !box->is_number_integer() || !mails->is_array() ||
      !runs->is_number_integer())
    return std::nullopt;
  if (box->get<std::int64_t>() != mailbox) return std::nullopt;
  auto v = util::read_u32(*validity);
  if (!v) return std::nullopt;
  Unreadable out{mailbox, *v, {}, runs->get<int>()};
  for (const auto& m : *mails) {
    auto mail = read_mail(m);
    if (!mail) return std::nullopt;
    out.mails.push_back(std::move(*mail));
  }
  if (out.mails.empty()) return std::nullopt;
  return out;
}

void erase_unreadable(Json& state) {
  if (state.is_object()) state.erase(kKey);
}

Unreadable after_failure(const std::optional<Unreadable>& before, std::int64_t mailbox,
                         std::uint32_t uid_validity, std::vector<UnreadableMail> mails) {
  std::sort(mails.begin(), mails.end(),
            [](const UnreadableMail& a, const UnreadableMail& b) { return a.uid < b.uid; });
  for (auto& m : mails) m.subject = util::truncate_chars(m.subject, kHeaderTextChars);
  Unreadable note{mailbox, uid_validity, mails, 1};
  if (!before || before->mailbox != mailbox || before->uid_validity != uid_validity) return note;
  std::vector<UnreadableMail> shared;
  for (const auto& m : mails) {
    bool again = std::any_of(before->mails.begin(), before->mails.end(),
                             [&](const UnreadableMail& b) { return b.uid == m.uid; });
    if (again) shared.push_back(m);
  }
  if (shared.empty()) return note;
  return {mailbox, uid_validity, std::move(shared), before->failed_runs + 1};
}

void remember_failure(RunContext& ctx, const Unreadable& note) {
  if (ctx.dry_run) return;
  auto db = ctx.data->lock_db();
  // Only this key changes; the cursor stays where the last good run left it.
  db->run(
        "UPDATE jobs SET state_json = json_set(CASE WHEN json_valid(state_json) AND "
        "json_type(state_json) = 'object' THEN state_json ELSE '{}' END, '$.unreadable', "
        "json(?2)) WHERE id = ?1",
        ctx.job_id, dump_lenient(write_note(note)))
      .ok();
}

std::string skipped_line(const std::vector<UnreadableMail>& skipped) {
  std::string subjects;
  for (const auto& m : skipped) {
    if (!subjects.empty()) subjects += "; ";
    std::string_view trimmed = util::trim_unicode_space(m.subject);
    subjects += trimmed.empty() ? kNoSubject : trimmed;
  }
  if (skipped.size() == 1) return util::format_text(kSkippedOne, {subjects});
  return util::format_text(kSkippedMany, {std::to_string(skipped.size()), subjects});
}

}  // namespace tamsolix::jobs::triage
