/*
 * Takes one data store through a fixed sequence: connector not declared, no mailbox, a damaged
 * mailbox ahead of a good one, then the good one alone. Each step builds on the rows left by the
 * one before, so their order matters.
 */
#include "jobs/job_mailbox.h"

#include <gtest/gtest.h>

#include "mail/mail_config.h"
#include "store/connections.h"
#include "support/test_support.h"

namespace tamsolix::jobs {
namespace {

class JobMailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so nothing below works without a
    // keychain.
    ASSERT_TRUE(testing::keychain_available()) << "run inside tests/peers/keyring_session.sh";
    ctx_.job_id = "inbox-triage";
    ctx_.connectors = {"mail"};
    ctx_.data = testing::open_test_data_with_keychain(dir_.path());
  }
  testing::TempDir dir_;
  RunContext ctx_;
};

TEST_F(JobMailbox, RefusalsAndTheFirstMailbox) {
  ctx_.connectors = {"stripe", "csv"};
  EXPECT_EQ(open_job_mailbox(ctx_).error(),
            RunError::failed("this job did not declare the 'mail' connector and may not use it"));
  ctx_.connectors = {"mail"};
  EXPECT_EQ(open_job_mailbox(ctx_).error(),
            RunError::failed("No mailbox is connected yet. Add one under Your mail."));

  mail::MailConfig c;
  c.preset = "other";
  c.email = "owner@example.com";
  c.username = "owner";
  c.imap = {"127.0.0.1", 143, mail::Security::kPlain};
  c.smtp = {"127.0.0.1", 25, mail::Security::kPlain};
  // This row has another kind and must be passed over by the lookup.
  ASSERT_TRUE(store::add_connection(*ctx_.data, "stripe", "Stripe", "{}", "sk"));
  auto damaged = store::add_connection(*ctx_.data, "mail", "Broken", "not json", "pw");
  ASSERT_TRUE(damaged);
  ASSERT_TRUE(store::add_connection(*ctx_.data, "mail", "Owner", mail::write_mail_config(c), "pw"));
  // The first mailbox is the one the job gets, even when it cannot be opened.
  auto r = open_job_mailbox(ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RunError::Kind::kFailed);
  // rfind from position 0 gives 0 only when the text starts with this prefix; the detail after the
  // parenthesis is left open.
  EXPECT_EQ(r.error().text.rfind("the saved mailbox settings are damaged (", 0), 0u) << r.error().text;

  // With the damaged row gone, "Owner" is the first mail row and the same call succeeds.
  ASSERT_TRUE(store::remove_connection(*ctx_.data, *damaged));
  auto opened = open_job_mailbox(ctx_);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(opened->config.email, "owner@example.com");
  EXPECT_EQ(opened->secret, "pw");
}

}  // namespace
}  // namespace tamsolix::jobs
