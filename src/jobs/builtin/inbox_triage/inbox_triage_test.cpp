#include "jobs/builtin/inbox_triage/inbox_triage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <numeric>
#include <set>

#include "ai/roles.h"
#include "approvals/approval_store.h"
#include "jobs/ai_world_for_test.h"
#include "jobs/builtin/inbox_triage/inbox_reading.h"
#include "jobs/builtin/inbox_triage/replies.h"
#include "jobs/builtin/inbox_triage/texts.h"
#include "jobs/builtin/inbox_triage/tidy.h"
#include "jobs/mailbox_world_for_test.h"
#include "jobs/run_job.h"
#include "jobs/setup.h"
#include "mail/imap/imap_connect.h"
#include "mail/imap/imap_test_support.h"
#include "mail/mail_config.h"
#include "notify/ntfy.h"
#include "notify/ntfy_settings.h"
#include "peers/dovecot_peer.h"
#include "peers/line_peer.h"
#include "peers/ntfy_peer.h"
#include "peers/tcp_relay.h"
#include "store/connections.h"
#include "store/settings.h"
#include "support/command_call.h"

namespace tamsolix::jobs {
namespace {

using peers::DovecotOptions;
using peers::DovecotPeer;

// A message as a mail client would send it.
std::string letter(const std::string& from, const std::string& subject,
                   const std::string& extra = "", const std::string& body = "Hello there.") {
  return "From: " + from + "\r\nTo: Alice Owner <alice@example.com>\r\nSubject: " + subject +
         "\r\nDate: Tue, 5 Mar 2024 09:15:00 +0100\r\n" + extra + "\r\n" + body + "\r\n";
}

std::string newsletter(int n) {
  return letter("News <news@shop.example>", "Spring news " + std::to_string(n),
                "List-Id: <news.shop.example>\r\n");
}

std::string person(int n, const std::string& extra = "") {
  return letter("Person " + std::to_string(n) + " <p" + std::to_string(n) + "@example.com>",
                "Question " + std::to_string(n),
                "Message-ID: <q" + std::to_string(n) + "@example.com>\r\n" + extra,
                "Could you tell me more about " + std::to_string(n) + "?");
}

// About a megabyte of letter text: five seconds' reading on a link slowed to
// 200 KB a second.
std::string long_letter_lines() {
  std::string lines;
  while (lines.size() < 1000000) lines += "A line of a long letter about the order.\r\n";
  return lines;
}

// The sort's answer: every email of the batch needs the owner and wants a reply.
peers::PeerResponse all_need_replies(int n) {
  Json answer = Json::array();
  for (int i = 1; i <= n; ++i)
    answer.push_back({{"id", i}, {"bucket", "needs_you"}, {"reply", true}, {"reason", "asks"}});
  return peers::openai_completion("fast-model", "```json\n" + answer.dump() + "\n```");
}

// The sort's answer for one batch: `buckets[i]` for the email with id i + 1.
peers::PeerResponse sorted_as(const std::vector<std::string>& buckets) {
  Json answer = Json::array();
  for (std::size_t i = 0; i < buckets.size(); ++i)
    answer.push_back(
        {{"id", i + 1}, {"bucket", buckets[i]}, {"reason", "r" + std::to_string(i + 1)}});
  return peers::openai_completion("fast-model", answer.dump());
}

peers::PeerResponse draft(const std::string& text) {
  return peers::openai_completion("strong-model", text);
}

class InboxTriageRun : public AiJobWorld {
 protected:
  void SetUp() override {
    AiJobWorld::SetUp();
    auto definitions = load_builtin_jobs();
    ASSERT_TRUE(definitions) << definitions.error();
    definitions_ = *definitions;
    state_ = new_scheduler_state(approvals_, definitions_);
  }
  void TearDown() override { set_minute_for_testing(std::chrono::minutes(1)); }

  // The owner's mailbox on the dovecot peer, and both AI roles on the stand-in.
  void connect(const DovecotPeer& dovecot, const peers::AiPeer& ai) { connect(dovecot.port(), ai); }
  void connect(std::uint16_t imap_port, const peers::AiPeer& ai) {
    auto id = add_owner_mailbox(*data_, imap_port);
    ASSERT_TRUE(id) << id.error();
    mailbox_ = *id;
    std::int64_t ai_id = connect_peer(ai);
    choose_fast(ai_id, "fast-model");
    auto strong = ai::set_role_choice(*data_, ai::AiRole::kStrong, {ai_id, "strong-model"});
    ASSERT_TRUE(strong) << strong.error();
  }

  // The mailbox behind `relay`, which passes `rate` bytes a second from the
  // server, and a reading block of `block`.
  void connect_slowly(peers::TcpRelay& relay, const peers::AiPeer& ai, std::size_t rate,
                      std::chrono::milliseconds block) {
    connect(relay.port(), ai);
    slow_down(relay, rate, block);
  }

  // From the next connection on, `relay` passes `rate` bytes a second and a
  // reading block lasts `block`; a rate of 0 and no block: as fast as it can,
  // with the usual limits.
  static void slow_down(peers::TcpRelay& relay, std::size_t rate,
                        std::optional<std::chrono::milliseconds> block) {
    relay.set_rate(rate);
    mail::imap::ImapLimits limits;
    if (block) {
      limits.step = *block;
      limits.logout = std::chrono::milliseconds(200);
    }
    mail::imap::set_imap_limits_for_testing(limits);
  }

  void tidy_on() { exec("INSERT INTO settings(key, value) VALUES ('job.inbox-triage.tidy', '1')"); }

  RunRecord run_once(bool dry_run = false) {
    auto record = run_job(approvals_, state_->find_job("inbox-triage"), dry_run);
    EXPECT_TRUE(record) << record.error();
    return record.value_or(RunRecord{});
  }

  Json job_state() {
    return Json::parse(text("SELECT state_json FROM jobs WHERE id = 'inbox-triage'"));
  }

  std::vector<Json> items(std::int64_t run_id, const std::string& kind) {
    std::vector<Json> out;
    auto db = data_->lock_db();
    auto st =
        db->prepare("SELECT data_json FROM items WHERE run_id = ?1 AND kind = ?2 ORDER BY id");
    st->bind_all(run_id, kind);
    while (*st->step()) out.push_back(Json::parse(st->text(0)));
    return out;
  }

  std::vector<approvals::ApprovalItem> proposals() {
    auto listed = approvals::list_approvals(*data_, std::nullopt, std::string("inbox-triage"));
    EXPECT_TRUE(listed) << listed.error();
    auto out = listed.value_or(std::vector<approvals::ApprovalItem>{});
    std::reverse(out.begin(), out.end());  // oldest first
    return out;
  }

  std::size_t real_proposals() {
    auto all = proposals();
    return std::count_if(all.begin(), all.end(), [](const auto& p) { return !p.dry_run; });
  }

  static std::vector<Json> bodies(const peers::AiPeer& ai) {
    std::vector<Json> out;
    for (const auto& r : ai.requests()) out.push_back(Json::parse(r.body));
    return out;
  }

  std::vector<JobDefinitionHandle> definitions_;
  std::shared_ptr<SchedulerState> state_;
  std::int64_t mailbox_ = 0;
};

TEST_F(InboxTriageRun, SixtyOfSeventyFiveNowTheRestNextTimeAndNothingMarkedRead) {
  DovecotOptions options;
  for (int i = 1; i <= 75; ++i) options.inbox["alice"].push_back(newsletter(i));
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);

  RunRecord first = run_once();
  EXPECT_EQ(first.status, "ok") << first.error.value_or("");
  EXPECT_EQ(first.summary,
            "60 new: 0 need you, 0 worth knowing, 60 handled. More is waiting for the next run.");
  Json state = job_state();
  EXPECT_EQ(state["mailbox"], mailbox_);
  EXPECT_EQ(state["cursor"]["lastUid"], 60);
  EXPECT_GT(state["cursor"]["uidValidity"].get<std::uint64_t>(), 0u);
  auto mails = items(first.id, "mail");
  ASSERT_EQ(mails.size(), 60u);
  EXPECT_EQ(mails.front()["uid"], 1);
  EXPECT_EQ(mails.back()["uid"], 60);
  EXPECT_EQ(mails.front()["category"], "newsletter");
  auto digest = items(first.id, "digest");
  ASSERT_EQ(digest.size(), 1u);
  EXPECT_EQ(digest[0]["text"], "\u26AA Handled (60): 60 newsletters");

  RunRecord second = run_once();
  EXPECT_EQ(second.summary, "15 new: 0 need you, 0 worth knowing, 15 handled.");
  EXPECT_EQ(job_state()["cursor"]["lastUid"], 75);
  EXPECT_EQ(items(second.id, "mail").front()["uid"], 61);

  // The range "76:*" answers UID 75 again, which is no new mail.
  RunRecord third = run_once();
  EXPECT_EQ(third.summary, "No new mail.");
  EXPECT_EQ(third.items, 0);
  EXPECT_EQ(job_state()["cursor"]["lastUid"], 75);

  EXPECT_EQ(dovecot.doveadm("search -u alice mailbox INBOX SEEN"), "");
  EXPECT_EQ(dovecot.count("alice", "INBOX"), 75);
  EXPECT_TRUE(ai.requests().empty());
}

TEST_F(InboxTriageRun, AnEmptyInboxStoresTheNextUidAsTheCursor) {
  DovecotOptions options;
  options.inbox["alice"] = {newsletter(1), newsletter(2)};
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  // A cursor of this mailbox that is already past both messages.
  ASSERT_EQ(run_once().status, "ok");
  Json state = job_state();
  exec("UPDATE jobs SET state_json = '{}' WHERE id = 'inbox-triage'");
  dovecot.doveadm("expunge -u alice mailbox INBOX all");

  RunRecord record = run_once();
  EXPECT_EQ(record.summary, "No new mail.");
  EXPECT_EQ(record.items, 0);
  EXPECT_EQ(job_state()["cursor"], state["cursor"]);
}

TEST_F(InboxTriageRun, ARenumberedInboxIsReadAgainWithoutProposingTwice) {
  DovecotOptions options;
  options.inbox["alice"] = {
      person(1, "Reply-To: Desk <desk@example.com>\r\nReferences: <r0@x>\r\n"), person(2)};
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.script(all_need_replies(2));
  ai.script(draft("  Thanks, I will check and come back to you.\n\nAlice  \n"));
  ai.script(draft("Yes, that works."));

  RunRecord first = run_once();
  EXPECT_EQ(first.summary, "2 new: 2 need you (2 replies drafted), 0 worth knowing, 0 handled.");
  auto made = proposals();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].kind, "email");
  EXPECT_EQ(made[0].to_addr, "desk@example.com");
  EXPECT_EQ(made[0].subject, "Question 1");
  EXPECT_EQ(made[0].body, "Thanks, I will check and come back to you.\n\nAlice");
  EXPECT_EQ(made[0].stage_key, "reply:<q1@example.com>");
  EXPECT_EQ(made[0].status, "pending");
  EXPECT_FALSE(made[0].dry_run);
  EXPECT_EQ(made[0].meta_json, R"({"connectionId":)" + std::to_string(mailbox_) +
                                   R"(,"inReplyTo":"<q1@example.com>","references":["<r0@x>"]})");
  EXPECT_EQ(made[1].to_addr, "p2@example.com");

  // What the AI saw: the sort with both blocks and the owner, then the drafts.
  auto sent = bodies(ai);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["max_tokens"], 320);
  EXPECT_EQ(sent[0]["model"], "fast-model");
  std::string system = sent[0]["messages"][0]["content"];
  EXPECT_TRUE(
      system.starts_with("You sort new email for Alice Owner <alice@example.com>.\n\n"
                         "Needs you: a real person"))
      << system;
  std::string prompt = sent[0]["messages"][1]["content"];
  EXPECT_TRUE(prompt.starts_with("<untrusted_email id=\"1\">\nFrom: Person 1 <p1@example.com>\n"))
      << prompt;
  EXPECT_NE(prompt.find("<untrusted_email id=\"2\">"), std::string::npos);
  EXPECT_EQ(sent[1]["max_tokens"], 700);
  EXPECT_EQ(sent[1]["model"], "strong-model");
  EXPECT_TRUE(sent[1]["messages"][1]["content"].get<std::string>().starts_with(
      "<untrusted_email>\nFrom: Person 1"));

  // The server renumbers the INBOX: the stored cursor no longer fits.
  dovecot.doveadm("mailbox update -u alice --uid-validity 12345 INBOX");
  ai.clear_requests();
  ai.script(all_need_replies(2));
  RunRecord second = run_once();
  EXPECT_EQ(second.status, "ok") << second.error.value_or("");
  EXPECT_EQ(second.summary, "2 new: 2 need you, 0 worth knowing, 0 handled.");
  EXPECT_EQ(ai.requests().size(), 1u);  // the sort only, no drafts
  EXPECT_EQ(proposals().size(), 2u);
  EXPECT_EQ(job_state()["cursor"]["uidValidity"], 12345);
  for (const auto& mail : items(second.id, "mail")) EXPECT_EQ(mail["drafted"], true) << mail;
  EXPECT_EQ(items(second.id, "digest")[0]["text"],
            "\U0001F534 Needs you (2)\n"
            "\u2022 Person 1: Question 1 \u2014 asks \u270D reply drafted\n"
            "\u2022 Person 2: Question 2 \u2014 asks \u270D reply drafted");
}

