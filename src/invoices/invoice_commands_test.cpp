// The invoice commands as the window calls them, through the dispatcher.

#include <gtest/gtest.h>

#include "commands/command_registry.h"
#include "invoices/invoice_commands.h"
#include "invoices/stripe.h"
#include "peers/stripe_peer.h"
#include "store/connections.h"
#include "store/settings.h"
#include "support/command_call.h"
#include "support/test_support.h"

namespace tamsolix::invoices {
namespace {

// Each test gets its own directory, data state and Stripe peer, but the secrets go to the
// session's real keychain, which the tests share. The data state is handed to the caller's managed
// states, which is where the commands find it.
class InvoiceCommands : public ::testing::Test {
 protected:
  // The keychain check comes first because a failed ASSERT leaves SetUp at once: the test body is
  // skipped, data_ stays null, and TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
    commands_.states().manage(data_);
    // Stripe requests go to the base address in this setting, so it must point at the peer before
    // a test calls stripe_connect.
    ASSERT_TRUE(store::set_setting(*data_, kStripeBaseSetting, peer_.base_url()));
  }
  // Removing the temporary directory would not remove secrets held in the keychain, so each
  // connection's secret is deleted here by its stored reference. The null check covers a SetUp
  // that stopped before opening the data.
  void TearDown() override {
    if (!data_) return;
    if (auto all = store::load_connections(*data_)) {
      for (const auto& c : *all) {
        if (c.secret_ref) data_->secrets().delete_secret(*c.secret_ref).ok();
      }
    }
  }
  // Gives the error text of a command that must fail. If the command succeeds, the test is marked
  // as failed and the empty string returned makes the caller's comparison fail too, without
  // reading an error that is not there.
  std::string failure(const std::string& name, Json args = Json::object()) {
    auto r = commands_.call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
  }
  // Gives the answer of a command that must succeed. The error is read only when the expectation
  // fails, since the streamed message is not evaluated otherwise; the test then goes on with a
  // null value.
  Json answer(const std::string& name, Json args = Json::object()) {
    auto r = commands_.call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }

