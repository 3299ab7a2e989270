#include "app/commands.h"

#include "ai/ai_commands.h"
#include "app/general_commands.h"
#include "app/store_commands.h"
#include "approvals/approval_commands.h"
#include "commands/command_registry.h"
#include "invoices/invoice_commands.h"
#include "jobs/job_commands.h"
#include "mail/mail_commands.h"
#include "mcp/status.h"
#include "notify/phone_commands.h"
#include "notify/telegram/telegram_setup.h"

namespace tamsolix::app {

void register_all_commands(commands::CommandRegistry& registry) {
  // One line per area; each area's register function lives with its code.
  register_store_commands(registry);
  register_general_commands(registry);
  ai::register_ai_commands(registry);
  approvals::register_approval_commands(registry);
  jobs::register_job_commands(registry);
  invoices::register_invoice_commands(registry);
  mail::register_mail_commands(registry);
  mcp::register_mcp_commands(registry);
  notify::register_phone_commands(registry);
  notify::telegram::register_telegram_commands(registry);
}

}  // namespace tamsolix::app