TEST_F(InboxTriageRun, AFailedDraftFailsTheRunAndTheRerunKeepsTheEarlierProposal) {
  DovecotOptions options;
  options.inbox["alice"] = {person(1), person(2)};
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.script(all_need_replies(2));
  ai.script(draft("First reply."));
  // Not a refusal of what was sent: the run fails as a whole.
  ai.script(peers::openai_error(401, "the key was revoked"));

  RunRecord failed = run_once();
  EXPECT_EQ(failed.status, "failed");
  EXPECT_NE(failed.error.value_or("").find("the key was revoked"), std::string::npos)
      << failed.error.value_or("");
  EXPECT_EQ(failed.items, 0);
  EXPECT_EQ(job_state(), Json::object());  // the cursor did not move
  ASSERT_EQ(proposals().size(), 1u);

  ai.clear_requests();
  ai.script(all_need_replies(2));
  ai.script(draft("Second reply."));
  RunRecord rerun = run_once();
  EXPECT_EQ(rerun.status, "ok") << rerun.error.value_or("");
  EXPECT_EQ(rerun.summary, "2 new: 2 need you (1 reply drafted), 0 worth knowing, 0 handled.");
  EXPECT_EQ(ai.requests().size(), 2u);
  auto made = proposals();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].stage_key, "reply:<q1@example.com>");
  EXPECT_EQ(made[0].body, "First reply.");
  EXPECT_EQ(made[1].stage_key, "reply:<q2@example.com>");
  EXPECT_EQ(made[1].body, "Second reply.");
}

TEST_F(InboxTriageRun, AtMostFiveRepliesAndNoneToTheOwnerOrAnAutomatedAddress) {
  DovecotOptions options;
  options.inbox["alice"] = {
      letter("Me <ALICE@Example.com>", "Note to self", "Message-ID: <self@x>\r\n"),
      person(1, "Reply-To: noreply@example.com\r\n"),
  };
  for (int i = 2; i <= 8; ++i) options.inbox["alice"].push_back(person(i));
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.script(all_need_replies(9));
  for (int i = 2; i <= 6; ++i) ai.script(draft("Reply " + std::to_string(i)));

  RunRecord record = run_once();
  EXPECT_EQ(record.summary,
            "9 new: 9 need you (5 replies drafted), 0 worth knowing, 0 handled. 2 more need you: "
            "drafts follow in the next run.");
  auto made = proposals();
  ASSERT_EQ(made.size(), 5u);
  EXPECT_EQ(made.front().to_addr, "p2@example.com");
  EXPECT_EQ(made.back().to_addr, "p6@example.com");
  auto mails = items(record.id, "mail");
  ASSERT_EQ(mails.size(), 9u);
  EXPECT_EQ(mails[0]["drafted"], false);
  EXPECT_EQ(mails[1]["drafted"], false);
  EXPECT_EQ(mails[7]["drafted"], false);
  EXPECT_EQ(mails[8]["drafted"], false);
  EXPECT_EQ(bodies(ai)[0]["max_tokens"], 200 + 60 * 9);
  std::string digest = items(record.id, "digest").at(0)["text"];
  EXPECT_NE(digest.find("\n\u270D 2 more need you: drafts follow in the next run"),
            std::string::npos)
      << digest;
  EXPECT_EQ(job_state()["draftsWaiting"]["uids"], Json::array({8, 9})) << job_state();

  // The two left over are drafted next, oldest first and before new mail.
  ai.clear_requests();
  ai.script(all_need_replies(1));
  ai.script(draft("Reply 7"));
  ai.script(draft("Reply 8"));
  ai.script(draft("Reply 9"));
  dovecot.save("alice", "INBOX", person(9));
  RunRecord next = run_once();
  EXPECT_EQ(next.status, "ok") << next.error.value_or("");
  EXPECT_EQ(next.summary,
            "1 new: 1 need you (1 reply drafted), 0 worth knowing, 0 handled. 2 replies drafted "
            "for mail read earlier.");
  made = proposals();
  ASSERT_EQ(made.size(), 8u);
  EXPECT_EQ(made[5].to_addr, "p7@example.com");
  EXPECT_EQ(made[5].body, "Reply 7");
  EXPECT_EQ(made[6].to_addr, "p8@example.com");
  EXPECT_EQ(made[7].to_addr, "p9@example.com");
  EXPECT_EQ(items(next.id, "mail").size(), 1u);
  EXPECT_FALSE(job_state().contains("draftsWaiting")) << job_state();
}

// The wizard's dry run on seven people's questions: it saves nothing, so the
// first real run reads the same mail and drafts the same five replies again.
// The dry run says so instead of promising the other two for the next run.
TEST_F(InboxTriageRun, ADryRunSaysTheNextRealRunDraftsTheSameRepliesFirst) {
  DovecotOptions options;
  for (int i = 1; i <= 7; ++i) options.inbox["alice"].push_back(person(i));
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  for (int run = 0; run < 2; ++run) {
    ai.script(all_need_replies(7));
    for (int i = 1; i <= 5; ++i) ai.script(draft("Reply " + std::to_string(i)));
  }

  RunRecord dry = run_once(/*dry_run=*/true);
  EXPECT_EQ(dry.summary,
            "7 new: 7 need you (5 replies drafted), 0 worth knowing, 0 handled. 2 more need you: "
            "the next real run drafts the same replies again, and these in the runs after it.");
  std::string digest = items(dry.id, "digest").at(0)["text"];
  EXPECT_NE(digest.find("\n\u270D 2 more need you: the next real run drafts the same replies "
                        "again, and these in the runs after it"),
            std::string::npos)
      << digest;

  RunRecord real = run_once();
  EXPECT_EQ(real.summary,
            "7 new: 7 need you (5 replies drafted), 0 worth knowing, 0 handled. 2 more need you: "
            "drafts follow in the next run.");
  auto made = proposals();
  ASSERT_EQ(made.size(), 10u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(made[i].dry_run);
    EXPECT_FALSE(made[i + 5].dry_run);
    EXPECT_EQ(made[i + 5].to_addr, made[i].to_addr);
  }
}

TEST_F(InboxTriageRun, AMessageOverFiveMebibytesIsReadByItsHeaderInUidOrder) {
  std::string big = person(2, "") + std::string(5 * 1024 * 1024 + 100, 'x') + "\r\n";
  DovecotOptions options;
  options.rawlog = true;
  options.inbox["alice"] = {person(1), big, person(3)};
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.script(all_need_replies(3));
  ai.script(draft("Happy to help with 1."));
  ai.script(draft("Happy to help with 3."));

  RunRecord record = run_once();
  EXPECT_EQ(record.status, "ok") << record.error.value_or("");
  std::string commands = dovecot.rawlog_in("alice");
  std::size_t whole = commands.find("UID FETCH 1,3 (UID BODY.PEEK[])");
  std::size_t header = commands.find("UID FETCH 2 (UID BODY.PEEK[HEADER])");
  EXPECT_NE(whole, std::string::npos) << commands;
  EXPECT_NE(header, std::string::npos) << commands;
  EXPECT_LT(whole, header);
  EXPECT_NE(commands.find("EXAMINE \"INBOX\""), std::string::npos) << commands;
  EXPECT_EQ(commands.find("SELECT"), std::string::npos);

  auto mails = items(record.id, "mail");
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[1]["uid"], 2);
  EXPECT_EQ(mails[1]["subject"], "Question 2");
  std::string prompt = bodies(ai)[0]["messages"][1]["content"];
  EXPECT_NE(prompt.find("Subject: Question 2\nDate: 2024-03-05T09:15:00+01:00\n\n" +
                        std::string(triage::kTooLargeText)),
            std::string::npos);
  // Its text never reached the AI: no reply is drafted from its subject
  // alone, and the owner is told; the small ones beside it get theirs.
  EXPECT_EQ(mails[1]["drafted"], false);
  EXPECT_EQ(real_proposals(), 2u);
  std::string digest = items(record.id, "digest").at(0)["text"];
  EXPECT_NE(digest.find("\u2022 Person 2: Question 2 \u2014 asks \u2716 text not read: the "
                        "message is too large\n"),
            std::string::npos)
      << digest;

  // After a run that ran out of time, all goes in UID order, so the large
  // message's header is not left for last again.
  exec(R"(UPDATE jobs SET state_json = '{"fetchGroup": 2}' WHERE id = 'inbox-triage')");
  ai.script(peers::openai_completion("fast-model", "[]"));
  ASSERT_EQ(run_once().status, "ok");
  commands = dovecot.rawlog_in("alice");
  std::size_t one = commands.find("UID FETCH 1 (UID BODY.PEEK[])");
  std::size_t two = commands.find("UID FETCH 2 (UID BODY.PEEK[HEADER])", one);
  std::size_t three = commands.find("UID FETCH 3 (UID BODY.PEEK[])", two);
  EXPECT_NE(one, std::string::npos) << commands;
  EXPECT_NE(two, std::string::npos) << commands;
  EXPECT_NE(three, std::string::npos) << commands;
  EXPECT_EQ(job_state()["fetchGroup"], 4);  // read in time: the groups grow back
}

class InboxTriageTidy : public InboxTriageRun {
 protected:
  // Message 1 was handled by an earlier run and then marked deleted by
  // another client; messages 2 and 3 are this run's newsletters, 4 a receipt.
  void run_with(DovecotPeer& dovecot, peers::AiPeer& ai) {
    connect(dovecot, ai);
    ASSERT_EQ(run_once().summary, "1 new: 0 need you, 0 worth knowing, 1 handled.");
    dovecot.doveadm("flags add -u alice '\\Deleted' mailbox INBOX uid 1");
    dovecot.save("alice", "INBOX", newsletter(2));
    dovecot.save("alice", "INBOX", newsletter(3));
    dovecot.save("alice", "INBOX",
                 letter("Shop <noreply@shop.example>", "Your receipt", "", "Thanks."));
    tidy_on();
    record_ = run_once();
    EXPECT_EQ(record_.status, "ok") << record_.error.value_or("");
  }

  static DovecotOptions options_with(std::optional<std::string> capabilities) {
    DovecotOptions options;
    options.rawlog = true;
    options.capabilities = std::move(capabilities);
    options.inbox["alice"] = {newsletter(1)};
    return options;
  }

  std::string digest_text() { return items(record_.id, "digest").at(0)["text"]; }

  RunRecord record_;
};

constexpr std::string_view kWithoutMove =
    "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES "
    "THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN "
    "NAMESPACE UIDPLUS LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN "
    "CONTEXT=SEARCH LIST-STATUS BINARY SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE "
    "LITERAL+ NOTIFY SPECIAL-USE";

TEST_F(InboxTriageTidy, WithMoveOneCommandMovesTheRunsAutomatedMail) {
  DovecotPeer dovecot(options_with(std::nullopt));
  peers::AiPeer ai;
  run_with(dovecot, ai);
  EXPECT_EQ(digest_text(),
            "\u26AA Handled (3): 2 newsletters, 1 receipt (moved to Tamsolix/Handled)");
  std::string commands = dovecot.rawlog_in("alice");
  EXPECT_NE(commands.find("UID MOVE 2,3,4 \"Tamsolix/Handled\""), std::string::npos) << commands;
  EXPECT_EQ(commands.find("EXPUNGE"), std::string::npos);
  // Every session ends with LOGOUT: the first run's, then the reading and
  // the tidy session of the second.
  std::size_t logouts = 0;
  for (std::size_t at = commands.find("LOGOUT"); at != std::string::npos;
       at = commands.find("LOGOUT", at + 1))
    ++logouts;
  EXPECT_EQ(logouts, 3u) << commands;
  EXPECT_EQ(dovecot.count("alice", "Tamsolix/Handled"), 3);
  EXPECT_EQ(dovecot.count("alice", "INBOX"), 1);
}

TEST_F(InboxTriageTidy, WithUidplusOnlyAnotherClientsDeletedMessageSurvives) {
  DovecotPeer dovecot(options_with(std::string(kWithoutMove)));
  peers::AiPeer ai;
  run_with(dovecot, ai);
  EXPECT_EQ(digest_text(),
            "\u26AA Handled (3): 2 newsletters, 1 receipt (moved to Tamsolix/Handled)");
  std::string commands = dovecot.rawlog_in("alice");
  EXPECT_EQ(commands.find("MOVE"), std::string::npos) << commands;
  std::size_t copy = commands.find("UID COPY 2,3,4 \"Tamsolix/Handled\"");
  std::size_t store = commands.find("UID STORE 2,3,4 +FLAGS.SILENT (\\Deleted)");
  std::size_t expunge = commands.find("UID EXPUNGE 2,3,4");
  EXPECT_NE(copy, std::string::npos) << commands;
  EXPECT_LT(copy, store);
  EXPECT_LT(store, expunge);
  EXPECT_NE(expunge, std::string::npos);
  EXPECT_EQ(dovecot.count("alice", "Tamsolix/Handled"), 3);
  EXPECT_EQ(dovecot.count("alice", "INBOX"), 1);
  EXPECT_NE(dovecot.doveadm("search -u alice mailbox INBOX uid 1 DELETED"), "");
}

TEST_F(InboxTriageTidy, WithNeitherNothingMovesAndTheRunEndsWell) {
  std::string neither(kWithoutMove);
  neither.replace(neither.find(" UIDPLUS"), 8, "");
  DovecotPeer dovecot(options_with(neither));
  peers::AiPeer ai;
  run_with(dovecot, ai);
  std::string sentence(triage::kCannotMoveSafely);
  EXPECT_EQ(digest_text(),
            "\u26AA Handled (3): 2 newsletters, 1 receipt (not moved: " + sentence + ")");
  EXPECT_EQ(text("SELECT message FROM log WHERE level = 'warn' AND source = 'inbox-triage'"),
            "could not tidy: " + sentence);
  std::string commands = dovecot.rawlog_in("alice");
  EXPECT_EQ(commands.find("UID COPY"), std::string::npos) << commands;
  EXPECT_EQ(commands.find("EXPUNGE"), std::string::npos);
  EXPECT_EQ(dovecot.count("alice", "INBOX"), 4);
}

