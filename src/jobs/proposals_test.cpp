/*
 * Runs propose_approval, send_run_digest and one scheduler pass over a test database, with the
 * trust level set by updating the jobs row. A typical test takes a context with a run row of its
 * own, proposes an email, reads the stored columns back as text and then looks at what the
 * channels and the sender received. The expected split is that a sent item reaches the sender and
 * is not announced, while a waiting item is announced, and a dry run does neither. Later tests put
 * the same rules through run_job and let the scheduler expire an old item.
 */
#include "jobs/proposals.h"

#include <gtest/gtest.h>

#include "jobs/engine_fixture_for_test.h"
#include "jobs/run_digest.h"
#include "jobs/run_job.h"
#include "jobs/scheduler_loop.h"
#include "mail/email_meta.h"
#include "notify/ntfy.h"
#include "notify/ntfy_settings.h"
#include "notify/telegram/bot_api.h"
#include "notify/telegram/telegram_config.h"
#include "notify/telegram/telegram_notifier.h"
#include "notify/telegram/telegram_setup.h"
#include "peers/ntfy_peer.h"
#include "peers/telegram_peer.h"
#include "support/approval_doubles.h"

namespace tamsolix::jobs {
namespace {

// A job's proposals and digest reach the real ntfy channel (against its
// stand-in server) and a recording channel; approved email goes to a test
// sender.
class ProposalWorld : public EngineTest {
 protected:
  // Order matters here: approvals_ is built on the data_ opened just before it, and both the
  // channels and the sender must be registered before a test proposes. A missing keychain ends the
  // setup at the first assertion, and GoogleTest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    data_ = testing::open_test_data_with_keychain(dir_.path());
    approvals_ = std::make_shared<approvals::ApprovalsState>(
        data_, std::map<std::string, std::string, std::less<>>{{"j", "The job"}});
    // The digest test expects the names as "ntfy", "recorder", so this registration order is part
    // of what it checks.
    approvals_->register_notifier(std::make_shared<notify::NtfyNotifier>(data_));
    approvals_->register_notifier(recorder_);
    approvals_->register_sender("email", sender_);
    // The tests update and read the row of job "j" without inserting it, so it has to exist once
    // this call is done.
    state_ = scheduler({fake_definition(
        "j", "The job", [](RunContext&) -> RunOutcome { return std::string("done"); })});
  }
  // GoogleTest calls this even after a fatal assertion in SetUp, so data_ is checked before use.
  void TearDown() override {
    if (data_) notify::ntfy_disconnect(*data_).ok();
  }

  // Called only by tests that want ntfy to deliver; the others leave the channel registered but
  // not set up. A failed ASSERT in here leaves this helper, not the calling test.
  void set_up_ntfy() {
    auto done = notify::ntfy_setup(*data_, ntfy_.base_url(), "tamsolix-0123456789abcdefghij");
    ASSERT_TRUE(done) << done.error();
  }

  // A context as run_job builds it, for a run row of its own.
  RunContext context(bool dry_run = false) {
    // The bool is promoted to int, so the SQL gets 0 or 1. Inserting the row directly also
    // bypasses record_run_start, and with it the last_run_at stamp.
    exec("INSERT INTO runs(job_id, dry_run) VALUES ('j', " + std::to_string(dry_run) + ")");
    RunContext ctx;
    ctx.job_id = "j";
    ctx.name = "The job";
    ctx.data = data_;
    ctx.approvals = approvals_;
    // Takes the highest id as the row inserted above, which holds while no other run starts
    // between the two statements.
    ctx.run_id = std::stoll(text("SELECT MAX(id) FROM runs"));
    ctx.dry_run = dry_run;
    return ctx;
  }

  // The body has leading spaces and a trailing newline so that a test can tell whether it is
  // stored untrimmed.
  Proposal email(std::string to) {
    Proposal p;
    p.kind = "email";
    p.body = "  Thanks, it ships today.\n";
    p.to_addr = std::move(to);
    p.subject = "Re: your order";
    p.meta =
        mail::write_email_meta({7, "<m1@example.com>", {"<m0@example.com>", "<m1@example.com>"}});
    return p;
  }

  // A failure is recorded but does not stop the test, which goes on with id 0 and an empty status.
  // Tests that expect a refusal call propose_approval directly.
  ProposalAnswer propose(RunContext& ctx, const Proposal& p) {
    auto answer = propose_approval(ctx, p);
    EXPECT_TRUE(answer) << answer.error().text;
    return answer.value_or(ProposalAnswer{});
  }

