// The real program, ended while it sends the mail of a button press from the
// phone, and started again. Runs only as its own CTest entry (src/app/
// tests.cmake: a virtual display, and the keyring session that the test run
// brings); elsewhere it skips.
//
// The program reaches the stand-ins through what it stores: the bot's
// "apiBase" and the mailbox's servers.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/identity.h"
#include "app/mailbox_for_test.h"
#include "approvals/announce.h"
#include "notify/telegram/telegram_config.h"
#include "notify/telegram/telegram_notifier.h"
#include "peers/dovecot_peer.h"
#include "peers/smtp_peer.h"
#include "peers/telegram_peer.h"
#include "store/connections.h"
#include "store/keychain.h"
#include "support/approval_doubles.h"
#include "support/test_support.h"

extern char** environ;

namespace tamsolix::app::phone_restart {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "123456:AAtest-Token_abcdef";
constexpr std::int64_t kChat = 4242;

// Polls `done` every 50 ms for at most 90 s (a loaded machine starts slowly).
bool eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Whether a process on the session bus owns the program's name: a new start
// while the killed one still seems to own it would only hand over its
// arguments and end.
bool instance_on_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  std::string name(kIdentifier);
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (answer) {
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

// One start of the program (in the tray) on the test's folders.
class Program {
 public:
  explicit Program(const std::filesystem::path& dir) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto [key, folder] : {std::pair{"HOME", "home"},
                               {"XDG_DATA_HOME", "data"},
                               {"XDG_CACHE_HOME", "cache"},
                               {"XDG_CONFIG_HOME", "config"},
                               {"XDG_RUNTIME_DIR", "run"}})
      env[key] = (dir / folder).string();
    env["NO_AT_BRIDGE"] = "1";
    env["TAMSOLIX_LATEST_URL"] = "http://127.0.0.1:1/latest.json";  // no update check outside
    std::vector<std::string> env_text;
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = std::string(std::getenv("TAMSOLIX_BUILD_DIR")) + "/tamsolix";
    std::string minimized = "--minimized";
    char* argv[] = {program.data(), minimized.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string err = (dir / "stderr").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "could not start " << program;
  }
  ~Program() { end(SIGKILL); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Signals the process and waits until it is gone.
  void end(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class PhoneRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TAMSOLIX_PROGRAM_TEST") || !std::getenv("DISPLAY"))
      GTEST_SKIP() << "runs as its own CTest entry under a virtual display";
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
    for (const char* d : {"home", "data", "cache", "config", "run"})
      std::filesystem::create_directories(dir_ / d);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    telegram_.add_bot(kToken, "tamsolix_test_bot");
  }

  void TearDown() override {
    // The program's keychain entries outlive it; they are the test's to remove.
    store::Keychain keychain;
    for (std::int64_t id : connection_ids_)
      keychain.delete_secret("connection-" + std::to_string(id)).ok();
  }

  std::filesystem::path data_dir() const { return dir_ / "data" / std::string(kIdentifier); }

  // What the owner set up before: a mailbox, the bot with the chat paired,
  // and one pending item whose card is in the chat. The card's message id.
  std::int64_t set_up_and_announce_one_item() {
    std::filesystem::create_directories(data_dir());
    auto data = testing::open_test_data(data_dir(), std::make_shared<store::Keychain>());
    auto mail = add_test_mailbox(*data, dovecot_.port(), smtp_.port());
    EXPECT_TRUE(mail) << mail.error();
    notify::telegram::TelegramConfig bot;
    bot.bot_name = "tamsolix_test_bot";
    bot.chat_id = kChat;
    bot.api_base = telegram_.base_url();
    auto telegram =
        store::add_connection(*data, "telegram", "Telegram",
                              notify::telegram::write_telegram_config(bot), std::string(kToken));
    EXPECT_TRUE(telegram) << telegram.error();
    if (mail) connection_ids_.push_back(*mail);
    if (telegram) connection_ids_.push_back(*telegram);

    testing::NewItem item;
    item.to_addr = "bob@example.org";
    item.subject = "Your order";
    item.body = "Hello Bob\n";
    item_ = testing::insert_item(*data, item);
    approvals::ApprovalsState hub(data, {});
    hub.register_notifier(std::make_shared<notify::telegram::TelegramNotifier>(data));
    approvals::announce_new_approval(hub, item_);
    auto cards = telegram_.messages(kChat);
    EXPECT_EQ(cards.size(), 1u);
    return cards.empty() ? 0 : cards[0].message_id;
  }

  std::optional<std::string> item_column(std::string_view column) {
    auto data = testing::open_test_data(data_dir(), std::make_shared<store::Keychain>());
    return testing::item_column(*data, item_, column);
  }

  // Whether the bot said `text` to the chat.
  bool chat_got(const std::string& text) {
    for (const auto& m : telegram_.messages(kChat))
      if (m.text == text) return true;
    return false;
  }

  // Approve pressed on the item's card; the server keeps the mail and holds
  // its answer, and the program is ended by `sig`. A second mail would then
  // go through.
  void press_and_end_the_program_during_the_send(std::int64_t card, int sig) {
    smtp_.set_control({{"stall", "answer"}});
    {
      Program first(dir_.path());
      ASSERT_TRUE(telegram_.wait_for_calls("getUpdates", 1, 90s));
      telegram_.press_button(kToken, kChat, card, "a:" + std::to_string(item_));
      ASSERT_TRUE(eventually([&] { return smtp_.messages().size() == 1; }));
      first.end(sig);
    }
    smtp_.set_control(Json::object());
    ASSERT_TRUE(eventually([] { return !instance_on_bus(); }));
  }

  // The item's mail on its way when the program is ended by `sig`, then one
  // more Approve on its card after the restart.
  void another_press_on_the_card_after_the_restart(int sig);

  // The card as the chat shows it now.
  peers::TelegramPeer::Message card_now(std::int64_t card) {
    for (const auto& m : telegram_.messages(kChat))
      if (m.message_id == card) return m;
    return {};
  }

  const std::string may_have_reached_bob_ =
      "Tamsolix stopped while sending this mail to bob@example.org; it may already have "
      "reached them. Check with them before approving it again.";

  testing::TempDir dir_;
  peers::TelegramPeer telegram_;
  peers::DovecotPeer dovecot_;
  peers::SmtpPeer smtp_;
  std::vector<std::int64_t> connection_ids_;
  std::int64_t item_ = 0;
};

// The review saw it: the press came back at the next start and was approved
// again, two mails went out and the warning was gone.
TEST_F(PhoneRestart, APressWhoseMailWasOnItsWayWhenTheProgramWasKilledIsNotActedOnAgain) {
  std::int64_t card = set_up_and_announce_one_item();
  press_and_end_the_program_during_the_send(card, SIGKILL);

  std::size_t polls = telegram_.calls("getUpdates").size();
  Program second(dir_.path());
  ASSERT_TRUE(telegram_.wait_for_calls("getUpdates", polls + 1, 90s));
  // A message after the press: once it is answered, the press is behind.
  telegram_.send_text(kToken, kChat, "are you there?");
  ASSERT_TRUE(eventually(
      [&] { return chat_got("Use the buttons under a card to approve, edit or skip."); }));
  second.end(SIGTERM);

  EXPECT_EQ(smtp_.messages().size(), 1u);
  EXPECT_EQ(item_column("status"), "pending");
  EXPECT_EQ(item_column("error"), may_have_reached_bob_);
}

// After that restart the card kept its buttons and showed no warning, and one
// more Approve on it sent a second mail and erased the warning.
void PhoneRestart::another_press_on_the_card_after_the_restart(int sig) {
  std::int64_t card = set_up_and_announce_one_item();
  press_and_end_the_program_during_the_send(card, sig);

  std::size_t polls = telegram_.calls("getUpdates").size();
  Program second(dir_.path());
  ASSERT_TRUE(telegram_.wait_for_calls("getUpdates", polls + 1, 90s));
  // Drawn again at the start, before the first poll: the warning, no Approve.
  auto drawn = card_now(card);
  EXPECT_NE(drawn.text.find("⚠ Last attempt failed: " + may_have_reached_bob_), std::string::npos)
      << drawn.text;
  EXPECT_EQ(drawn.reply_markup.dump().find("\"a:"), std::string::npos) << drawn.reply_markup.dump();
  std::size_t answers = telegram_.calls("answerCallbackQuery").size();
  telegram_.press_button(kToken, kChat, card, "a:" + std::to_string(item_));
  ASSERT_TRUE(eventually([&] { return telegram_.calls("answerCallbackQuery").size() > answers; }));
  EXPECT_EQ(telegram_.calls("answerCallbackQuery").back().body.value("text", ""),
            "Check this one in Tamsolix: the mail may already have reached them.");
  second.end(SIGTERM);

  EXPECT_EQ(smtp_.messages().size(), 1u) << "no second mail";
  EXPECT_EQ(item_column("status"), "pending");
  EXPECT_EQ(item_column("error"), may_have_reached_bob_);
}

// A card an earlier version kept without the mark of what it showed, whose
// item changed since (its text saved in the window, the card never drawn
// again): the start draws and marks it before the first poll, and Approve on
// it sends the text it then shows.
TEST_F(PhoneRestart, ACardAnEarlierVersionKeptWithoutItsMarkIsDrawnAtTheStartAndCounts) {
  std::int64_t card = set_up_and_announce_one_item();
  {
    auto data = testing::open_test_data(data_dir(), std::make_shared<store::Keychain>());
    auto db = data->lock_db();
    ASSERT_TRUE(
        db->run("UPDATE approvals SET body = 'Hello Bob, it ships on Monday.', "
                "notified_json = json_remove(notified_json, '$.telegram.shown') WHERE id = ?1",
                item_));
  }
  Program program(dir_.path());
  ASSERT_TRUE(telegram_.wait_for_calls("getUpdates", 1, 90s));
  EXPECT_TRUE(card_now(card).text.ends_with("\n\nHello Bob, it ships on Monday."))
      << card_now(card).text;
  telegram_.press_button(kToken, kChat, card, "a:" + std::to_string(item_));
  ASSERT_TRUE(eventually([&] { return !telegram_.calls("answerCallbackQuery").empty(); }));
  EXPECT_EQ(telegram_.calls("answerCallbackQuery").back().body.value("text", ""), "Sent");
  program.end(SIGTERM);
  ASSERT_EQ(smtp_.messages().size(), 1u);
  EXPECT_NE(smtp_.messages()[0].bytes.find("it ships on Monday."), std::string::npos);
  EXPECT_EQ(item_column("status"), "sent");
}

TEST_F(PhoneRestart, KilledDuringTheSendAnotherPressAfterTheRestartSendsNoSecondMail) {
  another_press_on_the_card_after_the_restart(SIGKILL);
}

TEST_F(PhoneRestart, TerminatedDuringTheSendAnotherPressAfterTheRestartSendsNoSecondMail) {
  another_press_on_the_card_after_the_restart(SIGTERM);
}

}  // namespace
}  // namespace tamsolix::app::phone_restart
