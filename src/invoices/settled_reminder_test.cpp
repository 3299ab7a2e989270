#include "invoices/settled_reminder.h"

#include <gtest/gtest.h>

#include <functional>

#include "invoices/csv_import.h"
#include "invoices/stripe.h"
#include "notify/telegram/poll_loop.h"
#include "peers/stripe_peer.h"
#include "store/connections.h"
#include "store/secret_store.h"
#include "store/settings.h"
#include "support/test_support.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

using namespace std::chrono;

constexpr char kSettledKey[] = "rk_test_51SettledStandin00000000";
constexpr char kSettledId[] = "in_1PqRsTuVwXyZ0123456789Ab";
const Date kApprovedOn = 2024y / June / 1d;

// Stripe's S-1, open and overdue, owing €100.00 from s@example.com, and a
// Stripe connection whose key is in the keychain.
struct ReminderWorld {
  ReminderWorld() {
    data = testing::open_test_data(dir.path(), secrets);
    stripe.accept_key(kSettledKey);
    EXPECT_TRUE(store::set_setting(*data, kStripeBaseSetting, stripe.base_url()));
    auto id =
        store::add_connection(*data, "stripe", "Stripe", R"({"mode":"test","restricted":true})",
                              std::string(kSettledKey));
    EXPECT_TRUE(id) << id.error();
    stripe_id = id.value_or(0);
    const auto due = sys_days(kApprovedOn) - days(6) + hours(12);
    stripe.add_invoice({{"id", kSettledId},
                        {"number", "S-1"},
                        {"status", "open"},
                        {"currency", "eur"},
                        {"amount_remaining", 10000},
                        {"due_date", duration_cast<seconds>(due.time_since_epoch()).count()},
                        {"customer_email", "s@example.com"}});
  }

  // Approving on kApprovedOn the reminder of `number` (its stage key's source and
  // id in `stage_key`), drafted for €100.00 to s@example.com.
  Result<std::optional<std::string>> approve(const std::string& stage_key,
                                             const std::string& number) {
    const std::string meta =
        Json{{"amountMinor", 10000}, {"currency", "EUR"}, {"invoiceNumber", number}}.dump();
    return settled_reminder_refusal(*data, {stage_key, meta, "", "s@example.com"}, kApprovedOn);
  }

  testing::TempDir dir;
  std::shared_ptr<testing::MemorySecretStore> secrets =
      std::make_shared<testing::MemorySecretStore>();
  std::shared_ptr<store::DataState> data;
  peers::StripePeer stripe;
  std::int64_t stripe_id = 0;
};