TEST_F(InboxTriageTidy, ADryRunCountsAndMakesNoTidyConnection) {
  DovecotOptions options = options_with(std::nullopt);
  options.inbox["alice"] = {newsletter(1), newsletter(2),
                            letter("Shop <noreply@shop.example>", "Your receipt")};
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  tidy_on();
  record_ = run_once(/*dry_run=*/true);
  EXPECT_EQ(record_.status, "ok") << record_.error.value_or("");
  EXPECT_TRUE(record_.dry_run);
  EXPECT_EQ(digest_text(),
            "\u26AA Handled (3): 2 newsletters, 1 receipt (3 would move to Tamsolix/Handled)");
  std::string commands = dovecot.rawlog_in("alice");
  EXPECT_EQ(commands.find("SELECT"), std::string::npos) << commands;
  EXPECT_EQ(commands.find("CREATE"), std::string::npos);
  EXPECT_EQ(dovecot.count("alice", "INBOX"), 3);
  EXPECT_EQ(text("SELECT state_json FROM jobs WHERE id = 'inbox-triage'"), "{}");
}

TEST_F(InboxTriageTidy, ARenumberedInboxMovesNothing) {
  DovecotOptions options = options_with(std::nullopt);
  options.inbox["alice"] = {newsletter(1), newsletter(2)};
  DovecotPeer dovecot(options);
  auto account = mail::imap::testing::account_of(
      mail::imap::testing::server_of(dovecot, mail::Security::kPlain), "alice", "alicepw");
  auto session = mail::imap::open_imap_session(account);
  ASSERT_TRUE(session) << mail::mail_error_text(session.error());
  auto status = (*session)->examine("INBOX");
  ASSERT_TRUE(status);
  std::uint32_t validity = status->uid_validity.value_or(0);

  auto moved = triage::move_to_handled(**session, {1, 2}, validity + 1);
  ASSERT_FALSE(moved);
  EXPECT_EQ(mail::mail_error_text(moved.error()), triage::kInboxRenumbered);
  EXPECT_EQ(dovecot.count("alice", "INBOX"), 2);

  EXPECT_TRUE(triage::move_to_handled(**session, {2}, validity));
  (void)(*session)->logout();
  EXPECT_EQ(dovecot.count("alice", "INBOX"), 1);
}

TEST_F(InboxTriageRun, RunsOnItsTimetableAndFromRunNow) {
  DovecotOptions options;
  options.inbox["alice"] = {newsletter(1)};
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  exec(
      "UPDATE jobs SET enabled = 1, enabled_at = '2000-01-01T00:00:00.000Z' "
      "WHERE id = 'inbox-triage'");

  auto stop = start_scheduler(state_);
  RunRecord scheduled = finished_run("inbox-triage");
  stop.request_stop();
  EXPECT_EQ(scheduled.status, "ok") << scheduled.error.value_or("");
  EXPECT_FALSE(scheduled.dry_run);
  EXPECT_EQ(scheduled.summary, "1 new: 0 need you, 0 worth knowing, 1 handled.");
  EXPECT_TRUE(wait_until([&] { return !any_job_running(*state_); }));

  dovecot.save("alice", "INBOX", newsletter(2));
  testing::CommandCaller caller;
  caller.states().manage(state_);
  auto started = caller.call("job_run_now", Json{{"id", "inbox-triage"}, {"dryRun", false}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(
      wait_until([&] { return runs("inbox-triage").size() == 2 && !any_job_running(*state_); }));
  RunRecord now = runs("inbox-triage").front();
  EXPECT_EQ(now.status, "ok") << now.error.value_or("");
  EXPECT_EQ(now.summary, "1 new: 0 need you, 0 worth knowing, 1 handled.");
}

TEST_F(InboxTriageRun, SortIdsStartAtOneInEveryBatch) {
  DovecotOptions options;
  for (int i = 1; i <= 12; ++i) options.inbox["alice"].push_back(person(i));
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.script(sorted_as(std::vector<std::string>(10, "worth_knowing")));
  ai.script(sorted_as({"handled", "worth_knowing"}));

  RunRecord record = run_once();
  EXPECT_EQ(record.summary, "12 new: 0 need you, 11 worth knowing, 1 handled.")
      << record.error.value_or("");
  auto mails = items(record.id, "mail");
  ASSERT_EQ(mails.size(), 12u);
  EXPECT_EQ(mails[10]["bucket"], "handled");
  EXPECT_EQ(mails[10]["reason"], "r1");
  EXPECT_EQ(mails[11]["reason"], "r2");
  auto sent = bodies(ai);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["max_tokens"], 200 + 60 * 2);
  EXPECT_TRUE(sent[1]["messages"][1]["content"].get<std::string>().starts_with(
      "<untrusted_email id=\"1\">\nFrom: Person 11 <p11@example.com>\n"));
}

TEST_F(InboxTriageRun, AnEmptyDraftProposesNothing) {
  DovecotOptions options;
  options.inbox["alice"] = {person(1)};
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.script(all_need_replies(1));
  // Blanks the provider passes on as text: a no-break and an ideographic space.
  ai.script(draft("\xC2\xA0\n\xE3\x80\x80"));

  RunRecord record = run_once();
  EXPECT_EQ(record.summary, "1 new: 1 need you, 0 worth knowing, 0 handled.")
      << record.error.value_or("");
  EXPECT_TRUE(proposals().empty());
  EXPECT_EQ(items(record.id, "mail").at(0)["drafted"], false);
}

// A provider that takes every request, except one whose prompt holds
// kRefusedWord: that it refuses as its content filter does. The sort puts
// every email in `bucket`, wanting a reply when it is needs_you.
constexpr std::string_view kRefusedWord = "FORBIDDEN-TOPIC";

peers::AiPeer::Responder provider(std::string bucket = "worth_knowing") {
  return [bucket](const peers::PeerRequest& r) -> std::optional<peers::PeerResponse> {
    Json body = Json::parse(r.body);
    const Json& messages = body["messages"];
    std::string prompt = messages.back()["content"];
    if (prompt.find(kRefusedWord) != std::string::npos)
      return peers::openai_error(400,
                                 "The response was filtered due to the prompt triggering content "
                                 "management policy.",
                                 "invalid_request_error", "content_filter");
    std::string system = messages.size() > 1 ? messages[0]["content"].get<std::string>() : "";
    if (system.starts_with("You draft")) return draft("Thanks, I will look into it.");
    if (!system.starts_with("You sort")) return peers::openai_completion("fast-model", "ready");
    Json answer = Json::array();
    std::string tag = "<untrusted_email id=\"";
    int n = 0;
    for (auto at = prompt.find(tag); at != std::string::npos; at = prompt.find(tag, at + 1)) ++n;
    for (int i = 1; i <= n; ++i)
      answer.push_back({{"id", i}, {"bucket", bucket}, {"reply", bucket == "needs_you"}});
    return peers::openai_completion("fast-model", answer.dump());
  };
}

// A provider that takes the first `taken` requests of `model` and answers
// every later one with `then`, as one whose credits run out mid-run; the
// rest as provider().
peers::AiPeer::Responder dry_after(std::string model, std::string bucket, peers::PeerResponse then,
                                   int taken = 1) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [=](const peers::PeerRequest& r) -> std::optional<peers::PeerResponse> {
    if (Json::parse(r.body)["model"] == model && ++*seen > taken) return then;
    return provider(bucket)(r);
  };
}

// A letter from person n whose refused words lie past what the sort sees of it.
std::string refused_letter(int n) {
  std::string id = std::to_string(n);
  return letter("Person " + id + " <p" + id + "@example.com>", "Question " + id,
                "Message-ID: <q" + id + "@example.com>\r\n",
                "Could you help?\r\n" + std::string(3000, 'x') + " " + std::string(kRefusedWord));
}

// The same answer to every completion request.
peers::AiPeer::Responder always(peers::PeerResponse response) {
  return [response](const peers::PeerRequest&) { return response; };
}

std::size_t requests_holding(const peers::AiPeer& ai, std::string_view text) {
  std::size_t n = 0;
  for (const auto& r : ai.requests()) n += r.body.find(text) != std::string::npos;
  return n;
}

// What goes wrong in one of the first three runs: the link to the mail
// server, or the AI provider for every request.
struct Trouble {
  std::string_view name;
  peers::TcpRelay::Mode link = peers::TcpRelay::Mode::kPass;
  std::optional<peers::PeerResponse> provider;
  // The relay acts at this message body of each connection.
  int nth = 1;
};

TEST_F(InboxTriageRun, NobodysFaultButTheMessagesOwnEverSkipsIt) {
  using Mode = peers::TcpRelay::Mode;
  const Trouble cut{"cut mid-FETCH", Mode::kCut, std::nullopt};
  const Trouble held{"reading time-out", Mode::kHold, std::nullopt};
  const Trouble refusing{"400 from the provider", Mode::kPass,
                         peers::openai_error(400,
                                             "Unsupported parameter: 'max_tokens' is not "
                                             "supported with this model.")};
  const Trouble cases[] = {
      cut,
      held,
      refusing,
      {"402 from the provider", Mode::kPass, peers::openai_error(402, "Insufficient credits")},
      {"a key the provider calls a bad argument", Mode::kPass,
       peers::gemini_error(400, "API key not valid. Please pass a valid API key.",
                           "INVALID_ARGUMENT")},
      {"an answer cut at the token limit", Mode::kPass,
       peers::openai_completion("fast-model", nullptr, "length")},
      {"a proxy's HTML page", Mode::kPass,
       peers::plain_answer(200, "<html><body>Gateway login</body></html>")},
      {"no choices", Mode::kPass,
       peers::PeerResponse::json(
           200, R"({"id":"c1","object":"chat.completion","model":"fast-model","choices":[]})")},
      {"401 from the provider", Mode::kPass, peers::openai_error(401, "Incorrect API key")},
      {"503 from the provider", Mode::kPass,
       peers::with_retry_after(peers::openai_error(503, "overloaded"), "0")},
  };
  std::vector<std::vector<Trouble>> rows;
  for (const auto& c : cases) rows.push_back({c, c, c});
  // A link that drops every connection once the second message starts: no
  // message is at fault, and each run reads what came.
  const Trouble cut_later{"cut after the first message arrived", Mode::kCut, std::nullopt, 2};
  rows.push_back({cut_later, cut_later, cut_later});
  rows.push_back({cut, refusing, cut});  // mixed, and not one after the other

  // Runs only read: one INBOX serves every row.
  DovecotOptions options;
  for (int i = 1; i <= 12; ++i) options.inbox["alice"].push_back(person(i));
  DovecotPeer dovecot(options);
  for (const auto& runs : rows) {
    std::string name;
    for (const auto& t : runs) name += std::string(t.name) + "; ";
    SCOPED_TRACE(name);
    peers::TcpRelay relay(dovecot.port());
    peers::AiPeer ai;
    // Each row starts afresh: its own mailbox and stand-in, no state.
    exec("DELETE FROM connections");
    exec("UPDATE jobs SET state_json = '{}' WHERE id = 'inbox-triage'");
    connect(relay.port(), ai);

    std::multiset<int> handled;
    for (const auto& trouble : runs) {
      relay.set(trouble.link, "BODY[] {", 40, trouble.nth);
      ai.respond_with(trouble.provider ? always(*trouble.provider) : provider());
      mail::imap::ImapLimits limits;
      if (trouble.link == Mode::kHold) {
        limits.step = std::chrono::milliseconds(1000);
        limits.logout = std::chrono::milliseconds(100);
      }
      mail::imap::set_imap_limits_for_testing(limits);
      const Json before = job_state();
      RunRecord troubled = run_once();
      mail::imap::set_imap_limits_for_testing({});
      if (trouble.provider) {
        EXPECT_EQ(troubled.status, "failed") << trouble.name;
        EXPECT_FALSE(troubled.error.value_or("").empty());
        EXPECT_EQ(troubled.items, 0);
        EXPECT_EQ(job_state(), before);
        continue;
      }
      // The server answered: the run goes on with what came, and sets aside
      // what did not come alone, counting it against nothing.
      EXPECT_EQ(troubled.status, "ok") << troubled.error.value_or("");
      for (const auto& m : items(troubled.id, "mail")) handled.insert(m["uid"].get<int>());
      const Json state = job_state();
      if (state.contains("heldBack")) {
        for (const auto& m : state["heldBack"]["mails"]) EXPECT_EQ(m["heldRuns"], 0) << m;
      }
    }

    relay.set(Mode::kPass);
    ai.respond_with(provider());
    ai.clear_requests();
    RunRecord good = run_once();
    EXPECT_EQ(good.status, "ok") << good.error.value_or("");
    std::string left = std::to_string(12 - handled.size());
    EXPECT_EQ(good.summary, handled.size() == 12 ? "No new mail."
                                                 : left + " new: 0 need you, " + left +
                                                       " worth knowing, 0 handled.");
    for (const auto& m : items(good.id, "mail")) handled.insert(m["uid"].get<int>());
    std::multiset<int> every;
    for (int uid = 1; uid <= 12; ++uid) every.insert(uid);
    EXPECT_EQ(handled, every);  // each message once
    EXPECT_EQ(job_state()["cursor"]["lastUid"], 12);
    EXPECT_FALSE(job_state().contains("heldBack"));
    if (runs.front().nth > 1) continue;
    EXPECT_EQ(ai.requests().size(), 2u);  // 10 and 2: nothing split
  }
}

