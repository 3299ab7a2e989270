#pragma once

// The subject and body of one payment reminder. The AI writes only the body's
// words, with [INVOICE], [AMOUNT] and [DUE DATE] where the facts go; it never
// sees an amount, a number, a date, a link or an address, and a draft that
// writes one anyway is replaced by the stage's standard wording. The program
// fills the placeholders in from the invoice itself.

#include <optional>
#include <string>
#include <string_view>

#include "invoices/invoice.h"
#include "jobs/job.h"
#include "util/result.h"

namespace tamsolix::jobs::chasing {

// The run's system text, built once from the sender's name and the job's
// instructions.
std::string reminder_system_prompt(const std::optional<std::string>& sender_name,
                                   std::string_view instructions);

// The one reminder's prompt: the stage, how many reminders came before, the
// days overdue and the customer's name (without angle brackets, without the
// words that hold a digit, a currency sign, an address or a link, and with
// the words of any look-alike of its tag made "quoted-name").
std::string reminder_prompt_block(const invoices::Invoice& invoice, std::string_view stage_name,
                                  std::int64_t days_overdue, std::size_t stage_index);

// The first run of characters that are not Unicode white space.
std::optional<std::string> first_word(const std::optional<std::string>& text);

// The reason of the first check the trimmed draft fails, or none.
std::optional<std::string_view> check_reminder_draft(std::string_view draft,
                                                     std::string_view currency);

// Greeting, the stage's standard wording, "Best regards," and the sender's name.
std::string standard_reminder_body(const invoices::Invoice& invoice, std::string_view stage_name,
                                   const std::optional<std::string>& sender_name);

// [AMOUNT], [INVOICE] and [DUE DATE] filled in from the invoice, then trimmed.
std::string fill_reminder_placeholders(std::string_view body, const invoices::Invoice& invoice);

// The payment link line in its own paragraph before the last one.
std::string add_payment_link(std::string_view body, std::string_view link);

std::string reminder_subject(std::string_view stage_name, std::string_view number);

// "5 March 2024".
std::string long_date(invoices::Date date);

struct Reminder {
  std::string subject;
  std::string body;
};

// Asks the `strong` model for the body; a failed call is the run's RunError
// (no standard wording then). A draft failing a check is replaced by the
// standard wording with one info line.
Result<Reminder, RunError> compose_reminder(RunContext& ctx, const std::string& system_text,
                                            const invoices::Invoice& invoice,
                                            std::size_t stage_index, std::string_view stage_name,
                                            std::int64_t days_overdue,
                                            const std::optional<std::string>& sender_name);

}  // namespace tamsolix::jobs::chasing
