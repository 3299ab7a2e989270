#pragma once

// The owner-facing texts of the invoice sources, the CSV import and the
// invoice commands, in one place. A "{}" marks where a value goes; fill it
// with util::format_text.

#include <string_view>

namespace tamsolix::invoices::texts {

// Stripe.
inline constexpr std::string_view kStripeKeyMissing =
    "the Stripe key is missing from the keychain: connect Stripe again";
inline constexpr std::string_view kStripeTimedOut = "Stripe did not answer in time";
inline constexpr std::string_view kStripeUnreachable = "could not reach Stripe";
inline constexpr std::string_view kStripeRefusedKey =
    "Stripe refused the key. Check that you copied all of it and that it was not deleted.";
inline constexpr std::string_view kStripeForbidden =
    "This key may not read invoices and customers. Give it Invoices: Read and Customers: Read.";
// Stripe's refusals inside the sentence of a reminder that could not be
// checked: what happened, in a clause of that sentence.
inline constexpr std::string_view kStripeRefusedKeyBriefly = "Stripe refused the key";
inline constexpr std::string_view kStripeForbiddenBriefly = "the key may not read invoices";
inline constexpr std::string_view kStripeRateLimitedBriefly = "Stripe asked Tamsolix to slow down";
inline constexpr std::string_view kStripeHttpStatusUnexplained =
    "Stripe answered HTTP {} without saying why";
inline constexpr std::string_view kStripeRateLimited =
    "Stripe asked Tamsolix to slow down; the next run tries again.";
inline constexpr std::string_view kStripeHttpStatus = "Stripe answered HTTP {}: {}";
inline constexpr std::string_view kStripeUnreadable = "Stripe's answer could not be read ({})";
// The key travels as a bearer token: never in the clear to another computer.
inline constexpr std::string_view kStripeBaseNotSecure =
    "The Stripe address must start with https:// (plain http only to this computer), so that "
    "the key is never sent unencrypted.";

// Connecting Stripe.
inline constexpr std::string_view kStripeAlreadyConnected =
    "A Stripe account is already connected. Remove it first.";
inline constexpr std::string_view kStripePublishableKey =
    "That is a publishable key (pk_…), which cannot read invoices. Create a restricted key "
    "instead (steps above).";
inline constexpr std::string_view kStripeNotAKey =
    "That does not look like a Stripe key. A restricted key starts with rk_live_ or rk_test_.";
inline constexpr std::string_view kStripeSecretKeyWarning =
    "This is a full secret key: it could change your Stripe account. Tamsolix only reads, but a "
    "restricted key with read access is safer.";
inline constexpr std::string_view kStripeNameLive = "Stripe";
inline constexpr std::string_view kStripeNameTest = "Stripe (test mode)";

// Reading a CSV file.
inline constexpr std::string_view kCsvTooBig =
    "That file is over 5 MB. Export only unpaid invoices and try again.";
inline constexpr std::string_view kCsvHeaderUnreadable = "The first line could not be read: {}";
inline constexpr std::string_view kCsvNoHeader = "The file has no header line.";
inline constexpr std::string_view kCsvLineUnreadable = "Line {} could not be read: {}";
inline constexpr std::string_view kCsvTooManyRows =
    "The file has more than {} invoices. Export only unpaid ones.";
inline constexpr std::string_view kCsvUnclosedQuote = "a quoted field is not closed";
inline constexpr std::string_view kCsvTooManyColumns =
    "The first line has more than {} columns. Export only the invoice columns and try again.";
inline constexpr std::string_view kCsvLineTooManyColumns =
    "Line {} has more than {} columns. Export only the invoice columns and try again.";

// Reasons for one CSV row.
inline constexpr std::string_view kRowNoNumber = "no invoice number";
inline constexpr std::string_view kRowBadCurrency = "'{}' is not a currency code like EUR";
inline constexpr std::string_view kRowNoAmount = "no amount";
inline constexpr std::string_view kRowNotAmount = "'{}' is not an amount";
inline constexpr std::string_view kRowMoreThanOneNumber = "'{}' holds more than one number";
inline constexpr std::string_view kRowOtherCurrency =
    "'{}' is in {}, not {}; choose the currency column or the default currency";
// For a sign several currencies write ("$", "£"), or short letters a cell
// may mean otherwise ("E", "SR", "p"): no one foreign currency is named.
inline constexpr std::string_view kRowNotInCurrency =
    "'{}' is not written in {}; choose the currency column or the default currency";
inline constexpr std::string_view kRowTooManyDecimals = "'{}' has more decimals than {} allows";
inline constexpr std::string_view kRowTooLarge = "'{}' is too large";
inline constexpr std::string_view kRowNotDate = "'{}' is not a date";
inline constexpr std::string_view kRowNotRealDate = "'{}' is not a real date";
inline constexpr std::string_view kRowBadPaid = "'{}' in the paid column is neither yes nor no";
inline constexpr std::string_view kRowBadEmail = "'{}' is not an email address";

// Importing.
inline constexpr std::string_view kImportPickColumn = "Pick the column with the {}.";
inline constexpr std::string_view kImportTwice = "invoice {} appears twice; the first one was kept";
// The first row of the number gave a reason: it decides what becomes of the
// stored invoice, and nothing of this number is imported.
inline constexpr std::string_view kImportTwiceFirstUnread =
    "invoice {} appears twice; only the first one counts";
inline constexpr std::string_view kImportNothingRead = "No invoice could be read. Line {}: {}";
inline constexpr std::string_view kImportNoInvoices = "The file has no invoices.";
inline constexpr std::string_view kImportStaysOpen =
    "{}; the stored invoice {} stays open and will be chased";
inline constexpr std::string_view kImportStaysOpenNoAddress =
    "{}; the stored invoice {} stays open, but without a valid e-mail address it is not chased";

// A reminder approved after its invoice was settled or changed. The place is
// kInImported or kInStripe.
inline constexpr std::string_view kInImported = "in your imported invoices";
inline constexpr std::string_view kInStripe = "in Stripe";
inline constexpr std::string_view kReminderInvoicePaid =
    "Not sent: invoice {} is marked paid {}, so its reminder was withdrawn.";
inline constexpr std::string_view kReminderInvoiceGone =
    "Not sent: invoice {} is no longer among your imported invoices, so its reminder was "
    "withdrawn.";
inline constexpr std::string_view kReminderInvoiceOwesNothing =
    "Not sent: invoice {} owes nothing {} any more (its amount is now {}), so its reminder was "
    "withdrawn.";
inline constexpr std::string_view kReminderInvoiceNotOverdue =
    "Not sent: invoice {} is no longer overdue {}, so its reminder was withdrawn.";
inline constexpr std::string_view kReminderInvoiceAmountChanged =
    "Not sent: invoice {} changed {} and its amount is now {}, so its reminder was withdrawn; the "
    "next run drafts a new one.";
inline constexpr std::string_view kReminderInvoiceAddressChanged =
    "Not sent: invoice {} changed {} and its e-mail address is now {}, so its reminder was "
    "withdrawn; the next run drafts a new one.";
inline constexpr std::string_view kReminderInvoiceNoAddress =
    "Not sent: invoice {} has no valid e-mail address {} any more, so its reminder was withdrawn.";
inline constexpr std::string_view kReminderStripeNotOpen =
    "Not sent: invoice {} is no longer open in Stripe (its status is now {}), so its reminder was "
    "withdrawn.";
inline constexpr std::string_view kReminderStripeGone =
    "Not sent: invoice {} is no longer in your Stripe account, so its reminder was withdrawn.";
inline constexpr std::string_view kReminderStripeDisconnected =
    "Not sent: Stripe is no longer connected, so the reminder of invoice {} was withdrawn.";
// Not withdrawn: the item goes back to pending with one of these.
inline constexpr std::string_view kReminderStripeUnchecked =
    "Not sent: invoice {} could not be checked with Stripe ({}). Approve it again once Stripe "
    "can be reached.";
// The key to ask Stripe with could not be read: the keychain is what to wait
// for, or to mend.
inline constexpr std::string_view kReminderKeychainSilent =
    "Not sent: invoice {} could not be checked with Stripe, as your computer's keychain has not "
    "answered yet. Approve it again once the keychain answers.";
inline constexpr std::string_view kReminderKeychainLocked =
    "Not sent: invoice {} could not be checked with Stripe, as the Stripe key could not be read "
    "from your computer's keychain. Approve it again once the keychain is unlocked.";
inline constexpr std::string_view kReminderKeychainUnusable =
    "Not sent: invoice {} could not be checked with Stripe, as your computer's keychain could not "
    "be reached. Approve it again once it can be.";
inline constexpr std::string_view kReminderStripeKeyMissing =
    "Not sent: invoice {} could not be checked with Stripe, as the Stripe key is missing from the "
    "keychain. Connect Stripe again, then approve it again.";

// Reminder stages.
inline constexpr std::string_view kStagesNotNumber = "'{}' is not a number of days";
inline constexpr std::string_view kStagesCount =
    "Give one to three numbers of days, like 3, 10, 21.";
inline constexpr std::string_view kStagesRange = "Each number of days must be between 1 and 365.";
inline constexpr std::string_view kStagesOrder =
    "Each reminder must come later than the one before, like 3, 10, 21.";

}  // namespace tamsolix::invoices::texts