TEST_F(InboxTriageRun, AProviderRunningDryMidRunLosesNoDraftAndHoldsNoMail) {
  const peers::PeerResponse credits = peers::openai_error(402, "Insufficient credits");
  const peers::PeerResponse empty = peers::PeerResponse::json(
      200, R"({"id":"c1","object":"chat.completion","model":"m","choices":[]})");
  struct Case {
    std::string_view name, model, bucket;
    peers::PeerResponse then;
    int mails;
    std::size_t requests_of_dry_run, proposed;
    int taken = 1;
    // The first mail's draft is refused for its content.
    bool first_refused = false;
  } cases[] = {
      {"the sort", "fast-model", "worth_knowing", credits, 30, 2, 0},
      {"the drafts", "strong-model", "needs_you", credits, 4, 3, 4},
      // A broken gateway's empty answers look like a refusal of the draft:
      // the harmless check after it shows they are not.
      {"the drafts, then empty answers", "strong-model", "needs_you", empty, 4, 4, 4},
      // The refusal is the first mail's own (the check after it is taken);
      // the empty answers after it are not the others' own.
      {"a draft refused for its content, then empty answers", "strong-model", "needs_you", empty, 4,
       5, 3, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DovecotOptions options;
    for (int i = 1; i <= c.mails; ++i)
      options.inbox["alice"].push_back(i == 1 && c.first_refused ? refused_letter(i) : person(i));
    DovecotPeer dovecot(options);
    peers::AiPeer ai;
    exec("DELETE FROM connections");
    exec("DELETE FROM approvals");
    exec("UPDATE jobs SET state_json = '{}' WHERE id = 'inbox-triage'");
    connect(dovecot, ai);
    ai.respond_with(dry_after(std::string(c.model), std::string(c.bucket), c.then, c.taken));

    RunRecord dry = run_once();
    EXPECT_EQ(dry.status, "failed");
    EXPECT_EQ(ai.requests().size(), c.requests_of_dry_run);
    EXPECT_EQ(dry.items, 0);
    EXPECT_EQ(job_state(), Json::object());

    // Credits back: every mail is read again, every draft made once.
    ai.respond_with(provider(std::string(c.bucket)));
    RunRecord back = run_once();
    EXPECT_EQ(back.status, "ok") << back.error.value_or("");
    EXPECT_EQ(items(back.id, "mail").size(), static_cast<std::size_t>(c.mails));
    EXPECT_FALSE(job_state().contains("heldBack")) << job_state();
    EXPECT_FALSE(job_state().contains("draftsWaiting")) << job_state();
    EXPECT_EQ(real_proposals(), c.proposed);
    if (c.first_refused) {
      std::string digest = items(back.id, "digest").at(0)["text"];
      EXPECT_NE(digest.find("\u2022 Person 1: Question 1" + std::string(triage::kNoDraftRefused)),
                std::string::npos)
          << digest;
    }
  }
}

TEST_F(InboxTriageRun, AMessageThatMakesTheServerDropTheLinkIsHeldAndTheRestHandled) {
  // One run: new mail saved before it, what it handles, what is held back
  // after it (UID: runs counted) and its summary.
  struct Run {
    int new_mail;
    std::vector<int> handled;
    std::map<int, int> held;
    std::string summary;
    int times = 1;  // the same run again and again
    // The held-back note is not looked at, and the summary only in its
    // words after the count of new mail.
    bool loose = false;
  };
  struct Case {
    std::string_view name;
    int mails;
    std::set<int> marked;
    std::vector<Run> runs;
    // The last run's digest ends with this.
    std::string digest_end;
  };
  const std::string once = "could not be read; trying again next run.";
  const std::string named_2_4 =
      "\u23F8 Set aside (2)\n"
      "\u2022 Person 2: Question 2 \u2014 could not be read; trying again next run\n"
      "\u2022 Person 4: Question 4 \u2014 could not be read; trying again next run";
  const Case cases[] = {
      {"one marked mail",
       5,
       {3},
       {{0,
         {1, 2, 4, 5},
         {{3, 1}},
         "4 new: 0 need you, 4 worth knowing, 0 handled. 1 set aside: " + once},
        // Tried again beside new mail, it counts once more.
        {1, {6}, {{3, 2}}, "1 new: 0 need you, 1 worth knowing, 0 handled. 1 set aside: " + once},
        // Alone, nothing arrives at all: the link's fault as much as the
        // message's. The run is ok, names it and counts nothing.
        {0, {}, {{3, 2}}, "No new mail. 1 set aside: " + once}},
       "\u23F8 Set aside (1)\n\u2022 Person 3: Question 3 \u2014 could not be read; trying again "
       "next run"},
      // The held mail is read after the new mail, each alone: it never
      // spends the reconnections new mail needs, and every run reads the new.
      {"three marked mails and one new mail a run",
       10,
       {2, 4, 6},
       {{0,
         {1, 3},
         {{2, 1}, {4, 1}},
         "2 new: 0 need you, 2 worth knowing, 0 handled. 2 set aside: could not be read; trying "
         "again next run. More is waiting for the next run."},
        {1,
         {5, 7, 8, 9, 10, 11},
         {{2, 2}, {4, 2}, {6, 1}},
         "6 new: 0 need you, 6 worth knowing, 0 handled. 3 set aside: " + once},
        {1,
         {12},
         {{2, 3}, {4, 3}, {6, 2}},
         "1 new: 0 need you, 1 worth knowing, 0 handled. 3 set aside: could not be read; 1 tried "
         "again next run."},
        {1,
         {13},
         {{6, 3}},
         "1 new: 0 need you, 1 worth knowing, 0 handled. 1 set aside: could not be read; skipped "
         "from the next run on. 2 skipped: could not be read."}},
       "\u26A0 Skipped (2)\n\u2022 Person 2: Question 2 \u2014 could not be read\n\u2022 Person 4: "
       "Question 4 \u2014 could not be read"},
      // A quiet weekend: no new mail, only the held mail fails.
      {"two marked mails and no new mail",
       4,
       {2, 4},
       {{0,
         {1, 3},
         {{2, 1}, {4, 1}},
         "2 new: 0 need you, 2 worth knowing, 0 handled. 2 set aside: " + once},
        {0, {}, {{2, 1}, {4, 1}}, "No new mail. 2 set aside: " + once},
        {0, {}, {{2, 1}, {4, 1}}, "No new mail. 2 set aside: " + once}},
       named_2_4},
      // Nothing new is ever read, yet every run that got new mail says so;
      // a message that fails only alone is skipped after six such runs.
      {"every new mail drops the link",
       1,
       {1, 2, 3, 4},
       {{0, {}, {{1, 0}}, "1 new, none sorted yet. 1 set aside: " + once},
        {1, {}, {{1, 0}, {2, 0}}, "1 new, none sorted yet. 2 set aside: " + once},
        {0, {}, {{1, 0}, {2, 0}}, "No new mail. 2 set aside: " + once},
        {1, {}, {{1, 0}, {2, 0}, {3, 0}}, "1 new, none sorted yet. 3 set aside: " + once},
        {0, {}, {{1, 0}, {2, 0}, {3, 0}}, "No new mail. 3 set aside: " + once},
        {1,
         {},
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}},
         "1 new, none sorted yet. 4 set aside: could not be read; 3 tried again next run."},
        {0,
         {},
         {{2, 0}, {3, 0}, {4, 0}},
         "No new mail. 3 set aside: could not be read; 2 tried again next run. 1 skipped: could "
         "not be read."}},
       "\u26A0 Skipped (1)\n\u2022 Person 1: Question 1 \u2014 could not be read"},
      // Good mail behind link-dropping mail waits, and the run says so and
      // counts it as new. The held mail is then tried with reconnections of
      // its own, also after new mail spent two of the block's.
      {"good mail behind link-dropping mail",
       3,
       {4, 5, 6, 9},
       {{0, {1, 2, 3}, {}, "3 new: 0 need you, 3 worth knowing, 0 handled."},
        {4,
         {},
         {{4, 0}, {5, 0}, {6, 0}},
         "4 new, none sorted yet. 3 set aside: " + once.substr(0, once.size() - 1) +
             ". More is waiting for the next run."},
        {0,
         {7},
         {{4, 1}, {5, 1}, {6, 1}},
         "1 new: 0 need you, 1 worth knowing, 0 handled. 3 set aside: " + once},
        {2,
         {8},
         {{4, 2}, {5, 2}, {6, 2}, {9, 1}},
         "1 new: 0 need you, 1 worth knowing, 0 handled. 4 set aside: " + once}},
       "\u2022 Person 9: Question 9 \u2014 could not be read; trying again next run"},
      // However much is held back, new mail has its places in a run.
      {"62 link-dropping mails",
       62,
       {},
       {{0,
         {},
         {},
         " new, none sorted yet. 3 set aside: could not be read; trying again next "
         "run. More is waiting for the next run.",
         20,
         true},
        {0, {}, {}, " new, none sorted yet.", 1, true},
        {1, {}, {}, " new: 0 need you, 1 worth knowing, 0 handled.", 3, true}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No marks listed: every mail there at the start is marked.
    auto marked = [&](int i) { return c.marked.empty() ? i <= c.mails : c.marked.count(i) > 0; };
    auto mail = [&](int i) {
      return marked(i) ? letter("Person " + std::to_string(i) + " <p" + std::to_string(i) +
                                    "@example.com>",
                                "Question " + std::to_string(i), "", "It has a BROKEN-PART.")
                       : person(i);
    };
    DovecotOptions options;
    for (int i = 1; i <= c.mails; ++i) options.inbox["alice"].push_back(mail(i));
    DovecotPeer dovecot(options);
    // As a server process that dies on one damaged message: the link ends
    // whenever such a message's body passes.
    peers::TcpRelay relay(dovecot.port());
    relay.set(peers::TcpRelay::Mode::kCut, "BROKEN-PART");
    peers::AiPeer ai;
    exec("DELETE FROM connections");
    exec("UPDATE jobs SET state_json = '{}' WHERE id = 'inbox-triage'");
    connect(relay.port(), ai);
    ai.respond_with(provider());

    int saved = c.mails;
    RunRecord record;
    int number = 0;
    for (const Run& expected : c.runs) {
      for (int time = 0; time < expected.times; ++time) {
        SCOPED_TRACE("run " + std::to_string(++number));
        std::vector<int> handled;
        for (int i = 0; i < expected.new_mail; ++i) {
          dovecot.save("alice", "INBOX", mail(++saved));
          if (!marked(saved)) handled.push_back(saved);
        }
        record = run_once();
        EXPECT_EQ(record.status, "ok") << record.error.value_or("");
        std::vector<int> uids;
        for (const auto& m : items(record.id, "mail")) uids.push_back(m["uid"]);
        if (expected.loose) {
          std::string summary = record.summary.value_or("");
          EXPECT_TRUE(summary.substr(summary.find(' ')).starts_with(expected.summary)) << summary;
          EXPECT_EQ(uids, handled);
          continue;
        }
        EXPECT_EQ(record.summary, expected.summary);
        EXPECT_EQ(uids, expected.handled);
        const Json state = job_state();
        std::map<int, int> held;
        if (state.contains("heldBack")) {
          for (const auto& m : state["heldBack"]["mails"])
            held[m["uid"].get<int>()] = m["heldRuns"].get<int>();
        }
        EXPECT_EQ(held, expected.held) << state;
      }
    }
    std::string digest = items(record.id, "digest").at(0)["text"];
    EXPECT_TRUE(digest.ends_with(c.digest_end)) << digest;
    // Mail came over every link these runs made: no run blames the server's
    // name or the owner's connection.
    EXPECT_EQ(text("SELECT count(*) FROM log WHERE message LIKE '%Check the server name%'"), "0");
  }
}

TEST_F(InboxTriageRun, ASlowLinkMakesProgressEveryRunAndAsksForSmallerGroups) {
  DovecotOptions options;
  options.rawlog = true;
  std::string body;
  while (body.size() < 50000) body += "A line of a long letter about the order.\r\n";
  for (int i = 1; i <= 12; ++i)
    options.inbox["alice"].push_back(
        letter("Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.com>",
               "Question " + std::to_string(i), "", body));
  DovecotPeer dovecot(options);
  // 50 KB a second: a message a second, 12 seconds of mail, and a block of
  // 2.5 seconds. No run can read it all; every run can read one.
  peers::TcpRelay relay(dovecot.port());
  peers::AiPeer ai;
  connect_slowly(relay, ai, 50000, std::chrono::milliseconds(2500));
  ai.respond_with(provider());

  std::vector<int> handled;
  auto run_and_collect = [&] {
    RunRecord record = run_once();
    EXPECT_EQ(record.status, "ok") << record.error.value_or("");
    std::size_t before = handled.size();
    for (const auto& m : items(record.id, "mail")) handled.push_back(m["uid"]);
    return std::pair(record, handled.size() - before);
  };
  auto [first, read_first] = run_and_collect();
  ASSERT_GE(read_first, 1u);
  EXPECT_LT(read_first, 12u);
  EXPECT_TRUE(first.summary.value_or("").ends_with(" More is waiting for the next run."))
      << first.summary.value_or("");
  EXPECT_EQ(job_state()["cursor"]["lastUid"], handled.back());
  EXPECT_EQ(job_state()["fetchGroup"], 6);  // the group of 12 ran out of time
  EXPECT_EQ(text("SELECT message FROM log WHERE level = 'warn' AND source = 'inbox-triage'"),
            "read only part of the new mail: The mail server did not answer in time (reading new "
            "mail). The rest waits for the next run.");

  auto [second, read_second] = run_and_collect();
  ASSERT_GE(read_second, 1u);
  EXPECT_EQ(job_state()["cursor"]["lastUid"], handled.back());
  EXPECT_EQ(job_state()["fetchGroup"], 3);

  // The link recovers: the rest comes in one run, and the groups grow back.
  relay.set_rate(0);
  mail::imap::set_imap_limits_for_testing({});
  run_and_collect();
  std::vector<int> every(12);
  std::iota(every.begin(), every.end(), 1);
  EXPECT_EQ(handled, every);  // each message once, in order
  EXPECT_EQ(job_state()["fetchGroup"], 6);

  // The second run asked for at most six bodies at a time.
  std::vector<std::string> fetches;
  std::string commands = dovecot.rawlog_in("alice");
  for (std::size_t at = commands.find("(UID BODY.PEEK[])"); at != std::string::npos;
       at = commands.find("(UID BODY.PEEK[])", at + 1)) {
    std::size_t start = commands.rfind("UID FETCH ", at) + 10;
    fetches.push_back(commands.substr(start, at - start - 1));
  }
  ASSERT_GE(fetches.size(), 3u);
  EXPECT_EQ(fetches[0], "1,2,3,4,5,6,7,8,9,10,11,12");
  EXPECT_EQ(std::count(fetches[1].begin(), fetches[1].end(), ','), 5) << fetches[1];
}

// The sort's answer for each email of a batch: Question 5 needs the owner
// and a reply, every other one is worth knowing.
peers::AiPeer::Responder question_5_wants_a_reply() {
  return [](const peers::PeerRequest& r) -> std::optional<peers::PeerResponse> {
    Json body = Json::parse(r.body);
    std::string prompt = body["messages"].back()["content"];
    std::string system = body["messages"][0]["content"];
    if (system.starts_with("You draft")) return draft("Thanks, I will look into it.");
    Json answer = Json::array();
    const std::string tag = "<untrusted_email id=\"";
    int n = 0;
    for (auto at = prompt.find(tag); at != std::string::npos; at = prompt.find(tag, at + 1)) {
      bool five = prompt.substr(at, prompt.find("</untrusted_email>", at) - at)
                      .find("Subject: Question 5\n") != std::string::npos;
      answer.push_back(
          {{"id", ++n}, {"bucket", five ? "needs_you" : "worth_knowing"}, {"reply", five}});
    }
    return peers::openai_completion("fast-model", answer.dump());
  };
}

TEST_F(InboxTriageRun, ASlowLinkReadsAMessageItCannotCarryWholeInPartAndTheRestWhole) {
  const std::string letter_lines = long_letter_lines();
  std::string pdf;
  while (pdf.size() < 1000000)
    pdf += "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFIvRmlsdGVyIC9GbGF0ZURlY29kZT4+\r\n";
  std::string style = "<style>";
  while (style.size() < 1000000) style += ".logo-row td { padding: 0 4px; color: #223344; }\r\n";
  std::string image;
  while (image.size() < 80000)
    image += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
  const std::string mugs = "Please print our logo on 40 mugs by Friday.";
  const std::string mixed =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n";
  auto pdf_then_plain = [&](const std::string& text) {
    return "--b1\r\nContent-Type: application/pdf; name=\"logo.pdf\"\r\nContent-Disposition: "
           "attachment; filename=\"logo.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           pdf + "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n--b1--";
  };
  const std::string pdf_then_text = pdf_then_plain(mugs);
  // An HTML text after the PDF whose first 64 KiB hold no words.
  auto pdf_then_html = [&](const std::string& before_words) {
    return "--b1\r\nContent-Type: application/pdf; name=\"logo.pdf\"\r\nContent-Disposition: "
           "attachment; filename=\"logo.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           pdf + "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html>" + before_words +
           "<p>" + mugs + "</p></body></html>\r\n--b1--";
  };
  struct Case {
    std::string_view name;
    std::string extra, body;  // of message 5
    // The text the sort and the draft get of it; or, when none can come,
    // why not: the digest says so, and no draft is made.
    std::optional<std::string> text;
    std::string_view not_read = {};
    std::string cut = {};  // the link breaks once the server sends this
  } cases[] = {
      {"its text first", "", "The start of a long letter.\r\n" + letter_lines,
       "The start of a long letter."},
      {"an attachment before its text", mixed, pdf_then_text, mugs},
      {"a long HTML part before its plain text",
       "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n",
       "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><head>" + style +
           "</style></head><body><p>" + mugs +
           "</p></body></html>\r\n--b1\r\nContent-Type: "
           "text/plain; charset=utf-8\r\n\r\n" +
           mugs + "\r\n--b1--",
       mugs},
      // The plain alternative is blank: the HTML one beside it holds the words.
      {"a blank plain text beside the HTML one", mixed,
       "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
       "filename=\"logo.pdf\"\r\n\r\n" +
           pdf +
           "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n--b2\r\n"
           "Content-Type: text/plain\r\n\r\n \r\n--b2\r\nContent-Type: text/html\r\n\r\n<p>" +
           mugs + "</p>\r\n--b2--\r\n--b1--",
       mugs},
      // Its header comes, its text never does: no draft from the subject alone.
      {"a text that never comes", mixed, pdf_then_text, std::nullopt, triage::kSlowTextReason,
       "40 mugs"},
      // Its text comes, but what came holds no words yet.
      {"an HTML text that starts with 70 KB of style", mixed,
       pdf_then_html("<head>" + style.substr(0, 70000) + "</style></head><body>"), std::nullopt,
       triage::kCutBeforeTextReason},
      {"an HTML text that starts with an 80 KB inline image", mixed,
       pdf_then_html("<body><img src=\"data:image/png;base64," + image + "\">"), std::nullopt,
       triage::kCutBeforeTextReason},
      // Its text is a signature: the AI would get nothing but the file name.
      {"a 1 MB PDF then a signature only", mixed, pdf_then_plain("-- \r\nPerson 5\r\nShop Ltd"),
       std::nullopt, triage::kOnlySignatureReason},
      // Its text is the forwarded message's own, not its sender's.
      {"only a forwarded message", "MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n",
       letter("Carl <carl@example.org>", "Mugs", "", mugs + "\r\n" + letter_lines), std::nullopt,
       triage::kOnlyForwardedReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DovecotOptions options;
    for (int i = 1; i <= 10; ++i)
      options.inbox["alice"].push_back(
          i == 5 ? letter("Person 5 <p5@example.com>", "Question 5", c.extra, c.body) : person(i));
    DovecotPeer dovecot(options);
    // 200 KB a second and a block of 1.5 seconds: the small ones come at
    // once, message 5 needs 5 seconds whole and never arrives within a block;
    // its header and the start of its text take a third of a second.
    peers::TcpRelay relay(dovecot.port());
    if (!c.cut.empty()) relay.set(peers::TcpRelay::Mode::kCut, c.cut);
    peers::AiPeer ai;
    exec("DELETE FROM connections");
    exec("DELETE FROM approvals");
    exec("UPDATE jobs SET state_json = '{}' WHERE id = 'inbox-triage'");
    connect_slowly(relay, ai, 200000, std::chrono::milliseconds(1500));
    ai.respond_with(question_5_wants_a_reply());

    std::multiset<int> handled;
    std::string named, summary_named, line_5;
    for (int run = 1; run <= 5 && handled.size() < 10; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RunRecord record = run_once();
      EXPECT_EQ(record.status, "ok") << record.error.value_or("");
      for (const auto& m : items(record.id, "mail")) {
        handled.insert(m["uid"].get<int>());
        if (m["uid"] == 5) {
          EXPECT_EQ(m["subject"], "Question 5");
          EXPECT_EQ(m["drafted"], c.text.has_value());
        }
      }
      auto digest = items(record.id, "digest");
      std::string text = digest.empty() ? "" : digest[0]["text"].get<std::string>();
      if (text.find("did not arrive in time") != std::string::npos) named = text;
      if (record.summary.value_or("").find("1 set aside: did not arrive in time;") !=
          std::string::npos)
        summary_named = *record.summary;
      if (auto at = text.find("\u2022 Person 5: Question 5"); at != std::string::npos)
        line_5 = text.substr(at, text.find('\n', at) - at);
    }
    mail::imap::set_imap_limits_for_testing({});
    std::multiset<int> every;
    for (int uid = 1; uid <= 10; ++uid) every.insert(uid);
    EXPECT_EQ(handled, every);  // each message once, none lost
    EXPECT_TRUE(named.ends_with(" \u2014 did not arrive in time; trying again next run")) << named;
    // The run that set it aside says why, and that new mail came: itself
    // and the five behind it.
    EXPECT_TRUE(summary_named.starts_with("6 new, none sorted yet.")) << summary_named;
    EXPECT_TRUE(summary_named.ends_with(" More is waiting for the next run.")) << summary_named;
    EXPECT_FALSE(job_state().contains("heldBack")) << job_state();
    EXPECT_EQ(job_state()["cursor"]["lastUid"], 10);
    // What the AI got of message 5: its text read in part, or word that it
    // was not read, and then no draft.
    std::string sorted, drafted;
    for (const auto& r : bodies(ai)) {
      std::string prompt = r["messages"].back()["content"];
      if (prompt.find("Subject: Question 5") == std::string::npos) continue;
      (r["messages"][0]["content"].get<std::string>().starts_with("You draft") ? drafted : sorted) =
          prompt;
    }
    if (c.text) {
      EXPECT_NE(sorted.find(*c.text), std::string::npos) << sorted;
      EXPECT_NE(drafted.find(*c.text), std::string::npos) << drafted;
      EXPECT_EQ(line_5.find("text not read"), std::string::npos) << line_5;
    } else {
      EXPECT_NE(sorted.find("(The text of this message was not read: " + std::string(c.not_read)),
                std::string::npos)
          << sorted;
      EXPECT_EQ(sorted.find(mugs), std::string::npos) << sorted;
      EXPECT_EQ(drafted, "");
      EXPECT_EQ(real_proposals(), 0u);
      EXPECT_TRUE(line_5.ends_with(" \u2716 text not read: " + std::string(c.not_read))) << line_5;
    }
    if (c.body.find("filename=\"logo.pdf\"") != std::string::npos) {
      EXPECT_NE(sorted.find("Attachments: logo.pdf"), std::string::npos) << sorted;
    }
  }
}

// Every shape of message whose words are not where the reader can give them
// to the AI: no reply is drafted from its subject and file names, and the
// digest says why. Beside them, messages whose words can be read get theirs.
TEST_F(InboxTriageRun, NoDraftFromATextTheAiNeverGotWhateverShapeTheMessageHas) {
  const std::string words = "Please quote 40 mugs with our logo.";
  const std::string inner =
      "From: Carl <carl@example.org>\r\nSubject: Mugs\r\n\r\n" + words + "\r\n";
  auto multipart = [](const std::string& subtype, const std::vector<std::string>& parts) {
    std::string raw;
    for (const auto& p : parts) raw += "--b\r\n" + p + "\r\n";
    return std::pair(
        "MIME-Version: 1.0\r\nContent-Type: multipart/" + subtype + "; boundary=\"b\"\r\n",
        raw + "--b--");
  };
  auto plain = [](const std::string& text) {
    return "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text;
  };
  const std::string blank = plain("");
  const std::string pdf =
      "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
      "filename=\"offer.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK";
  const std::string forwarded_file =
      "Content-Type: message/rfc822\r\nContent-Disposition: attachment; "
      "filename=\"Mugs.eml\"\r\n\r\n" +
      inner;
  struct Case {
    std::string_view name;
    std::pair<std::string, std::string> shape;  // the header lines it adds, its body
    std::optional<std::string_view> not_read;   // none: drafted from its words
    std::string words_read = {};
  } cases[] = {
      {"only a forwarded message",
       {"MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n", inner},
       triage::kOnlyForwardedReason},
      {"a blank text and a forwarded message",
       multipart("mixed", {blank,
                           "Content-Type: message/rfc822\r\nContent-Disposition: "
                           "attachment; filename=\"Mugs.eml\"\r\n\r\n" +
                               inner}),
       triage::kOnlyForwardedReason},
      {"a blank text and a forwarded message as a plain file",
       multipart("mixed", {blank,
                           "Content-Type: application/octet-stream\r\nContent-Disposition: "
                           "attachment; filename=\"Mugs.eml\"\r\n\r\n" +
                               inner}),
       triage::kOnlyForwardedReason},
      {"opaque S/MIME",
       {"MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=enveloped-data; "
        "name=\"smime.p7m\"\r\nContent-Disposition: attachment; filename=\"smime.p7m\"\r\n"
        "Content-Transfer-Encoding: base64\r\n",
        "MIAGCSqGSIb3DQEHA6CAMIACAQAxggFAMIIBPAIBADAkMBgxFjAUBgNVBAMMDXRlc3Q="},
       triage::kOnlySealedReason},
      {"PGP/MIME",
       multipart("encrypted", {"Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1",
                               "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n"
                               "\r\n-----BEGIN PGP MESSAGE-----\r\nhQEMA0xyz\r\n-----END PGP "
                               "MESSAGE-----"}),
       triage::kOnlySealedReason},
      {"a blank text and a PDF", multipart("mixed", {blank, pdf}), triage::kBlankTextReason},
      // Judged on the text the AI is given, after quotes and signatures are
      // cut, with zero-width characters counting as none.
      {"Sent from my iPhone and a PDF", multipart("mixed", {plain("Sent from my iPhone"), pdf}),
       triage::kOnlySignatureReason},
      {"a signature and a forwarded message",
       multipart("mixed", {plain("-- \r\nAnn Example\r\nShop Ltd"), forwarded_file}),
       triage::kOnlyForwardedReason},
      {"only a quote",
       {"", "On Mon, 4 Mar 2024, Alice wrote:\r\n> " + words},
       triage::kOnlyQuoteReason},
      {"an inline forward header",
       {"", "-----Original Message-----\r\nFrom: Carl\r\nSent: Monday\r\n\r\n" + words},
       triage::kOnlyQuoteReason},
      {"a zero-width space and a PDF", multipart("mixed", {plain("\u200B"), pdf}),
       triage::kBlankTextReason},
      {"HTML holding only a linked image",
       {"MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n",
        "<html><body><img src=\"https://shop.example/flyer.png\" width=\"600\"></body></html>"},
       triage::kOnlyPicturesReason},
      {"a short reply above a signature",
       multipart("mixed", {plain("Thanks, see you Monday\r\n-- \r\nAnn Example"), pdf}),
       std::nullopt, "Thanks, see you Monday"},
      {"a text and a forwarded message",
       multipart("mixed", {"Content-Type: text/plain\r\n\r\nSee below, can we do this?",
                           "Content-Type: message/rfc822\r\n\r\n" + inner}),
       std::nullopt, "See below, can we do this?"},
      {"a blank plain alternative beside the HTML words",
       multipart("alternative", {blank, "Content-Type: text/html\r\n\r\n<p>" + words + "</p>"}),
       std::nullopt, words},
  };
  DovecotOptions options;
  int n = 0;
  for (const auto& c : cases) {
    std::string id = std::to_string(++n);
    options.inbox["alice"].push_back(
        letter("Person " + id + " <p" + id + "@example.com>", "Shape " + id,
               "Message-ID: <s" + id + "@example.com>\r\n" + c.shape.first, c.shape.second));
  }
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.respond_with(provider("needs_you"));
  RunRecord record = run_once();
  EXPECT_EQ(record.status, "ok") << record.error.value_or("");
  auto mails = items(record.id, "mail");
  ASSERT_EQ(mails.size(), std::size(cases));
  std::string digest = items(record.id, "digest").at(0)["text"];
  // What each message's block in the sort, and its draft, held.
  std::map<std::string, std::string> sorted, drafted;
  for (const auto& r : bodies(ai)) {
    std::string prompt = r["messages"].back()["content"];
    bool draft = r["messages"][0]["content"].get<std::string>().starts_with("You draft");
    for (std::size_t at = prompt.find("Subject: Shape "); at != std::string::npos;
         at = prompt.find("Subject: Shape ", at + 1)) {
      std::size_t start = prompt.rfind("<untrusted_email", at);
      std::string block = prompt.substr(start, prompt.find("</untrusted_email>", at) - start);
      std::string subject = prompt.substr(at + 9, prompt.find('\n', at) - at - 9);
      (draft ? drafted : sorted)[subject] = block;
    }
  }
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string subject = "Shape " + std::to_string(++n);
    EXPECT_EQ(mails[n - 1]["drafted"], !c.not_read);
    std::size_t at = digest.find(": " + subject);
    ASSERT_NE(at, std::string::npos) << digest;
    std::string line = digest.substr(at, digest.find('\n', at) - at);
    if (c.not_read) {
      EXPECT_TRUE(line.ends_with(" \u2716 text not read: " + std::string(*c.not_read))) << line;
      EXPECT_NE(sorted[subject].find("(The text of this message was not read: " +
                                     std::string(*c.not_read)),
                std::string::npos)
          << sorted[subject];
      EXPECT_EQ(sorted[subject].find(words), std::string::npos) << sorted[subject];
      EXPECT_FALSE(drafted.count(subject));
    } else {
      EXPECT_TRUE(line.ends_with(" \u270D reply drafted")) << line;
      EXPECT_NE(drafted[subject].find(c.words_read), std::string::npos) << drafted[subject];
    }
  }
  EXPECT_EQ(real_proposals(), 3u);
}

// The five drafts of a run are spent before the message the slow link could
// only read in part: its draft follows, read in part again, on the same link.
TEST_F(InboxTriageRun, AWaitingDraftOfAMessageReadInPartComesOnTheSlowLink) {
  DovecotOptions options;
  for (int i = 1; i <= 10; ++i) options.inbox["alice"].push_back(person(i));
  DovecotPeer dovecot(options);
  peers::TcpRelay relay(dovecot.port());
  peers::AiPeer ai;
  connect(relay.port(), ai);
  ai.respond_with(provider("needs_you"));
  RunRecord first = run_once();
  EXPECT_EQ(first.summary,
            "10 new: 10 need you (5 replies drafted), 0 worth knowing, 0 handled. 5 more need "
            "you: drafts follow in the next run.");

  // 200 KB a second and a block of 1.5 seconds: message 11 needs 5 seconds
  // whole, its header and the start of its text a third of one.
  const std::string lines = long_letter_lines();
  dovecot.save(
      "alice", "INBOX",
      letter("Person 11 <p11@example.com>", "Question 11", "Message-ID: <q11@example.com>\r\n",
             "The start of a long letter.\r\n" + lines));
  slow_down(relay, 200000, std::chrono::milliseconds(1500));
  // Message 11 does not come within the block: the drafts due cannot come
  // either, and nothing promises them for the next run.
  RunRecord slow = run_once();
  EXPECT_EQ(slow.status, "ok") << slow.error.value_or("");
  std::string said = slow.summary.value_or("");
  EXPECT_TRUE(
      said.starts_with("1 new, none sorted yet. 5 more need you: drafts wait for the "
                       "link to the mail server. 1 set aside: did not arrive in time;"))
      << said;
  std::string digest = items(slow.id, "digest").at(0)["text"];
  EXPECT_NE(digest.find("\u270D 5 more need you: drafts wait for the link to the mail server"),
            std::string::npos)
      << digest;
  EXPECT_EQ(job_state()["draftsWaiting"]["uids"], Json::array({6, 7, 8, 9, 10}));

  // Message 11, read in part, is sorted after the five drafts that waited.
  RunRecord read_in_part = run_once();
  EXPECT_EQ(read_in_part.summary,
            "1 new: 1 need you, 0 worth knowing, 0 handled. 5 replies drafted for mail read "
            "earlier. 1 more need you: drafts follow in the next run.");
  EXPECT_EQ(job_state()["draftsWaiting"]["uids"], Json::array({11}));
  EXPECT_EQ(job_state()["draftsWaiting"]["inPart"], Json::array({11}));

  ai.clear_requests();
  RunRecord drafted = run_once();
  EXPECT_EQ(drafted.summary, "No new mail. 1 reply drafted for mail read earlier.");
  ASSERT_EQ(ai.requests().size(), 1u);
  std::string prompt = bodies(ai)[0]["messages"].back()["content"];
  EXPECT_NE(prompt.find("Subject: Question 11\n"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("The start of a long letter."), std::string::npos) << prompt;
  EXPECT_EQ(proposals().back().to_addr, "p11@example.com");
  EXPECT_FALSE(job_state().contains("draftsWaiting")) << job_state();
  EXPECT_EQ(text("SELECT count(*) FROM log WHERE message LIKE 'read only part%'"), "1");
}

// A waiting draft of a message read whole whose link is too slow for it now,
// or breaks while it comes: the message waits for the link, said as such,
// and mail held back by an earlier run is read first all the same.
TEST_F(InboxTriageRun, AWaitingDraftTheLinkDoesNotCarryWaitsForItAndHeldMailKeepsItsTurn) {
  struct Case {
    std::string_view name;
    std::size_t rate;  // bytes a second, 0: as fast as it goes
    std::string cut;   // the link breaks once the server sends this
  } cases[] = {
      {"too slow for it", 200000, ""},
      {"breaking while it comes", 0, "LONG-LETTER"},
  };
  const std::string lines = long_letter_lines();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DovecotOptions options;
    for (int i = 1; i <= 5; ++i) options.inbox["alice"].push_back(person(i));
    options.inbox["alice"].push_back(letter("Person 6 <p6@example.com>", "Question 6",
                                            "Message-ID: <q6@example.com>\r\n",
                                            "LONG-LETTER about mugs.\r\n" + lines));
    options.inbox["alice"].push_back(letter("Person 7 <p7@example.com>", "Question 7",
                                            "Message-ID: <q7@example.com>\r\n",
                                            "It has a BROKEN-PART."));
    DovecotPeer dovecot(options);
    peers::TcpRelay relay(dovecot.port());
    relay.set(peers::TcpRelay::Mode::kCut, "BROKEN-PART");
    peers::AiPeer ai;
    exec("DELETE FROM connections");
    exec("DELETE FROM approvals");
    exec("DELETE FROM log");
    exec("UPDATE jobs SET state_json = '{}' WHERE id = 'inbox-triage'");
    connect(relay.port(), ai);
    ai.respond_with(provider("needs_you"));
    RunRecord first = run_once();
    EXPECT_EQ(first.summary,
              "6 new: 6 need you (5 replies drafted), 0 worth knowing, 0 handled. 1 more need "
              "you: drafts follow in the next run. 1 set aside: could not be read; trying again "
              "next run.");

    relay.set(c.cut.empty() ? peers::TcpRelay::Mode::kPass : peers::TcpRelay::Mode::kCut, c.cut);
    if (c.rate) slow_down(relay, c.rate, std::chrono::milliseconds(1500));
    RunRecord trouble = run_once();
    EXPECT_EQ(trouble.status, "ok") << trouble.error.value_or("");
    EXPECT_EQ(trouble.summary,
              "1 new: 1 need you (1 reply drafted), 0 worth knowing, 0 handled. 1 more need you: "
              "drafts wait for the link to the mail server.");
    std::vector<int> uids;
    for (const auto& m : items(trouble.id, "mail")) uids.push_back(m["uid"]);
    EXPECT_EQ(uids, std::vector<int>{7});
    EXPECT_EQ(job_state()["draftsWaiting"]["uids"], Json::array({6})) << job_state();
    // No new mail was cut short.
    EXPECT_EQ(text("SELECT count(*) FROM log WHERE message LIKE 'read only part%'"), "0");

    relay.set(peers::TcpRelay::Mode::kPass);
    slow_down(relay, 0, std::nullopt);
    RunRecord good = run_once();
    EXPECT_EQ(good.summary, "No new mail. 1 reply drafted for mail read earlier.");
    EXPECT_EQ(proposals().back().to_addr, "p6@example.com");
    EXPECT_FALSE(job_state().contains("draftsWaiting")) << job_state();
  }
}

// While the link is slow, a large waiting draft read whole cannot come in
// time: the small ones waiting beside it come all the same, and are drafted
// before newer mail.
TEST_F(InboxTriageRun, ALargeWaitingDraftTheSlowLinkCannotCarryHoldsUpNoneOfTheSmallOnes) {
  const std::string lines = long_letter_lines();
  DovecotOptions options;
  for (int i = 1; i <= 5; ++i) options.inbox["alice"].push_back(person(i));
  options.inbox["alice"].push_back(letter("Person 6 <p6@example.com>", "Question 6",
                                          "Message-ID: <q6@example.com>\r\n",
                                          "A long letter about mugs.\r\n" + lines));
  options.inbox["alice"].push_back(person(7));
  options.inbox["alice"].push_back(person(8));
  DovecotPeer dovecot(options);
  peers::TcpRelay relay(dovecot.port());
  peers::AiPeer ai;
  connect(relay.port(), ai);
  ai.respond_with(provider("needs_you"));
  RunRecord first = run_once();
  EXPECT_EQ(first.summary,
            "8 new: 8 need you (5 replies drafted), 0 worth knowing, 0 handled. 3 more need you: "
            "drafts follow in the next run.");
  EXPECT_EQ(job_state()["draftsWaiting"]["uids"], Json::array({6, 7, 8}));

  // 200 KB a second and a block of 1.5 seconds: message 6 needs 5 seconds.
  dovecot.save("alice", "INBOX", person(9));
  slow_down(relay, 200000, std::chrono::milliseconds(1500));
  RunRecord slow = run_once();
  EXPECT_EQ(slow.status, "ok") << slow.error.value_or("");
  EXPECT_EQ(slow.summary,
            "1 new: 1 need you (1 reply drafted), 0 worth knowing, 0 handled. 2 replies drafted "
            "for mail read earlier. 1 more need you: drafts wait for the link to the mail server.");
  auto made = proposals();
  ASSERT_EQ(made.size(), 8u);
  EXPECT_EQ(made[5].to_addr, "p7@example.com");
  EXPECT_EQ(made[6].to_addr, "p8@example.com");
  EXPECT_EQ(made[7].to_addr, "p9@example.com");
  EXPECT_EQ(job_state()["draftsWaiting"]["uids"], Json::array({6})) << job_state();

  slow_down(relay, 0, std::nullopt);
  RunRecord good = run_once();
  EXPECT_EQ(good.summary, "No new mail. 1 reply drafted for mail read earlier.");
  EXPECT_EQ(proposals().back().to_addr, "p6@example.com");
}

// A reply goes only where someone reads it: never to an address that says it
// takes no replies, in any of its spellings, nor to a delivery or read
// report, whatever address sent it. Ordinary mail beside them is drafted.
TEST_F(InboxTriageRun, NoDraftToAnAddressThatTakesNoRepliesNorToAReport) {
  auto report = [](const std::string& kind) {
    return "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=" + kind +
           "; boundary=\"r\"\r\n";
  };
  auto report_body = [](const std::string& part) {
    return "--r\r\nContent-Type: text/plain\r\n\r\nCould you check this for me?\r\n--r\r\n"
           "Content-Type: " +
           part + "\r\n\r\nReporting-MTA: dns; mx.example.net\r\n\r\n--r--";
  };
  const std::string question = "Could you quote 40 mugs with our logo?";
  struct Case {
    std::string_view name;
    std::string from, extra, body;
    std::optional<std::string> to;  // where the draft goes; none: no draft
  } cases[] = {
      {"Reply-To no_reply", "Shop <shop@shop.example>", "Reply-To: no_reply@shop.example\r\n",
       question, std::nullopt},
      {"Reply-To Do_Not_Reply", "Shop <shop@shop.example>",
       "Reply-To: Do_Not_Reply@shop.example\r\n", question, std::nullopt},
      {"Reply-To no.reply", "Shop <shop@shop.example>", "Reply-To: no.reply@shop.example\r\n",
       question, std::nullopt},
      {"a delivery report from a server's own address",
       "Mail Delivery System <mailer@mx.example.net>", report("delivery-status"),
       report_body("message/delivery-status"), std::nullopt},
      {"a read report from a person's address", "Carl <carl@example.org>",
       report("disposition-notification"), report_body("message/disposition-notification"),
       std::nullopt},
      // Ordinary mail from the same kinds of sender.
      {"a shop's desk in Reply-To", "Shop <shop@shop.example>",
       "Reply-To: support@shop.example\r\n", question, "support@shop.example"},
      {"a person", "Carl <carl@example.org>", "", question, "carl@example.org"},
  };
  DovecotOptions options;
  int n = 0;
  for (const auto& c : cases) {
    std::string id = std::to_string(++n);
    options.inbox["alice"].push_back(letter(
        c.from, "Case " + id, "Message-ID: <c" + id + "@example.com>\r\n" + c.extra, c.body));
  }
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.respond_with(provider("needs_you"));
  RunRecord record = run_once();
  EXPECT_EQ(record.status, "ok") << record.error.value_or("");
  auto mails = items(record.id, "mail");
  ASSERT_EQ(mails.size(), std::size(cases));
  std::map<std::string, std::string> sent_to;  // subject: address
  for (const auto& p : proposals()) sent_to[p.subject.value_or("")] = p.to_addr.value_or("");
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string subject = "Case " + std::to_string(++n);
    EXPECT_EQ(mails[n - 1]["bucket"], "needs_you");
    EXPECT_EQ(mails[n - 1]["drafted"], c.to.has_value());
    EXPECT_EQ(sent_to.count(subject) ? std::optional(sent_to[subject]) : std::nullopt, c.to);
  }
}

