#include "commands/field_limits.h"

#include <gtest/gtest.h>

#include "commands/command_registry.h"

namespace tamsolix::commands {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Reads the argument as the command does (a text, or a record read whole)
// and gives the failure text; the empty text when it was read.
std::string read_argument(std::string_view command, std::string_view key, const Json& args) {
  StateRegistry states;
  CallArgs call = args;
  Params p(command, call, states, nullptr);
  if (args.at(std::string(key)).is_object()) {
    auto r = p.record(key, [](const Json& j) -> Result<Json> { return j; });
    return r ? "" : r.error();
  }
  auto r = p.text(key);
  return r ? "" : r.error();
}

TEST(FieldLimits, AStoredTextLongerThanItsFieldCanMeanIsRefusedByName) {
  const std::string five_mb = repeat("a", 5'000'000);
  struct Case {
    std::string_view name;
    std::string command;
    std::string key;
    Json args;
    std::string refusal;  // empty: read as it is
  } cases[] = {
      {"a 5 MB ntfy server address",
       "ntfy_setup",
       "server",
       {{"server", five_mb}},
       "The ntfy server address is too long: at most 2048 characters."},
      {"a server address of 2048 characters",
       "ntfy_setup",
       "server",
       {{"server", "https://" + repeat("a", 2040)}},
       ""},
      {"a 5 MB connection name",
       "ai_add_connection",
       "name",
       {{"name", five_mb}},
       "The connection name is too long: at most 200 characters."},
      // Characters are counted, not bytes: 200 of "é" are 400 bytes.
      {"a name of 200 two-byte characters",
       "ai_add_connection",
       "name",
       {{"name", repeat("\xc3\xa9", 200)}},
       ""},
      {"a name of 201 two-byte characters",
       "ai_add_connection",
       "name",
       {{"name", repeat("\xc3\xa9", 201)}},
       "The connection name is too long: at most 200 characters."},
      {"a 5 MB model name",
       "ai_set_role",
       "model",
       {{"model", five_mb}},
       "The model name is too long: at most 200 characters."},
      {"a model name on a price",
       "ai_set_price",
       "model",
       {{"model", five_mb}},
       "The model name is too long: at most 200 characters."},
      {"a 20 MB reply text",
       "approvals_edit",
       "body",
       {{"body", repeat("a", 20'000'000)}},
       "The text is too long: at most 1048576 bytes."},
      {"a 1 MB reply text", "approvals_edit", "body", {{"body", repeat("a", 1'000'000)}}, ""},
      // A reply's bound is in bytes: a million four-byte characters are 4 MB.
      {"a reply of 1048576 four-byte characters",
       "approvals_edit",
       "body",
       {{"body", repeat("\xf0\x9f\x98\x80", 1 << 20)}},
       "The text is too long: at most 1048576 bytes."},
      {"a reply of exactly 1048576 bytes of four-byte characters",
       "approvals_edit",
       "body",
       {{"body", repeat("\xf0\x9f\x98\x80", 1 << 18)}},
       ""},
      {"a mailbox's IMAP server, inside its record",
       "mail_add",
       "mailbox",
       {{"mailbox", {{"email", "a@b.example"}, {"imap", {{"host", five_mb}, {"port", 993}}}}}},
       "The IMAP server is too long: at most 253 characters."},
      {"a mailbox's display name",
       "mail_add",
       "mailbox",
       {{"mailbox", {{"email", "a@b.example"}, {"displayName", five_mb}}}},
       "The display name is too long: at most 200 characters."},
      {"a mailbox of ordinary size",
       "mail_add",
       "mailbox",
       {{"mailbox", {{"email", "a@b.example"}, {"password", "abcd efgh"}, {"displayName", "Ann"}}}},
       ""},
      {"a bot token",
       "telegram_setup",
       "token",
       {{"token", five_mb}},
       "The bot token is too long: at most 4096 characters."},
      // A field no limit names is left alone: the CSV import has its own.
      {"a CSV file", "invoices_csv_preview", "text", {{"text", five_mb}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_argument(c.command, c.key, c.args), c.refusal);
  }
}

}  // namespace
}  // namespace tamsolix::commands