  // `column` may be an SQL expression, not just a name. With ||, one NULL operand makes the whole
  // expression NULL, which reads as "<null>" here.
  std::string item(std::int64_t id, std::string_view column) {
    return testing::item_column(*data_, id, column).value_or("<null>");
  }

  peers::NtfyPeer ntfy_;
  // The fixture keeps its own pointers to the recorder and the sender, so tests can read the calls
  // they collected after approvals_ has used them.
  std::shared_ptr<testing::TestNotifier> recorder_ =
      std::make_shared<testing::TestNotifier>("recorder");
  std::shared_ptr<testing::TestSender> sender_ = std::make_shared<testing::TestSender>();
  std::shared_ptr<SchedulerState> state_;
};

TEST_F(ProposalWorld, AskStoresTheItemAndAnnouncesItOnEveryChannel) {
  set_up_ntfy();
  auto ctx = context();
  auto answer = propose(ctx, email("ann@example.com"));
  // No trust was set, so this is the rule a new row starts with.
  EXPECT_EQ(answer.status, "pending");
  EXPECT_EQ(
      item(answer.id, "job_id || '|' || run_id || '|' || kind || '|' || to_addr || '|' || subject"),
      "j|" + std::to_string(ctx.run_id) + "|email|ann@example.com|Re: your order");
  EXPECT_EQ(item(answer.id, "body"), "  Thanks, it ships today.\n");
  EXPECT_EQ(
      item(answer.id, "meta_json"),
      R"({"connectionId":7,"inReplyTo":"<m1@example.com>","references":["<m0@example.com>","<m1@example.com>"]})");
  // Two columns joined: dry_run 0 followed by the status.
  EXPECT_EQ(item(answer.id, "dry_run || status"), "0pending");
  EXPECT_EQ(item(answer.id, "stage_key"), "<null>");
  ASSERT_EQ(recorder_->new_calls().size(), 1u);
  EXPECT_EQ(recorder_->new_calls()[0].job_name, "The job");
  EXPECT_EQ(ntfy_.pushes().size(), 1u);
  // Only ntfy is marked, although the recorder was called as well.
  EXPECT_EQ(item(answer.id, "notified_json"), R"({"ntfy":true})");
  EXPECT_TRUE(sender_->calls().empty());
}

// Mail hands jobs bytes that are not UTF-8. In a proposal's body, subject or
// address they made announcing throw (the Telegram card is JSON): the run
// failed and the item was never announced. They become U+FFFD where the item
// is made, in every text field.
TEST_F(ProposalWorld, TextThatIsNotUtf8IsReplacedAndTheItemIsAnnounced) {
  constexpr const char* kToken = "123456:AAtest-Token_abcdef";
  constexpr std::int64_t kChat = 4242;
  peers::TelegramPeer telegram;
  notify::telegram::set_public_bot_api_for_testing(telegram.base_url());
  // The destructor runs on each way out of the test, a failed ASSERT included, so later tests do
  // not inherit this server's address. Being declared after `telegram`, it is destroyed before the
  // server is.
  struct ApiBack {
    ~ApiBack() { notify::telegram::set_public_bot_api_for_testing(""); }
  } api_back;
  telegram.add_bot(kToken, "tamsolix_test_bot");
  auto channel = std::make_shared<notify::telegram::TelegramNotifier>(data_);
  ASSERT_TRUE(notify::telegram::telegram_setup(*channel, kToken));
  auto bot = notify::telegram::read_telegram_settings(*data_);
  ASSERT_TRUE(bot && *bot);
  // Stores the chat id under which the cards are looked up below.
  ASSERT_TRUE(notify::telegram::update_telegram_config(
      *data_, (*bot)->connection_id,
      [&](notify::telegram::TelegramConfig& c) { c.chat_id = kChat; }));
  approvals_->register_notifier(channel);

  auto ctx = context();
  // 0xE9 opens a three-byte sequence in UTF-8, but "@" follows, so this one byte becomes one
  // U+FFFD, which is EF BF BD in the expected text.
  Proposal p = email("caf\xe9@example.com");
  p.kind = "email";
  p.subject = "Re: caf\xe9 order \xff";
  // 0xC0 never occurs in valid UTF-8 and 0xAF is then a continuation byte with no start, so two
  // replacement characters are expected, one for each byte.
  p.body = "Thanks \xc0\xaf it ships.";
  p.stage_key = "inv-\x80";
  auto answer = propose_approval(ctx, p);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, "pending");
  EXPECT_EQ(item(answer->id, "to_addr"), "caf\xef\xbf\xbd@example.com");
  EXPECT_EQ(item(answer->id, "subject"), "Re: caf\xef\xbf\xbd order \xef\xbf\xbd");
  EXPECT_EQ(item(answer->id, "body"), "Thanks \xef\xbf\xbd\xef\xbf\xbd it ships.");
  EXPECT_EQ(item(answer->id, "stage_key"), "inv-\xef\xbf\xbd");
  auto cards = telegram.messages(kChat);
  ASSERT_EQ(cards.size(), 1u) << "the item is announced on Telegram";
  EXPECT_NE(cards[0].text.find("Re: caf\xef\xbf\xbd order"), std::string::npos) << cards[0].text;
  EXPECT_EQ(recorder_->new_calls().size(), 1u);
  notify::telegram::telegram_disconnect(*channel).ok();
}