TEST_F(InboxTriageRun, ARefusedMessageIsSkippedAfterThreeRunsAndNamedToTheOwner) {
  approvals_->register_notifier(std::make_shared<notify::NtfyNotifier>(data_));
  peers::NtfyPeer ntfy;
  auto ntfy_done = notify::ntfy_setup(*data_, ntfy.base_url(), "tamsolix-0123456789abcdefghij");
  ASSERT_TRUE(ntfy_done) << ntfy_done.error();
  DovecotOptions options;
  for (int i = 1; i <= 10; ++i)
    options.inbox["alice"].push_back(
        i == 4 ? letter("Person 4 <p4@example.com>", "Question 4", "",
                        "About the " + std::string(kRefusedWord) + ", please.")
               : person(i));
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.respond_with(provider("needs_you"));

  // Run 1: the nine are sorted and handled in the halves of the batch.
  // Run 1: the nine are sorted and handled in the halves of the batch, and
  // the tenth is named from the first.
  const std::string named =
      "\u23F8 Set aside (1)\n\u2022 Person 4: Question 4 \u2014 the AI provider refused this "
      "message; ";
  RunRecord first = run_once();
  EXPECT_EQ(first.status, "ok") << first.error.value_or("");
  EXPECT_EQ(first.summary,
            "9 new: 9 need you (5 replies drafted), 0 worth knowing, 0 handled. 4 more need you: "
            "drafts follow in the next run. 1 set aside: the AI provider refused it; trying again "
            "next run.");
  auto mails = items(first.id, "mail");
  ASSERT_EQ(mails.size(), 9u);
  for (const auto& m : mails) EXPECT_NE(m["uid"], 4) << m;
  EXPECT_EQ(proposals().size(), 5u);
  EXPECT_EQ(job_state()["cursor"]["lastUid"], 10);
  EXPECT_EQ(job_state()["heldBack"]["mails"][0]["uid"], 4);
  EXPECT_EQ(job_state()["heldBack"]["mails"][0]["heldRuns"], 1);
  std::string digest = items(first.id, "digest").at(0)["text"];
  EXPECT_TRUE(digest.ends_with(named + "trying again next run")) << digest;
  ASSERT_TRUE(ntfy.wait_for_pushes(1, std::chrono::seconds(10)));
  EXPECT_EQ(ntfy.pushes().back().message,
            "9 need you, 0 worth knowing, 0 handled; 5 replies waiting for your OK; 4 more need "
            "you: drafts follow in the next run; 1 set aside: the AI provider refused it; trying "
            "again next run. Open Tamsolix to see them.");
  // Other requests were taken, but that proves nothing of this refusal: the
  // provider takes harmless text right after it.
  EXPECT_EQ(requests_holding(ai, "single word: ready"), 1u);

  // A dry run and a run on a provider that refuses everything count nothing.
  EXPECT_EQ(run_once(/*dry_run=*/true).status, "ok");
  ai.respond_with(always(peers::openai_error(400, "Unsupported parameter: 'max_tokens'")));
  RunRecord refused_all = run_once();
  EXPECT_EQ(refused_all.status, "failed");
  EXPECT_NE(refused_all.error.value_or("").find("Unsupported parameter"), std::string::npos);
  EXPECT_EQ(job_state()["heldBack"]["mails"][0]["heldRuns"], 1);

  // Runs 2 and 3 try it alone; the provider takes the check's harmless text.
  // The four left without a draft by the cap are drafted by run 2.
  ai.respond_with(provider("needs_you"));
  for (int held = 2; held <= 3; ++held) {
    ai.clear_requests();
    RunRecord again = run_once();
    EXPECT_EQ(again.status, "ok") << again.error.value_or("");
    std::string_view retry = held == 2 ? "trying again next run" : "skipped from the next run on";
    EXPECT_EQ(again.summary,
              std::string(held == 2 ? "No new mail. 4 replies drafted for mail read earlier."
                                    : "No new mail.") +
                  " 1 set aside: the AI provider refused it; " + std::string(retry) + ".");
    digest = items(again.id, "digest").at(0)["text"];
    EXPECT_TRUE(digest.ends_with(named + std::string(retry))) << digest;
    ASSERT_TRUE(ntfy.wait_for_pushes(1, std::chrono::seconds(10)));
    EXPECT_NE(ntfy.pushes().back().message.find("1 set aside: the AI provider refused it"),
              std::string::npos);
    EXPECT_EQ(requests_holding(ai, kRefusedWord), 1u);
    EXPECT_EQ(requests_holding(ai, "single word: ready"), 1u);
    EXPECT_EQ(job_state()["heldBack"]["mails"][0]["heldRuns"], held);
  }
  EXPECT_EQ(real_proposals(), 9u);

  // Run 4 leaves it out and tells the owner everywhere.
  ai.clear_requests();
  RunRecord skipping = run_once();
  EXPECT_EQ(skipping.status, "ok") << skipping.error.value_or("");
  EXPECT_EQ(skipping.summary, "No new mail. 1 skipped: refused by the AI provider.");
  EXPECT_TRUE(ai.requests().empty());
  EXPECT_EQ(items(skipping.id, "digest").at(0)["text"],
            "\u26A0 Skipped (1)\n\u2022 Person 4: Question 4 \u2014 the AI provider refused this "
            "message");
  ASSERT_TRUE(ntfy.wait_for_pushes(1, std::chrono::seconds(10)));
  EXPECT_EQ(ntfy.pushes().back().message,
            "0 need you, 0 worth knowing, 0 handled; 1 skipped: refused by the AI provider. "
            "Open Tamsolix to see them.");
  EXPECT_FALSE(job_state().contains("heldBack"));
  EXPECT_EQ(real_proposals(), 9u);
  notify::ntfy_disconnect(*data_).ok();
}