// Each sentence says in one what happened and what to wait for or do, and
// the phone shows it whole, however long Stripe's message, the customer's
// address or the invoice number.
TEST(SettledReminder, EverySentenceSaysWhatHappenedWithinThePhonesLength) {
  const std::string long_address =
      "accounts.payable.department.for.invoices@subsidiary-holdings.example.co.uk";
  const std::string long_number(120, '7');
  struct Case {
    std::string_view name;
    std::function<void(ReminderWorld&)> change;
    std::string sentence;  // the refusal, or the failure when `pending`
    bool pending = true;
    bool imported = false;  // the reminder of the imported invoice `long_number`
  } cases[] = {
      {"the keychain has not answered: wait for the keychain",
       [&](ReminderWorld& w) { w.secrets->fail_get = std::string(store::kKeychainNotAnswered); },
       "Not sent: invoice S-1 could not be checked with Stripe, as your computer's keychain has "
       "not answered yet. Approve it again once the keychain answers."},
      {"the keychain is locked",
       [&](ReminderWorld& w) {
         w.secrets->fail_get =
             store::keychain_locked_text("the keyring that holds connection-1");
       },
       "Not sent: invoice S-1 could not be checked with Stripe, as the Stripe key could not be "
       "read from your computer's keychain. Approve it again once the keychain is unlocked."},
      {"no keychain can be reached: no advice to unlock one",
       [&](ReminderWorld& w) {
         w.secrets->fail_get =
             store::keychain_unreachable_text("The name org.freedesktop.secrets was not provided");
       },
       "Not sent: invoice S-1 could not be checked with Stripe, as your computer's keychain could "
       "not be reached. Approve it again once it can be."},
      {"the key is gone from the keychain",
       [&](ReminderWorld& w) {
         ASSERT_TRUE(w.secrets->delete_secret(store::connection_entry(w.stripe_id)));
       },
       "Not sent: invoice S-1 could not be checked with Stripe, as the Stripe key is missing "
       "from the keychain. Connect Stripe again, then approve it again."},
      {"Stripe asks to slow down",
       [&](ReminderWorld& w) {
         w.stripe.script(peers::StripePeer::error(429, "invalid_request_error",
                                                  "Too many requests hit the API too quickly."));
       },
       "Not sent: invoice S-1 could not be checked with Stripe (Stripe asked Tamsolix to slow "
       "down). Approve it again once Stripe can be reached."},
      {"an HTML page under 404",
       [&](ReminderWorld& w) {
         w.stripe.script(peers::PeerResponse{
             404, {{"Content-Type", "text/html"}}, "<html><body>Not Found</body></html>"});
       },
       "Not sent: invoice S-1 could not be checked with Stripe (Stripe answered HTTP 404 "
       "without saying why). Approve it again once Stripe can be reached."},
      {"Stripe's message ends with its own full stop",
       [&](ReminderWorld& w) {
         w.stripe.script(peers::StripePeer::error(500, "api_error", "Something broke."));
       },
       "Not sent: invoice S-1 could not be checked with Stripe (Stripe answered HTTP 500: "
       "Something broke). Approve it again once Stripe can be reached."},
      {"a long address in Stripe is cut, and the next run still named",
       [&](ReminderWorld& w) {
         w.stripe.update_invoice(kSettledId, {{"customer_email", long_address}});
       },
       "Not sent: invoice S-1 changed in Stripe and its e-mail address is now "
       "accounts.payable.department.for.invoices@subsidiary-hold…, so its reminder was "
       "withdrawn; the next run drafts a new one.",
       false},
      {"a long imported number is cut as well",
       [&](ReminderWorld& w) {
         Mapping m;
         m.number = 0, m.email = 1, m.amount = 2, m.due = 3;
         auto done = invoices_csv_import(
             *w.data,
             "Invoice,Email,Amount,Due\n" + long_number + "," + long_address + ",100,01-05-2024\n",
             m);
         ASSERT_TRUE(done) << done.error();
       },
       "Not sent: invoice " + std::string(21, '7') +
           "… changed in your imported invoices and its e-mail address is now "
           "accounts.payable.depa…, so its reminder was withdrawn; the next run drafts a new "
           "one.",
       false, true},
      // The ordinary case: a short address whole.
      {"a corrected address",
       [&](ReminderWorld& w) {
         w.stripe.update_invoice(kSettledId, {{"customer_email", "ap@example.com"}});
       },
       "Not sent: invoice S-1 changed in Stripe and its e-mail address is now ap@example.com, so "
       "its reminder was withdrawn; the next run drafts a new one.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReminderWorld w;
    c.change(w);
    auto got = c.imported
                   ? w.approve("invoice:csv:" + long_number + ":stage:1", long_number)
                   : w.approve("invoice:stripe:" + std::string(kSettledId) + ":stage:1", "S-1");
    std::string sentence;
    if (c.pending) {
      ASSERT_FALSE(got) << "not a failure";
      sentence = got.error();
    } else {
      ASSERT_TRUE(got) << got.error();
      ASSERT_TRUE(*got) << "may go";
      sentence = **got;
    }
    EXPECT_EQ(sentence, c.sentence);
    EXPECT_LE(util::count_chars(sentence), notify::telegram::kAnswerChars);
  }
}

}  // namespace
}  // namespace tamsolix::invoices
