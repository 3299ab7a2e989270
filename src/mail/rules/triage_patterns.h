#pragma once

// The fixed patterns by which the inbox triage sorts mail that needs no
// judgement: security mail, receipts, and automated senders. Each is compiled
// once, on first use, and shared by the whole process.

#include <string_view>

namespace tamsolix::mail {

// Sign-in codes, password resets, locked accounts and the like, matched
// anywhere in the text.
bool matches_security_words(std::string_view text);

// Receipts, invoices, orders, renewals and payments, matched anywhere.
bool matches_receipt_words(std::string_view text);

// Whether `address` starts like an automated sender ("noreply@", "alerts+",
// "mailer-daemon@", ...): "no reply", "do not reply" and "dont reply" are
// each spelt together or with "-", "_" or "." between the words. Tested as
// given: no lower-casing, no trimming.
bool is_noreply_sender(std::string_view address);

}  // namespace tamsolix::mail