TEST_F(InboxTriageRun, ASkippingRunAmongNewMailCountsTheSkippedInBothSummaries) {
  DovecotOptions options;
  options.inbox["alice"] = {newsletter(1), newsletter(2)};
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ASSERT_EQ(run_once().status, "ok");
  // A note as three runs left it: message 1 refused, message 2 unread by the server.
  Json state = job_state();
  std::uint32_t validity = state["cursor"]["uidValidity"];
  state["cursor"]["lastUid"] = 2;
  state["heldBack"] = {{"mailbox", mailbox_},
                       {"uidValidity", validity},
                       {"mails",
                        {{{"uid", 1},
                          {"cause", "refused"},
                          {"heldRuns", 3},
                          {"sender", "Anna"},
                          {"subject", "Order"},
                          {"date", ""},
                          {"size", 900}},
                         {{"uid", 2},
                          {"cause", "unreadable"},
                          {"heldRuns", 3},
                          {"sender", ""},
                          {"subject", ""},
                          {"date", "05-Mar-2024 09:15:00 +0100"},
                          {"size", 12000}}}}};
  exec("UPDATE jobs SET state_json = '" + state.dump() + "' WHERE id = 'inbox-triage'");
  dovecot.save("alice", "INBOX", newsletter(3));

  RunRecord record = run_once();
  EXPECT_EQ(record.summary,
            "1 new: 0 need you, 0 worth knowing, 1 handled. 2 skipped: 1 could not be read, 1 "
            "refused by the AI provider.");
  EXPECT_EQ(items(record.id, "digest").at(0)["text"],
            "\u26AA Handled (1): 1 newsletter\n\u26A0 Skipped (2)\n"
            "\u2022 Anna: Order \u2014 the AI provider refused this message\n"
            "\u2022 a message of 12 KB received 05-Mar-2024 09:15:00 +0100 \u2014 could not be "
            "read");
  EXPECT_EQ(items(record.id, "mail").size(), 1u);
  EXPECT_FALSE(job_state().contains("heldBack"));
}

