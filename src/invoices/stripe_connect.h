#pragma once

// Connecting the owner's Stripe account: the pasted key is classed by its
// published prefix, proven by fetching the open invoices once, and saved as
// the one Stripe connection (mode and restriction in the row, the key only
// in the keychain).

#include <stop_token>
#include <string_view>

#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::invoices {

// {"id", "check": {"mode","restricted","openInvoices","warning"}}. Calls made
// at the same time are taken one after the other, so at most one connects.
Result<Json> stripe_connect(store::DataState& data, std::string_view key,
                            std::stop_token stop = {});

}  // namespace tamsolix::invoices
