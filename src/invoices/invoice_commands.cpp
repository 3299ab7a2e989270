/*
 * Makes the invoice functions callable by command name. Each handler fetches its parameters with
 * TRY, so a missing or unreadable one returns its error before any work starts, then hands over to
 * the function that does the job and returns its JSON.
 */
#include "invoices/invoice_commands.h"

#include "commands/command_registry.h"
#include "invoices/csv_import.h"
#include "invoices/overview.h"
#include "invoices/stages.h"
#include "invoices/stripe_connect.h"
#include "store/settings.h"

namespace tamsolix::invoices {
namespace {

using commands::Params;
using commands::RunMode;

// Starts from an explicit array so that an empty list becomes [] and not null.
Json stages_json(const StageList& stages) {
  Json list = Json::array();
  for (auto d : stages) list.push_back(d);
  return list;
}

// Parses before touching the database, so a refused text leaves the stored stages as they were.
// What is saved and returned is the parsed list, not the text as typed.
Result<Json> invoice_stages_set(store::DataState& data, std::string_view text) {
  TRY(stages, parse_reminder_stages(text));
  {
    // The inner block releases the lock as soon as the setting is written.
    auto db = data.lock_db();
    TRY_VOID(store::put_setting(*db, kStagesSettingKey, join_stages(stages)));
  }
  return stages_json(stages);
}

}  // namespace

void register_invoice_commands(commands::CommandRegistry& registry) {
  registry.add("stripe_connect", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(key, p.text("key"));
    return stripe_connect(*data, key);
  });
  registry.add("invoices_overview", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    return invoices_overview(*data);
  });
  // The CSV commands read up to 5 MB: off the window's thread.
  registry.add("invoices_csv_preview", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(text, p.text("text"));
    // The mapping may be absent in a preview, while the import below requires one. The preview
    // also takes no DataState, so it works from the text alone.
    TRY(mapping, p.optional_record("mapping", read_mapping));
    return invoices_csv_preview(text, mapping);
  });
  registry.add("invoices_csv_import", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(text, p.text("text"));
    TRY(mapping, p.record("mapping", read_mapping));
    return invoices_csv_import(*data, text, mapping);
  });
  registry.add("invoices_csv_clear", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    return invoices_csv_clear(*data);
  });
  registry.add("invoice_stages_get", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    // Answers in the same array form as invoice_stages_set, so a caller can treat both results
    // alike.
    return stages_json(reminder_stages(*data));
  });
  registry.add("invoice_stages_set", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(text, p.text("text"));
    return invoice_stages_set(*data, text);
  });
}

}  // namespace tamsolix::invoices