TEST_F(ProposalWorld, AutoSendsAtOnceAndReadsTheTrustAtEachProposal) {
  auto ctx = context();
  // Same context for both proposals: if the trust were taken from the context rather than from the
  // row, the second one would wait as well.
  auto first = propose(ctx, email("ann@example.com"));
  EXPECT_EQ(first.status, "pending");

  // The owner changes the trust while the run goes on.
  exec("UPDATE jobs SET trust = 'auto'");
  Proposal second_email = email("bob@example.com");
  second_email.stage_key = "order-17:reply";
  auto second = propose(ctx, second_email);
  EXPECT_EQ(second.status, "sent");
  EXPECT_EQ(item(second.id, "decided_via"), "trust-rule");
  ASSERT_EQ(sender_->calls().size(), 1u);
  EXPECT_EQ(sender_->calls()[0].id, second.id);
  EXPECT_EQ(recorder_->new_calls().size(), 1u);  // only the first, which waited
  // No WHERE is needed, because the first item is still pending and only the second was sent.
  EXPECT_EQ(text("SELECT stage_key FROM sent"), "order-17:reply");
}

TEST_F(ProposalWorld, AskNewSendsOnlyToAnAddressThisJobSentToBefore) {
  testing::insert_job(*data_, "other");
  // Ann is stored in a different case from the one proposed below, and Carl belongs to the other
  // job's history only.
  exec(
      "INSERT INTO sent(job_id, to_addr) VALUES ('j', 'Ann@Example.com'), ('other', "
      "'carl@example.com')");
  exec("UPDATE jobs SET trust = 'ask-new'");
  auto ctx = context();

  auto known = propose(ctx, email("ann@EXAMPLE.com"));
  EXPECT_EQ(known.status, "sent");
  EXPECT_EQ(item(known.id, "decided_via"), "trust-rule");

  // This job has never sent to Carl, so the item waits even though another job has.
  auto other_jobs = propose(ctx, email("carl@example.com"));
  EXPECT_EQ(other_jobs.status, "pending");
  // Without an address there is nothing to compare with the history, so "ask-new" falls back to
  // asking.
  Proposal no_address = email("x");
  no_address.to_addr.reset();
  EXPECT_EQ(propose(ctx, no_address).status, "pending");
  EXPECT_EQ(sender_->calls().size(), 1u);
  EXPECT_EQ(recorder_->new_calls().size(), 2u);
}

TEST_F(ProposalWorld, ASendThatFailsLeavesTheItemPendingAndAnnounced) {
  exec("UPDATE jobs SET trust = 'auto'");
  // The proposal itself still succeeds: the error is kept on the item, and the announcement puts
  // the decision back in the owner's hands.
  sender_->answer_error("The mail server refused the message.");
  auto ctx = context();
  auto answer = propose(ctx, email("ann@example.com"));
  EXPECT_EQ(answer.status, "pending");
  EXPECT_EQ(item(answer.id, "error"), "The mail server refused the message.");
  EXPECT_EQ(recorder_->new_calls().size(), 1u);
}

TEST_F(ProposalWorld, ADryRunProposesButNothingIsDecidedAnnouncedOrSent) {
  set_up_ntfy();
  // With "auto" a real run would send this at once, so the pending status below is due to the dry
  // run alone.
  exec("UPDATE jobs SET trust = 'auto'");
  auto ctx = context(true);
  auto answer = propose(ctx, email("ann@example.com"));
  EXPECT_EQ(answer.status, "pending");
  // Reads as dry_run 1, status "pending" and an empty set of notified channels.
  EXPECT_EQ(item(answer.id, "dry_run || status || notified_json"), "1pending{}");
  EXPECT_EQ(item(answer.id, "decided_via"), "<null>");
  EXPECT_TRUE(sender_->calls().empty());
  EXPECT_TRUE(recorder_->new_calls().empty());
  // send_run_digest returns before its channel loop in a dry run, so even the recorder, which
  // needs no setup, is not named.
  EXPECT_TRUE(send_run_digest(ctx, "Inbox", "Two need you.", "2 need you").empty());
  EXPECT_TRUE(ntfy_.pushes().empty());
}

