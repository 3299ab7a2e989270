#include "store/keychain.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string_view>

#include "support/locked_keychain.h"
#include "support/stopped_keychain.h"
#include "support/test_support.h"

namespace tamsolix::store {
namespace {

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TAMSOLIX_NO_KEYCHAIN")) GTEST_SKIP() << "run without a keychain";
    ASSERT_TRUE(testing::keychain_available())
        << "no Secret Service: run the tests through tests/peers/keyring_session.sh";
  }
  Keychain keychain_{testing::unique_keychain_service()};
};

TEST_F(KeychainTest, StoresReadsAndDeletes) {
  auto stored = keychain_.set_secret("connection-1", "s3cret");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*keychain_.get_secret("connection-1"), std::optional<std::string>("s3cret"));
  ASSERT_TRUE(keychain_.set_secret("connection-1", "replaced"));
  EXPECT_EQ(*keychain_.get_secret("connection-1"), std::optional<std::string>("replaced"));
  ASSERT_TRUE(keychain_.delete_secret("connection-1"));
  EXPECT_EQ(*keychain_.get_secret("connection-1"), std::nullopt);
}

TEST_F(KeychainTest, MissingEntryIsNoError) {
  auto got = keychain_.get_secret("never-stored");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(keychain_.delete_secret("never-stored"));
}

TEST_F(KeychainTest, EntriesOfOtherServicesStayApart) {
  Keychain other(testing::unique_keychain_service());
  ASSERT_TRUE(keychain_.set_secret("connection-1", "mine"));
  EXPECT_EQ(*other.get_secret("connection-1"), std::nullopt);
  ASSERT_TRUE(other.delete_secret("connection-1"));
  EXPECT_EQ(*keychain_.get_secret("connection-1"), std::optional<std::string>("mine"));
  keychain_.delete_secret("connection-1").ok();
}

TEST_F(KeychainTest, SecretToolFindsEntriesByServiceAndAccount) {
  Keychain real;  // the program's own service name
  std::string entry = "tamsolix-test-" + std::to_string(::getpid());
  ASSERT_TRUE(real.set_secret(entry, "found-by-secret-tool"));
  EXPECT_EQ(testing::command_output("secret-tool lookup service com.ostrelvane.tamsolix account " +
                                    entry),
            "found-by-secret-tool");
  ASSERT_TRUE(real.delete_secret(entry));
  EXPECT_EQ(testing::command_output("secret-tool lookup service com.ostrelvane.tamsolix account " +
                                    entry),
            "");
}

TEST_F(KeychainTest, KeepsTextThatIsNotAscii) {
  ASSERT_TRUE(keychain_.set_secret("connection-2", "p\xC3\xA4ss w\xC3\xB6rd \xF0\x9F\x94\x91"));
  EXPECT_EQ(*keychain_.get_secret("connection-2"),
            std::optional<std::string>("p\xC3\xA4ss w\xC3\xB6rd \xF0\x9F\x94\x91"));
  keychain_.delete_secret("connection-2").ok();
}

