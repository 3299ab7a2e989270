#pragma once

// Whether a reminder approved some time after it was drafted may still go
// out. In between, an import may have marked the imported invoice it chases
// paid, cleared it, brought its amount to nothing or a credit, moved its due
// date ahead, changed what it owes or its e-mail address; and a Stripe
// invoice may have been paid by itself (a card retry, a reconciled transfer).

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "approvals/approvals_state.h"
#include "invoices/invoice.h"
#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::invoices {

// Records in the meta of a reminder's approval item the amount its text
// names, so that the check below can compare it with the invoice as it is,
// and the invoice's number, so that its sentences name the invoice as the
// owner knows it ("S-1", not Stripe's id).
void add_drafted_invoice(Json& meta, const Invoice& invoice);

// Whether a reminder drafted to `drafted_to` may still go to the invoice
// whose address is now `email`: only to that same address, and only while it
// is an address at all.
bool reminder_address_stands(std::string_view drafted_to, const std::optional<std::string>& email);

// The parts of an approval item the check reads.
struct ReminderToSend {
  std::string_view stage_key;
  std::string_view meta_json;
  std::string_view body;
  std::string_view to_addr;  // the address the reminder goes to
};

// For a reminder of an invoice (stage key "invoice:<source>:<id>:stage:<n>"):
// the sentence for the owner when it must be withdrawn because the invoice,
// as it is now, is no longer overdue on `today` by the chasing run's rule
// (open, owing more than nothing, due before today), owes another amount in
// another currency than the reminder names, or has another e-mail address
// than the reminder goes to. None when it may go, and for every other key.
// A reminder drafted before its meta carried the amount is compared by its
// text: it goes only while its body names the amount owed now.
//
// An imported invoice is read from the database under its lock. A Stripe
// invoice is fetched from Stripe, one request of at most Stripe's time limit
// with no lock held; when that fails (Stripe cannot be reached, refuses the
// key, ...) the answer is a failure whose text says so: the reminder is not
// checked, so it must not go, nor be withdrawn.
Result<std::optional<std::string>> settled_reminder_refusal(store::DataState& data,
                                                            const ReminderToSend& reminder,
                                                            Date today, std::stop_token stop = {});

// Registers the check above with the decision path, for every item with a
// stage key, judged on the local date of the moment of approval. Done once at
// set-up, before anything can approve an item.
void register_settled_reminder_check(approvals::ApprovalsState& approvals);

}  // namespace tamsolix::invoices
