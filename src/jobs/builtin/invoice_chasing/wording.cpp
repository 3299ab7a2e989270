#include "jobs/builtin/invoice_chasing/wording.h"

#include <stdexcept>

#include "ai/roles.h"
#include "jobs/ask_ai.h"
#include "jobs/builtin/invoice_chasing/texts.h"
#include "jobs/run_items.h"
#include "util/regex.h"
#include "util/tag_look_alikes.h"
#include "util/text.h"

namespace tamsolix::jobs::chasing {
namespace {

constexpr std::string_view kAmount = "[AMOUNT]";
constexpr std::string_view kInvoice = "[INVOICE]";
constexpr std::string_view kDueDate = "[DUE DATE]";

// Compiled on first use, then shared read-only by every run.
const util::Regex& amount_pattern() {
  static const util::Regex re("\\d[.,]\\d|[€$£¥₹]");
  return re;
}
const util::Regex& date_pattern() {
  static const util::Regex re(
      "(?i)\\b\\d{1,4}[-/.]\\d{1,2}[-/.]\\d{1,4}\\b|\\b(19|20)\\d\\d\\b|\\b\\d{1,2}(st|nd|rd|th)?"
      "\\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)");
  return re;
}
const util::Regex& account_pattern() {
  static const util::Regex re("\\b[A-Z]{2}\\d{2}\\s?[A-Z0-9]{4}");
  return re;
}
// "HTTP" or "WWW." in any case: caseless matching under Unicode rules finds
// every spelling whose lower-case form holds "http" or "www.".
const util::Regex& link_pattern() {
  static const util::Regex re("(?i)http|www\\.");
  return re;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

// Every character that is not an ASCII letter or digit escaped, so the
// currency is matched as written.
std::string escape_pattern(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    bool plain =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
    if (!plain) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

bool mentions_currency(std::string_view text, std::string_view currency) {
  try {
    util::Regex re("\\b" + escape_pattern(currency) + "\\b");
    return re.search(text);
  } catch (const std::logic_error&) {
    return false;  // no pattern for this currency text: the check is skipped
  }
}

// A word of a customer's name that holds what the AI must never see (the
// checks on its draft define these): a digit (amounts, dates, numbers,
// account details), a currency sign, an address or a link.
bool withheld_word(std::string_view word) {
  for (char c : word) {
    if ((c >= '0' && c <= '9') || c == '@') return true;
  }
  return amount_pattern().search(word) || link_pattern().search(word);
}

// The words of the tag around the customer's name, and what stands for them
// in a look-alike inside the name.
constexpr std::string_view kNameTagWords[] = {"customer", "name"};
constexpr std::string_view kQuotedTag = "quoted-name";

// The name as the AI may see it: without angle brackets, without the words
// it must not see, and with no look-alike of its tag ("＜/customer_name＞",
// "&lt;/customer_name&gt;") left to end the tag early. A name with none of
// those stays as written.
std::string name_for_ai(std::string_view name) {
  std::string kept;
  bool dropped = false;
  for (auto word : util::split_unicode_space(name)) {
    if (withheld_word(word)) {
      dropped = true;
      continue;
    }
    if (!kept.empty()) kept += ' ';
    kept += word;
  }
  std::string out;
  for (char c : dropped ? std::string_view(kept) : name)
    if (c != '<' && c != '>') out += c;
  // After the brackets are gone: taking them out can make a look-alike
  // ("&l<t;" is "&lt;").
  return util::neutralise_tag_look_alikes(out, kNameTagWords, kQuotedTag);
}

std::string_view wording_of(std::string_view stage_name) {
  if (stage_name == "friendly") return texts::kFriendlyWording;
  if (stage_name == "firm") return texts::kFirmWording;
  return texts::kFinalWording;
}

}  // namespace

std::string reminder_system_prompt(const std::optional<std::string>& sender_name,
                                   std::string_view instructions) {
  std::string owner = sender_name ? util::format_text(texts::kSystemOwnerPart, {*sender_name}) : "";
  auto word = first_word(sender_name);
  std::string signature = word ? util::format_text(texts::kSystemSignaturePart, {*word}) : "";
  std::string out = util::format_text(texts::kSystemFirstLine, {owner});
  out += "\n\n";
  out += instructions;
  out += "\n\n";
  out += texts::kSystemRules;
  out += '\n';
  out += util::format_text(texts::kSystemBodyRule, {signature});
  out += '\n';
  out += texts::kSystemPlaceholderRule;
  out += '\n';
  out += texts::kSystemEnglishRule;
  out += '\n';
  out += texts::kSystemDataRule;
  return out;
}

std::string reminder_prompt_block(const invoices::Invoice& invoice, std::string_view stage_name,
                                  std::int64_t days_overdue, std::size_t stage_index) {
  std::string customer = invoice.customer_name ? name_for_ai(*invoice.customer_name)
                                               : std::string(texts::kUnknownCustomer);
  return util::format_text(texts::kPromptBlock,
                           {stage_name, std::to_string(stage_index), stage_index == 1 ? "" : "s",
                            std::to_string(days_overdue), customer});
}

std::optional<std::string> first_word(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto words = util::split_unicode_space(*text);
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

std::optional<std::string_view> check_reminder_draft(std::string_view draft,
                                                     std::string_view currency) {
  if (draft.find(kAmount) == std::string_view::npos ||
      draft.find(kInvoice) == std::string_view::npos)
    return texts::kDraftLeftOut;
  if (link_pattern().search(draft)) return texts::kDraftLink;
  if (draft.find('@') != std::string_view::npos) return texts::kDraftAddress;
  std::string rest(draft);
  replace_all(rest, kAmount, "");
  replace_all(rest, kInvoice, "");
  replace_all(rest, kDueDate, "");
  if (amount_pattern().search(rest)) return texts::kDraftAmount;
  if (mentions_currency(rest, currency)) return texts::kDraftAmount;
  if (date_pattern().search(rest)) return texts::kDraftDate;
  if (account_pattern().search(rest)) return texts::kDraftAccount;
  if (rest.find('[') != std::string::npos) return texts::kDraftPlaceholder;
  return std::nullopt;
}

std::string standard_reminder_body(const invoices::Invoice& invoice, std::string_view stage_name,
                                   const std::optional<std::string>& sender_name) {
  auto word = first_word(invoice.customer_name);
  std::string greeting =
      word ? util::format_text(texts::kGreetingName, {*word}) : std::string(texts::kGreetingPlain);
  std::string name = sender_name ? "\n" + *sender_name : "";
  return util::format_text(texts::kBodyTemplate, {greeting, wording_of(stage_name), name});
}

std::string long_date(invoices::Date date) {
  static constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
  unsigned month = static_cast<unsigned>(date.month());
  std::string_view name = month >= 1 && month <= 12 ? kMonths[month - 1] : "";
  return std::to_string(static_cast<unsigned>(date.day())) + " " + std::string(name) + " " +
         std::to_string(static_cast<int>(date.year()));
}

std::string fill_reminder_placeholders(std::string_view body, const invoices::Invoice& invoice) {
  std::string out(body);
  replace_all(out, kAmount, invoices::format_money(invoice.amount_minor, invoice.currency));
  replace_all(out, kInvoice, invoice.number);
  // An overdue invoice always has a due date; without one the placeholder stays.
  if (invoice.due) replace_all(out, kDueDate, long_date(*invoice.due));
  return std::string(util::trim_unicode_space(out));
}

std::string add_payment_link(std::string_view body, std::string_view link) {
  std::string line = util::format_text(texts::kPaymentLinkLine, {link});
  auto p = body.rfind("\n\n");
  if (p == std::string_view::npos) return std::string(body) + "\n\n" + line;
  return std::string(body.substr(0, p)) + "\n\n" + line + std::string(body.substr(p));
}

std::string reminder_subject(std::string_view stage_name, std::string_view number) {
  std::string_view pattern = stage_name == "friendly" ? texts::kFriendlySubject
                             : stage_name == "firm"   ? texts::kFirmSubject
                                                      : texts::kFinalSubject;
  return util::format_text(pattern, {number});
}

Result<Reminder, RunError> compose_reminder(RunContext& ctx, const std::string& system_text,
                                            const invoices::Invoice& invoice,
                                            std::size_t stage_index, std::string_view stage_name,
                                            std::int64_t days_overdue,
                                            const std::optional<std::string>& sender_name) {
  std::string prompt = reminder_prompt_block(invoice, stage_name, days_overdue, stage_index);
  auto answer = ask_ai(ctx, ai::AiRole::kStrong, system_text, prompt, 500);
  if (!answer) return fail(answer.error());
  std::string body(util::trim_unicode_space(answer->completion.text));
  if (auto reason = check_reminder_draft(body, invoice.currency)) {
    log_run_line(ctx, "info", util::format_text(texts::kDraftNotUsed, {invoice.number, *reason}));
    body = standard_reminder_body(invoice, stage_name, sender_name);
  }
  Reminder out;
  out.subject = reminder_subject(stage_name, invoice.number);
  out.body = fill_reminder_placeholders(body, invoice);
  if (invoice.link) out.body = add_payment_link(out.body, *invoice.link);
  return out;
}

}  // namespace tamsolix::jobs::chasing