// A keychain that is installed and unlocked but does not answer (its daemon
// stopped) is not one that refused: every call says that it has not
// answered yet, without the advice to install a keyring, and a store made
// meanwhile may still take effect. Once it answers, what it holds is read.
TEST_F(KeychainTest, AKeychainThatDoesNotAnswerInTimeHasNotAnsweredYet) {
  if (!testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "stops the keychain: runs in an entry with a keyring of its own";

  ASSERT_TRUE(keychain_.set_secret("connection-3", "before"));
  Keychain impatient(keychain_.service(), std::chrono::milliseconds(300));
  {
    testing::StoppedKeychain stopped;
    ASSERT_EQ(stopped.problem(), "");
    auto set = impatient.set_secret("connection-3", "after");
    auto get = impatient.get_secret("connection-3");
    auto del = impatient.delete_secret("connection-4");
    for (const auto* r : {&set.error(), &get.error(), &del.error()}) {
      EXPECT_EQ(*r, kKeychainNotAnswered);
      EXPECT_FALSE(r->find("apt install") != std::string::npos) << *r;
    }
  }
  auto held = keychain_.get_secret("connection-3");
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(*held);
  EXPECT_TRUE(**held == "before" || **held == "after") << **held;
  keychain_.delete_secret("connection-3").ok();
}

// A daemon that dies while a call waits in it leaves the call to the bus,
// which answers it at once with its own "no reply": like a time-out, an
// unknown outcome (the daemon may have done the work before it died), not a
// missing keychain. The limit here is far beyond any test's length, so the
// answer can only be the bus's. The daemon that takes its place answers the
// next call, though the client's session was with the one that died.
TEST_F(KeychainTest, ADaemonThatDiesDuringACallHasNotAnsweredYet) {
  if (!testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "kills the keychain: runs in an entry with a keyring of its own";

  Keychain patient(keychain_.service(), std::chrono::hours(1));
  ASSERT_TRUE(patient.set_secret("connection-5", "kept"));
  struct Case {
    std::string_view name;
    std::function<Result<void>()> call;
  } cases[] = {
      {"a store", [&] { return patient.set_secret("connection-6", "new"); }},
      {"a read",
       [&]() -> Result<void> {
         TRY(read, patient.get_secret("connection-5"));
         static_cast<void>(read);
         return ok();
       }},
      {"a removal", [&] { return patient.delete_secret("connection-7"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StoppedKeychain stopped;
    ASSERT_EQ(stopped.problem(), "");
    auto answer = std::async(std::launch::async, c.call);
    ASSERT_TRUE(stopped.kill_during_a_call()) << stopped.problem();
    // Only a bus that never answers would end here.
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    auto r = answer.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kKeychainNotAnswered);

    auto again = patient.get_secret("connection-5");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, std::optional<std::string>("kept"));
  }
  patient.delete_secret("connection-5").ok();
  patient.delete_secret("connection-6").ok();
}

// A keyring that is locked would ask the owner for its password: never asked
// for, it is a keychain Tamsolix cannot use now, and the text says so.
TEST_F(KeychainTest, ALockedKeyringIsNotUnlockedAndSaysSo) {
  if (!testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "locks the keychain: runs in an entry with a keyring of its own";

  ASSERT_TRUE(keychain_.set_secret("connection-8", "kept"));
  {
    testing::LockedKeychain locked;
    ASSERT_EQ(locked.problem(), "");
    auto set = keychain_.set_secret("connection-9", "new");
    auto get = keychain_.get_secret("connection-8");
    auto del = keychain_.delete_secret("connection-8");
    for (const auto* r : {&set.error(), &get.error(), &del.error()}) {
      EXPECT_TRUE(keychain_locked(*r)) << *r;
      EXPECT_TRUE(r->starts_with("Tamsolix could not reach your computer's keychain")) << *r;
    }
  }
  EXPECT_EQ(*keychain_.get_secret("connection-8"), std::optional<std::string>("kept"));
  keychain_.delete_secret("connection-8").ok();
}

// How many prompts the keychain's daemon holds (each stays there until the
// process it was given to leaves the bus); -1 when it cannot be asked.
int prompts_held() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return -1;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/prompt",
      "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return -1;
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  int count = 0;
  for (std::string_view rest = xml; rest.find("<node name=") != std::string_view::npos;) {
    rest.remove_prefix(rest.find("<node name=") + 1);
    ++count;
  }
  g_variant_unref(reply);
  return count;
}

// A keyring kept locked and asked again and again (the connector asks for its
// key every second until it is unlocked): each ask that would need a prompt
// leaves the daemon holding one, so only the first may ask.
TEST_F(KeychainTest, ALockedKeyringAskedAgainAndAgainIsNotLeftAPromptForEachAsk) {
  if (!testing::StoppedKeychain::allowed())
    GTEST_SKIP() << "locks the keychain: runs in an entry with a keyring of its own";

  ASSERT_TRUE(keychain_.set_secret("connection-10", "kept"));
  {
    testing::LockedKeychain locked;
    ASSERT_EQ(locked.problem(), "");
    int before = prompts_held();
    ASSERT_GE(before, 0);
    for (int i = 0; i < 20; ++i) {
      auto get = keychain_.get_secret("connection-10");
      auto set = keychain_.set_secret("connection-11", "new");
      for (const auto* r : {&get.error(), &set.error()}) {
        EXPECT_TRUE(keychain_locked(*r)) << *r;
      }
    }
    // At most one for the entry and one for the keyring.
    EXPECT_LE(prompts_held() - before, 2);
  }
  EXPECT_EQ(*keychain_.get_secret("connection-10"), std::optional<std::string>("kept"));
  ASSERT_TRUE(keychain_.set_secret("connection-11", "new"));
  keychain_.delete_secret("connection-10").ok();
  keychain_.delete_secret("connection-11").ok();
}

// Runs only in the CTest entry that starts the tests with no Secret Service.
TEST(KeychainUnreachable, GivesTheInstallHintWithoutHanging) {
  if (!std::getenv("TAMSOLIX_NO_KEYCHAIN")) GTEST_SKIP() << "needs a session without a keychain";
  Keychain keychain(testing::unique_keychain_service());
  auto start = std::chrono::steady_clock::now();
  auto set = keychain.set_secret("connection-1", "x");
  auto get = keychain.get_secret("connection-1");
  auto del = keychain.delete_secret("connection-1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const std::string prefix =
      "Tamsolix could not reach your computer's keychain, so it will not save passwords. "
      "Install and unlock a keyring (GNOME Keyring or KWallet), for example: sudo apt install "
      "gnome-keyring, then log out and back in. (";
  for (const auto* r : {&set.error(), &get.error(), &del.error()}) {
    EXPECT_TRUE(r->starts_with(prefix)) << *r;
    EXPECT_TRUE(r->ends_with(")")) << *r;
  }
}

}  // namespace
}  // namespace tamsolix::store