TEST_F(ProposalWorld, RefusesAnEmptyBodyAndStoresNothing) {
  auto ctx = context();
  Proposal blank = email("ann@example.com");
  // Holds a no-break space (U+00A0) besides the ASCII white space, so a check for ASCII blanks
  // alone would let this body through.
  blank.body = " \n\t\u00a0\n";
  auto refused = propose_approval(ctx, blank);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RunError::failed("a proposal needs a body"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM approvals"), "0");

  Proposal no_meta = email("ann@example.com");
  // Null metadata is stored as an empty object, not as the JSON text "null".
  no_meta.meta = nullptr;
  EXPECT_EQ(item(propose(ctx, no_meta).id, "meta_json"), "{}");
}

TEST_F(ProposalWorld, ADigestGoesToEveryChannelThatIsSetUp) {
  auto ctx = context();
  // ntfy not set up: it does not count, and nothing is logged.
  EXPECT_EQ(send_run_digest(ctx, "Inbox", "Two need you.", "2 need you"),
            std::vector<std::string>{"recorder"});
  EXPECT_TRUE(testing::log_lines(*data_).empty());

  set_up_ntfy();
  EXPECT_EQ(send_run_digest(ctx, "Inbox", "Two need you.", "2 need you"),
            (std::vector<std::string>{"ntfy", "recorder"}));
  ASSERT_EQ(ntfy_.pushes().size(), 1u);
  EXPECT_EQ(ntfy_.pushes()[0].message, "2 need you");

  // ntfy comes first in the list, so the recorder's delivery also shows that the loop goes on
  // after a failing channel.
  ntfy_.refuse_with(500);
  EXPECT_EQ(send_run_digest(ctx, "Inbox", "Two need you.", "2 need you"),
            std::vector<std::string>{"recorder"});
  auto lines = testing::log_lines(*data_);
  // The log was empty before, so the single line belongs to the refused send.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("warn ntfy: could not send the digest: ")) << lines[0];
}

TEST_F(ProposalWorld, ADryRunOfAJobLeavesNoTraceOutsideItsRun) {
  set_up_ntfy();
  exec("UPDATE jobs SET trust = 'auto', state_json = '{\"cursor\":1}'");
  // Unlike the tests above, the context here is the one run_job builds, so the row, the stamp and
  // the saved state are covered too.
  auto d = fake_definition("j", "The job", [this](RunContext& ctx) -> RunOutcome {
    auto proposed = propose_approval(ctx, email("ann@example.com"));
    if (!proposed) return fail(proposed.error());
    send_run_digest(ctx, "Inbox", "One would go out.", "1 would go out");
    ctx.state["cursor"] = 2;
    return std::string("would send 1");
  });
  auto record = run_job(approvals_, d, true);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, "ok");
  // The stored item is counted in the record although it was never announced.
  EXPECT_EQ(record->proposals, 1);
  EXPECT_TRUE(sender_->calls().empty());
  EXPECT_TRUE(recorder_->new_calls().empty());
  EXPECT_TRUE(ntfy_.pushes().empty());
  EXPECT_EQ(text("SELECT last_run_at FROM jobs"), "<null>");
  // The body set the cursor to 2, but work_under_limit hands back no state to save for a dry run.
  EXPECT_EQ(text("SELECT state_json FROM jobs"), R"({"cursor":1})");
}

TEST_F(ProposalWorld, ThePassExpiresStaleItemsAndTellsEveryChannel) {
  // A dry-run context leaves both items pending and unannounced, so the pass is the only thing
  // that can call the recorder.
  auto ctx = context(true);
  auto stale = propose(ctx, email("ann@example.com")).id;
  auto fresh = propose(ctx, email("bob@example.com")).id;
  exec(
      "UPDATE approvals SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ','now','-8 days') WHERE id "
      "= " +
      std::to_string(stale));

  scheduler_pass(*state_, std::chrono::system_clock::now());
  EXPECT_EQ(item(stale, "status"), "expired");
  EXPECT_EQ(item(fresh, "status"), "pending");
  // One call only: the fresh item, still dated now, brings none.
  ASSERT_EQ(recorder_->decided_calls().size(), 1u);
  EXPECT_EQ(recorder_->decided_calls()[0].id, stale);
  EXPECT_EQ(recorder_->decided_calls()[0].status, "expired");
}

}  // namespace
}  // namespace tamsolix::jobs