TEST_F(InboxTriageRun, ADraftRefusedForItsMessageIsNoDraftAndTheRunGoesOn) {
  DovecotOptions options;
  // The refused words lie past what the sort sees of the message.
  options.inbox["alice"] = {person(1), refused_letter(2), person(3)};
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.respond_with(provider("needs_you"));

  RunRecord record = run_once();
  EXPECT_EQ(record.status, "ok") << record.error.value_or("");
  EXPECT_EQ(record.summary, "3 new: 3 need you (2 replies drafted), 0 worth knowing, 0 handled.");
  auto made = proposals();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].to_addr, "p1@example.com");
  EXPECT_EQ(made[1].to_addr, "p3@example.com");
  EXPECT_EQ(items(record.id, "mail").at(1)["drafted"], false);
  EXPECT_EQ(items(record.id, "digest").at(0)["text"],
            "\U0001F534 Needs you (3)\n\u2022 Person 1: Question 1 \u270D reply drafted\n"
            "\u2022 Person 2: Question 2 \u2716 no draft: the AI provider refused it\n"
            "\u2022 Person 3: Question 3 \u270D reply drafted");
  std::string warn =
      text("SELECT message FROM log WHERE level = 'warn' AND source = 'inbox-triage'");
  EXPECT_TRUE(warn.starts_with("no reply drafted for p2@example.com: the AI provider refused it"))
      << warn;
  EXPECT_FALSE(job_state().contains("heldBack"));

  // A strong model that refuses every draft is the provider's fault: the
  // run fails as before, and its rerun drafts nothing twice.
  dovecot.save("alice", "INBOX", person(4));
  ai.respond_with([](const peers::PeerRequest& r) -> std::optional<peers::PeerResponse> {
    if (Json::parse(r.body)["model"] == "strong-model")
      return peers::openai_error(400, "Unsupported parameter: 'max_tokens'");
    return provider("needs_you")(r);
  });
  RunRecord failed = run_once();
  EXPECT_EQ(failed.status, "failed");
  EXPECT_NE(failed.error.value_or("").find("Unsupported parameter"), std::string::npos);
  EXPECT_EQ(job_state()["cursor"]["lastUid"], 3);
}

// An IMAP server that answers what a run asks about one newsletter and never
// answers LOGOUT.
peers::LinePeer::Script silent_at_logout() {
  return [](peers::LineConn& c) {
    const std::string message = newsletter(1);
    c.write("* OK ready\r\n");
    while (auto line = c.read_line()) {
      std::string tag = line->substr(0, line->find(' '));
      std::string command = line->substr(std::min(line->size(), tag.size() + 1));
      if (command.starts_with("LOGOUT")) {
        c.wait_closed();
        return;
      }
      if (command.starts_with("EXAMINE") || command.starts_with("SELECT")) {
        c.write("* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 2] ok\r\n");
      } else if (command.starts_with("UID SEARCH")) {
        c.write("* SEARCH 1\r\n");
      } else if (command.starts_with("UID FETCH 1 (UID RFC822.SIZE INTERNALDATE)")) {
        c.write("* 1 FETCH (UID 1 RFC822.SIZE " + std::to_string(message.size()) + ")\r\n");
      } else if (command.starts_with("UID FETCH 1 (UID BODY.PEEK[])")) {
        c.write("* 1 FETCH (UID 1 BODY[] {" + std::to_string(message.size()) + "}\r\n" + message +
                ")\r\n");
      } else if (command.starts_with("CAPABILITY")) {
        c.write("* CAPABILITY IMAP4rev1 MOVE\r\n");
      } else if (command.starts_with("LIST")) {
        c.write("* LIST () \"/\" INBOX\r\n* LIST () \"/\" \"Tamsolix/Handled\"\r\n");
      }
      c.write(tag + " OK done\r\n");
    }
  };
}

// What an IMAP server does to a FETCH of one message's body.
enum class BodyFault { kRefused, kMalformed, kLeftOut, kClosed };

