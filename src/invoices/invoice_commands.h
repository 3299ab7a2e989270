#pragma once

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::invoices {

// stripe_connect, invoices_overview, invoices_csv_preview, invoices_csv_import,
// invoices_csv_clear, invoice_stages_get, invoice_stages_set.
void register_invoice_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::invoices