  testing::TempDir dir_;
  std::shared_ptr<store::DataState> data_;
  testing::CommandCaller commands_;
  peers::StripePeer peer_;
};

// Amounts use a dot for thousands and a comma for decimals, so 1.234,50 is 123450 minor units. The
// date 14-02-2020 can only be read day first, which settles how 01-02-2020 is meant. The first row
// is unpaid and long overdue, the second is paid.
const char kFile[] =
    "Factuurnummer;Klant;E-mail;Bedrag;Vervaldatum;Betaald\n"
    "2024-017;Ann;ann@example.com;1.234,50;01-02-2020;nee\n"
    "2024-018;Bob;bob@example.com;99;14-02-2020;ja\n";

// The steps build on each other: the mapping guessed by the preview goes into the import
// unchanged, the overview reads what the import stored, and the clear removes it.
TEST_F(InvoiceCommands, PreviewImportOverviewAndClear) {
  Json preview = answer("invoices_csv_preview", {{"text", kFile}});
  EXPECT_EQ(preview["rows"], 2);
  EXPECT_EQ(preview["sample"][0]["amountMinor"], 123450);
  Json mapping = preview["mapping"];

  Json imported = answer("invoices_csv_import", {{"text", kFile}, {"mapping", mapping}});
  EXPECT_EQ(imported.dump(), R"({"added":2,"updated":0,"closed":0,"problems":[]})");

  Json overview = answer("invoices_overview");
  EXPECT_EQ(overview["csvCount"], 2);
  // Invoice 2024-018 is marked "ja" for paid, so it counts as stored but not as open, and it adds
  // nothing to the overdue list or the totals.
  EXPECT_EQ(overview["csvOpen"], 1);
  ASSERT_EQ(overview["overdue"].size(), 1u);
  EXPECT_EQ(overview["overdue"][0]["amount"], "€1,234.50");
  EXPECT_EQ(overview["totals"].dump(), R"([{"currency":"EUR","amount":"€1,234.50","count":1}])");

  // The clear answers with the number of invoices removed; on an empty store that is 0, not an
  // error.
  EXPECT_EQ(answer("invoices_csv_clear"), 2);
  EXPECT_EQ(answer("invoices_csv_clear"), 0);
}

// A German export mapped by hand: the preview reads the rows with the edited
// mapping, and says when a column of currency codes is left for the default.
TEST_F(InvoiceCommands, PreviewReadsWithTheEditedMapping) {
  const std::string file =
      "Rechnungsnr.;Kunde;E-Mail;F\u00e4llig;Offener Betrag;W\u00e4hrung\n"
      "R-1;Ann;ann@example.com;01.02.2026;96,00;GBP\n";
  Json guessed = answer("invoices_csv_preview", {{"text", file}});
  Json mapping = guessed["mapping"];
  // Columns are given by their index from zero: Rechnungsnr. is 0, Kunde 1, Fällig 3 and Offener
  // Betrag 4. The currency column, 5, is left out on purpose for the first check.
  mapping["number"] = 0, mapping["customer"] = 1, mapping["due"] = 3, mapping["amount"] = 4;

  Json edited = answer("invoices_csv_preview", {{"text", file}, {"mapping", mapping}});
  EXPECT_EQ(edited["mapping"], mapping);
  ASSERT_EQ(edited["sample"].size(), 1u);
  // The row says GBP, but without a mapped currency column it gets the default EUR. The answer
  // therefore points at column 5 as the one holding codes.
  EXPECT_EQ(edited["sample"][0]["currency"], "EUR");
  EXPECT_EQ(edited["currencyColumn"], 5);

  mapping["currency"] = 5;
  Json fixed = answer("invoices_csv_preview", {{"text", file}, {"mapping", mapping}});
  // With column 5 mapped, the same row reads as 9600 minor units in GBP, and there is no unused
  // currency column left to point at.
  EXPECT_EQ(fixed["sample"][0]["currency"], "GBP");
  EXPECT_EQ(fixed["sample"][0]["amountMinor"], 9600);
  EXPECT_EQ(fixed["currencyColumn"], nullptr);

  // A null mapping counts as none given, so the columns are guessed again. A mapping that is
  // present but lacks a required field is an error instead, with no fall back to guessing.
  EXPECT_EQ(answer("invoices_csv_preview", {{"text", file}, {"mapping", nullptr}})["mapping"],
            guessed["mapping"]);
  EXPECT_EQ(failure("invoices_csv_preview", {{"text", file}, {"mapping", {{"number", 0}}}}),
            "invalid args `mapping` for command `invoices_csv_preview`: missing field "
            "`defaultCurrency`");
}

// A file of up to 5 MB is read and written off the window's thread.
TEST(InvoiceCommandModes, TheCsvCommandsRunAsTasks) {
  // Only the registered mode is looked at and no command runs, so the registry needs no data state
  // behind it.
  commands::CommandRegistry registry;
  register_invoice_commands(registry);
  for (const char* name : {"invoices_csv_preview", "invoices_csv_import", "invoices_csv_clear"}) {
    SCOPED_TRACE(name);
    const commands::Command* command = registry.find(name);
    // This has to be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->mode, commands::RunMode::kTask);
  }
}

TEST_F(InvoiceCommands, ArgumentAndBodyFailuresWithTheirExactTexts) {
  EXPECT_EQ(failure("invoices_csv_preview"),
            "invalid args `text` for command `invoices_csv_preview`: command invoices_csv_preview "
            "missing required key text");
  EXPECT_EQ(failure("invoices_csv_preview", {{"text", ""}}), "The file has no header line.");
  EXPECT_EQ(
      failure("invoices_csv_import", {{"text", kFile}, {"mapping", {{"number", 0}}}}),
      "invalid args `mapping` for command `invoices_csv_import`: missing field `defaultCurrency`");
  // This mapping has the fields the argument parser requires, so it gets past the "invalid args"
  // stage, and the missing due column is reported by the command itself in words meant for the
  // user.
  Json no_due = {{"number", 0},        {"amount", 3},     {"email", 2}, {"defaultCurrency", "EUR"},
                 {"dateOrder", "dmy"}, {"fullList", true}};
  EXPECT_EQ(failure("invoices_csv_import", {{"text", kFile}, {"mapping", no_due}}),
            "Pick the column with the due date.");
  EXPECT_EQ(failure("stripe_connect", {{"key", "pk_live_123"}}),
            "That is a publishable key (pk_…), which cannot read invoices. Create a restricted key "
            "instead (steps above).");
  EXPECT_EQ(
      failure("stripe_connect", {{"key", "hello"}}),
      "That does not look like a Stripe key. A restricted key starts with rk_live_ or rk_test_.");
  // The prefix is that of a restricted key, so the refusal comes from the peer, which was never
  // told to accept this key.
  EXPECT_EQ(failure("stripe_connect", {{"key", "rk_live_unknown"}}),
            "Stripe refused the key. Check that you copied all of it and that it was not deleted.");
}

TEST_F(InvoiceCommands, StripeConnectThenOverviewNamesTheAccount) {
  peer_.accept_key("rk_live_commands000000");
  Json connected = answer("stripe_connect", {{"key", "rk_live_commands000000"}});
  EXPECT_EQ(connected["check"]["openInvoices"], 0);
  Json overview = answer("invoices_overview");
  EXPECT_EQ(overview["stripeId"], connected["id"]);
  EXPECT_EQ(overview["stripeName"], "Stripe");
  // A null error means that neither reading the key back nor listing the open invoices reported a
  // failure.
  EXPECT_TRUE(overview["stripeError"].is_null());
}

TEST_F(InvoiceCommands, ReminderStages) {
  EXPECT_EQ(answer("invoice_stages_get").dump(), "[3,10,21]");
  // The text is what the user types; ok tells whether the second field is the dumped answer or the
  // error. Commas, semicolons and spaces all separate numbers, and empty pieces are skipped.
  // Unreadable pieces are reported before the count and the range are checked: "3,ten,0,4,5" has
  // five pieces and a zero, yet the error names 'ten'.
  struct Case {
    std::string_view text;
    std::string answer_or_error;
    bool ok;
  } cases[] = {
      {"3,10,21", "[3,10,21]", true},
      {"3 10 21", "[3,10,21]", true},
      {"3; 10; 21", "[3,10,21]", true},
      {" 3, ,10,,21 ", "[3,10,21]", true},
      {"+3,10,21", "[3,10,21]", true},
      {"365", "[365]", true},
      {"", "Give one to three numbers of days, like 3, 10, 21.", false},
      {" ,; ", "Give one to three numbers of days, like 3, 10, 21.", false},
      {"1,2,3,4", "Give one to three numbers of days, like 3, 10, 21.", false},
      {"0,10", "Each number of days must be between 1 and 365.", false},
      {"3,400", "Each number of days must be between 1 and 365.", false},
      {"10,3", "Each reminder must come later than the one before, like 3, 10, 21.", false},
      {"3,3", "Each reminder must come later than the one before, like 3, 10, 21.", false},
      {"3,ten", "'ten' is not a number of days", false},
      {"-5", "'-5' is not a number of days", false},
      {"99999999999", "'99999999999' is not a number of days", false},
      {"3,ten,0,4,5", "'ten' is not a number of days", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No case stores 5, so reading [5] back proves that a refused text changed nothing, and any
    // other value proves that an accepted one was written.
    ASSERT_TRUE(store::set_setting(*data_, "job.invoice-chasing.stages", "5"));
    auto r = commands_.call("invoice_stages_set", {{"text", c.text}});
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), c.answer_or_error);
      EXPECT_EQ(answer("invoice_stages_get").dump(), c.answer_or_error);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.answer_or_error);
      EXPECT_EQ(answer("invoice_stages_get").dump(), "[5]");  // nothing stored
    }
  }
  // The text is stored in one normal form, so stages typed with spaces are read back with commas.
  ASSERT_TRUE(answer("invoice_stages_set", {{"text", "3 10 21"}}).is_array());
  {
    auto db = data_->lock_db();
    EXPECT_EQ(*store::get_setting(*db, "job.invoice-chasing.stages"),
              std::optional<std::string>("3,10,21"));
    // Written straight to the store, because invoice_stages_set would refuse this text.
    ASSERT_TRUE(store::put_setting(*db, "job.invoice-chasing.stages", "abc"));
  }
  // A stored text that is no valid stages text gives the default.
  EXPECT_EQ(answer("invoice_stages_get").dump(), "[3,10,21]");
}

}  // namespace
}  // namespace tamsolix::invoices