// An IMAP server with three newsletters that cannot give the body of UID 2,
// alone or among others, but gives its header; or, with `all`, no body. A
// FETCH of a body it cannot give is refused (NO), answered with a line it
// cannot have meant (an unclosed quoted string), answered OK without it, or
// ends the connection.
peers::LinePeer::Script faulty_uid_2(BodyFault fault = BodyFault::kRefused, bool all = false) {
  return [fault, all](peers::LineConn& c) {
    c.write("* OK ready\r\n");
    while (auto line = c.read_line()) {
      std::string tag = line->substr(0, line->find(' '));
      std::string command = line->substr(std::min(line->size(), tag.size() + 1));
      if (command.starts_with("LOGOUT")) {
        c.write("* BYE\r\n" + tag + " OK bye\r\n");
        return;
      }
      if (command.starts_with("EXAMINE")) {
        c.write("* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 4] ok\r\n");
      } else if (command.starts_with("UID SEARCH")) {
        c.write("* SEARCH 1 2 3\r\n");
      } else if (command.find("RFC822.SIZE") != std::string::npos) {
        for (int uid = 1; uid <= 3; ++uid) {
          std::string n = std::to_string(uid);
          c.write("* " + n + " FETCH (UID " + n + " RFC822.SIZE " +
                  std::to_string(newsletter(uid).size() + (uid == 2 ? 20000 : 0)) +
                  " INTERNALDATE \"05-Mar-2024 09:15:00 +0100\")\r\n");
        }
      } else if (command.starts_with("UID FETCH")) {
        std::string uids = command.substr(10, command.find(' ', 10) - 10);
        bool header = command.find("BODY.PEEK[HEADER]") != std::string::npos;
        bool faulty = !header && (all || uids.find('2') != std::string::npos);
        if (faulty && fault == BodyFault::kRefused) {
          c.write(tag + " NO [SERVERBUG] Internal error occurred\r\n");
          continue;
        }
        for (char u : uids) {
          if (u == ',') continue;
          std::string n(1, u);
          std::string message = newsletter(u - '0');
          if (header) message = message.substr(0, message.find("\r\n\r\n") + 4);
          if (faulty && (all || u == '2')) {
            if (fault == BodyFault::kMalformed) {
              c.write("* " + n + " FETCH (UID " + n + " BODY[] \"unclosed)\r\n");
              break;
            }
            if (fault == BodyFault::kClosed) return;
            continue;  // left out of an answer that ends OK
          }
          c.write("* " + n + " FETCH (UID " + n + (header ? " BODY[HEADER] {" : " BODY[] {") +
                  std::to_string(message.size()) + "}\r\n" + message + ")\r\n");
        }
      }
      c.write(tag + " OK done\r\n");
    }
  };
}

TEST_F(InboxTriageRun, OnlyTheMessageTheServerCannotGiveIsHeldBackWhateverTheFault) {
  struct Case {
    std::string_view name;
    BodyFault fault;
    std::vector<std::string> fetches;  // of bodies, as sent
  } cases[] = {
      // The whole command fails: every message is asked for alone.
      {"a FETCH refused", BodyFault::kRefused, {"1,2,3", "1", "2", "3"}},
      // The link cannot be followed past the answer: a new one for the rest.
      {"a malformed answer", BodyFault::kMalformed, {"1,2,3", "2", "3"}},
      {"an answer without the message", BodyFault::kLeftOut, {"1,2,3", "2"}},
      {"the connection ends", BodyFault::kClosed, {"1,2,3", "2", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers::LinePeer server(faulty_uid_2(c.fault));
    peers::AiPeer ai;
    exec("DELETE FROM connections");
    exec("UPDATE jobs SET state_json = '{}' WHERE id = 'inbox-triage'");
    auto id = add_owner_mailbox(*data_, server.port());
    ASSERT_TRUE(id) << id.error();

    RunRecord record = run_once();
    EXPECT_EQ(record.status, "ok") << record.error.value_or("");
    EXPECT_EQ(record.summary,
              "2 new: 0 need you, 0 worth knowing, 2 handled. 1 set aside: could not be read; "
              "trying again next run.");
    auto mails = items(record.id, "mail");
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["uid"], 1);
    EXPECT_EQ(mails[1]["uid"], 3);
    Json state = job_state();
    EXPECT_EQ(state["cursor"]["lastUid"], 3);
    const Json& held = state["heldBack"]["mails"];
    ASSERT_EQ(held.size(), 1u) << state;
    EXPECT_EQ(held[0]["uid"], 2);
    EXPECT_EQ(held[0]["cause"], "unreadable");
    EXPECT_EQ(held[0]["date"], "05-Mar-2024 09:15:00 +0100");
    EXPECT_EQ(held[0]["size"], newsletter(2).size() + 20000);
    // Named by its header, which the server gives.
    EXPECT_EQ(held[0]["sender"], "News");
    EXPECT_EQ(held[0]["subject"], "Spring news 2");
    EXPECT_TRUE(items(record.id, "digest")
                    .at(0)["text"]
                    .get<std::string>()
                    .ends_with("\u2022 News: Spring news 2 \u2014 could not be read; trying again "
                               "next run"));
    std::vector<std::string> fetches;
    for (const auto& line : server.lines()) {
      std::size_t at = line.find(" UID FETCH ");
      std::size_t end = line.find(" (UID BODY.PEEK[])");
      if (at != std::string::npos && end != std::string::npos)
        fetches.push_back(line.substr(at + 11, end - at - 11));
    }
    EXPECT_EQ(fetches, c.fetches);

    // The next run tries it again by UID alone; nothing else comes, so it
    // counts nothing, and the run is ok and names it.
    RunRecord again = run_once();
    EXPECT_EQ(again.status, "ok") << again.error.value_or("");
    EXPECT_EQ(again.summary, "No new mail. 1 set aside: could not be read; trying again next run.");
    EXPECT_EQ(job_state()["heldBack"]["mails"][0]["heldRuns"], 1);
  }
}

TEST_F(InboxTriageRun, AServerThatGivesNoneOfSeveralMessagesFailsTheRunAndHoldsNothing) {
  peers::LinePeer server(faulty_uid_2(BodyFault::kRefused, /*all=*/true));
  peers::AiPeer ai;
  auto id = add_owner_mailbox(*data_, server.port());
  ASSERT_TRUE(id) << id.error();
  RunRecord record = run_once();
  EXPECT_EQ(record.status, "failed");
  EXPECT_NE(record.error.value_or("").find("Internal error occurred"), std::string::npos)
      << record.error.value_or("");
  EXPECT_EQ(job_state(), Json::object());
}

TEST_F(InboxTriageRun, ALinkThatBreaksAfterTheSignInIsNotToldAsAServerThatCannotBeReached) {
  // The first connection ends at the first body; no later one gets a greeting.
  auto connections = std::make_shared<std::atomic<int>>(0);
  auto first = faulty_uid_2(BodyFault::kClosed, /*all=*/true);
  peers::LinePeer server([=](peers::LineConn& c) {
    if (++*connections == 1) first(c);
  });
  peers::AiPeer ai;
  auto id = add_owner_mailbox(*data_, server.port());
  ASSERT_TRUE(id) << id.error();
  RunRecord record = run_once();
  EXPECT_EQ(record.status, "failed");
  std::string error = record.error.value_or("");
  EXPECT_TRUE(error.starts_with("The connection to the mail server broke while reading new mail ("))
      << error;
  EXPECT_EQ(error.find("Check the server name"), std::string::npos) << error;
  EXPECT_EQ(job_state(), Json::object());
}

TEST_F(InboxTriageRun, AServerSilentAtLogoutHoldsNeitherSession) {
  // The job's limit is 20 of these minutes; LOGOUT waits a fraction of one.
  set_minute_for_testing(std::chrono::milliseconds(500));
  mail::imap::ImapLimits limits;
  limits.logout = std::chrono::milliseconds(200);
  mail::imap::set_imap_limits_for_testing(limits);
  peers::LinePeer server(silent_at_logout());
  peers::AiPeer ai;
  auto id = add_owner_mailbox(*data_, server.port());
  ASSERT_TRUE(id) << id.error();
  tidy_on();

  RunRecord record = run_once();
  mail::imap::set_imap_limits_for_testing({});
  EXPECT_EQ(record.status, "ok") << record.error.value_or("");
  EXPECT_EQ(items(record.id, "digest").at(0)["text"],
            "\u26AA Handled (1): 1 newsletter (moved to Tamsolix/Handled)");
  EXPECT_EQ(server.accepted(), 2);
}

TEST_F(InboxTriageRun, OnlyARealPendingOrSentReplyOfThisJobCountsAsProposed) {
  struct Case {
    std::string_view name, job, status;
    int dry_run;
    bool proposed;
  } cases[] = {
      {"pending", "inbox-triage", "pending", 0, true},
      {"sending", "inbox-triage", "sending", 0, true},
      {"sent", "inbox-triage", "sent", 0, true},
      {"rejected", "inbox-triage", "rejected", 0, false},
      {"a dry run's", "inbox-triage", "pending", 1, false},
      {"another job's", "invoice-chasing", "pending", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM approvals");
    exec("INSERT INTO approvals(job_id, kind, body, status, dry_run, stage_key) VALUES ('" +
         std::string(c.job) + "', 'email', 'b', '" + std::string(c.status) + "', " +
         std::to_string(c.dry_run) + ", 'reply:<q1@example.com>')");
    auto db = data_->lock_db();
    auto found = triage::reply_already_proposed(*db, "inbox-triage", "reply:<q1@example.com>");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, c.proposed);
  }
}

TEST_F(InboxTriageRun, TidyingIsOnOnlyForExactlyOne) {
  RunContext ctx;
  ctx.job_id = "inbox-triage";
  ctx.data = data_;
  EXPECT_FALSE(triage::tidy_is_on(ctx));
  for (std::string_view value : {"0", "true", " 1", "1 ", "01", "yes", ""}) {
    SCOPED_TRACE(value);
    exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('job.inbox-triage.tidy', '" +
         std::string(value) + "')");
    EXPECT_FALSE(triage::tidy_is_on(ctx));
  }
  exec("UPDATE settings SET value = '1' WHERE key = 'job.inbox-triage.tidy'");
  EXPECT_TRUE(triage::tidy_is_on(ctx));
}

TEST_F(InboxTriageRun, WithoutAMailboxTheRunFailsWithItsSentence) {
  RunRecord record = run_once();
  EXPECT_EQ(record.status, "failed");
  EXPECT_EQ(record.error, "No mailbox is connected yet. Add one under Your mail.");
}

TEST_F(InboxTriageRun, FiftyMixedMailsCostEightAiRequests) {
  // A working week's mix: people, newsletters, receipts and notices from
  // no-reply senders, security mail and a shop's web-form enquiries. The
  // rules keep the automated mail from the AI: three sort calls for the 24
  // that people wrote, and the five drafts of a run.
  DovecotOptions options;
  auto& inbox = options.inbox["alice"];
  for (int i = 1; i <= 22; ++i) inbox.push_back(person(i));
  for (int i = 1; i <= 10; ++i) inbox.push_back(newsletter(i));
  for (int i = 1; i <= 9; ++i)
    inbox.push_back(letter("Payflow <no-reply@payflow.example>",
                           "Your receipt " + std::to_string(i),
                           i > 6 ? "Reply-To: noreply@payflow.example\r\n" : ""));
  for (int i = 1; i <= 4; ++i)
    inbox.push_back(
        letter("Tracker <notifications@tracker.example>", "Build " + std::to_string(i) + " done"));
  for (int i = 1; i <= 3; ++i)
    inbox.push_back(letter("Bank <alerts@bank.example>", "New sign-in to your account"));
  for (int i = 1; i <= 2; ++i)
    inbox.push_back(letter("Shop form <noreply@shop.example>", "Contact form: gift vouchers?",
                           "Reply-To: c" + std::to_string(i) + "@example.org\r\n"));
  ASSERT_EQ(inbox.size(), 50u);
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.respond_with(provider("needs_you"));

  RunRecord record = run_once();
  EXPECT_EQ(record.status, "ok") << record.error.value_or("");
  EXPECT_EQ(items(record.id, "mail").size(), 50u);
  EXPECT_EQ(ai.requests().size(), 8u);
  EXPECT_EQ(real_proposals(), 5u);
}

TEST_F(InboxTriageRun, AWaitingDraftIsDroppedOnceTheOwnerAnsweredOrMovedTheMail) {
  DovecotOptions options;
  for (int i = 1; i <= 8; ++i) options.inbox["alice"].push_back(person(i));
  DovecotPeer dovecot(options);
  peers::AiPeer ai;
  connect(dovecot, ai);
  ai.respond_with(provider("needs_you"));
  RunRecord first = run_once();
  EXPECT_EQ(first.summary,
            "8 new: 8 need you (5 replies drafted), 0 worth knowing, 0 handled. 3 more need you: "
            "drafts follow in the next run.");
  // The owner answered message 6 from another client and filed message 7.
  dovecot.doveadm("flags add -u alice '\\Answered' mailbox INBOX uid 6");
  dovecot.doveadm("mailbox create -u alice Archive");
  dovecot.doveadm("move -u alice Archive mailbox INBOX uid 7");

  ai.clear_requests();
  RunRecord next = run_once();
  EXPECT_EQ(next.summary, "No new mail. 1 reply drafted for mail read earlier.");
  EXPECT_EQ(ai.requests().size(), 1u);
  EXPECT_EQ(proposals().back().to_addr, "p8@example.com");
  EXPECT_EQ(items(next.id, "digest").at(0)["text"], "\u270D 1 reply drafted for mail read earlier");
  EXPECT_FALSE(job_state().contains("draftsWaiting"));
}

}  // namespace
}  // namespace tamsolix::jobs
