/*
 * Checks the SMTP client on three levels: pure functions such as dot_stuff and the error mapping,
 * the EHLO name under a changed host name, and whole conversations with an SmtpPeer. Most
 * conversations go through config_for, which points a mailbox at the peer, and send_through, which
 * runs connect, authenticate, send_mail and quit in that order. The peer's options fix its
 * security and sign-in methods, while set_control makes it refuse, stall or inject lines. Tests
 * then compare the client's result with what the peer recorded, so a refusal must show on both
 * sides.
 */
#include "mail/smtp/smtp_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "mail/smtp/smtp_transport.h"
#include "mail/texts.h"
#include "peers/dovecot_peer.h"
#include "peers/smtp_peer.h"
#include "peers/tls_peer.h"
#include "support/test_support.h"

namespace tamsolix::mail::smtp {
namespace {

using namespace std::chrono_literals;
using peers::SmtpPeer;
using peers::SmtpPeerOptions;
using peers::SmtpSecurity;
using testing::answer_test_parent;
using testing::output_of_test_child;

using peers::trust_test_ca;

// Builds a mailbox whose SMTP server is the running peer, with the peer's own port. The security
// is passed apart from the peer's options, so a test can let the two disagree, as the one for
// missing STARTTLS does.
MailConfig config_for(const SmtpPeer& peer, Security security,
                      MailAuth auth = MailAuth::kPassword) {
  MailConfig c;
  c.preset = "other";
  c.email = "alice@example.com";
  c.username = "alice";
  // smtp_transport does not read the IMAP server, so nothing has to listen on port 1.
  c.imap = {"127.0.0.1", 1, Security::kPlain};
  // The certificate names localhost and 127.0.0.1; the name check is real.
  c.smtp = {security == Security::kPlain ? "127.0.0.1" : "localhost", peer.port(), security};
  c.auth = auth;
  return c;
}

// The defaults let the early returns in send_through give a failure alone: data_accepted then
// stays false, which is right because no message was sent.
struct Sent {
  SmtpResult<void> result = ok();
  bool data_accepted = false;
};

// Connects, signs in and sends one message, as the email sender does.
Sent send_through(const MailConfig& config, const std::string& secret, std::string_view message,
                  std::chrono::milliseconds limit = 20s) {
  auto transport = smtp_transport(config, secret);
  // ASSERT_TRUE would not compile here, since it returns without a value and this function returns
  // Sent.
  EXPECT_TRUE(transport);
  // One deadline covers connecting, signing in and sending together; `limit` is not granted afresh
  // to each step. Only quit() below gets its own five seconds.
  auto session = SmtpSession::connect(*transport, net::Clock::now() + limit);
  if (!session) return {fail(std::move(session).error())};
  auto signed_in = (*session)->authenticate();
  if (!signed_in) return {fail(std::move(signed_in).error())};
  auto sent = (*session)->send_mail(config.email, "bob@example.org", message);
  // Read after send_mail has finished and before quit(), which ignores its own failures, so the
  // returned pair describes the sending alone.
  bool accepted = (*session)->data_accepted();
  (*session)->quit(net::Clock::now() + 5s);
  return {std::move(sent), accepted};
}

// The body holds the awkward cases for dot-stuffing: a line starting with one dot, one starting
// with two, and a line that is only a dot. Unstuffed, that last line would end DATA early and
// "end" would be missing from the recorded message.
const std::string kMessage =
    "From: alice@example.com\r\nTo: bob@example.org\r\nSubject: dots\r\n\r\n"
    ".leading dot\r\n..two dots\r\n.\r\nend\r\n";

// Pins the order of the checks in mail_error_from_smtp: a sign-in code comes first, then a
// time-out, then any other code. So 451 with a time-out becomes timed_out, while 535 with a
// time-out stays sign_in_refused.
TEST(SmtpErrors, MappingOfFailures) {
  struct Case {
    std::string_view name;
    SmtpFailure failure;
    MailError want;
  };
  // Each failure lists code, timed_out, stopped and text in that order.
  const Case cases[] = {
      {"530",
       {530, false, false, "530 5.7.0 Authentication required"},
       MailError::sign_in_refused("530 5.7.0 Authentication required")},
      {"534", {534, false, false, "534 weak"}, MailError::sign_in_refused("534 weak")},
      {"535", {535, false, false, "535 5.7.8 bad"}, MailError::sign_in_refused("535 5.7.8 bad")},
      {"550 to a recipient",
       {550, false, false, "550 5.1.1 No such user"},
       MailError::server_said("550 5.1.1 No such user")},
      {"421", {421, false, false, "421 closing"}, MailError::server_said("421 closing")},
      {"a code with a time-out behind it",
       {451, true, false, "451 later"},
       MailError::timed_out(kStepTalkingToSmtp)},
      {"535 wins over a time-out",
       {535, true, false, "535 x"},
       MailError::sign_in_refused("535 x")},
      {"time-out without a code",
       {std::nullopt, true, false, "connection timed out"},
       MailError::timed_out(kStepTalkingToSmtp)},
      {"no code",
       {std::nullopt, false, false, "host:25: Connection refused"},
       MailError::unreachable("host:25: Connection refused")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mail_error_from_smtp(c.failure), c.want);
  }
}

// The preference comes from the transport's list and not from the server's offer. The offer is a
// sorted set in which LOGIN precedes PLAIN, so a choice by offer order would fail the first row.
TEST(SmtpMechanisms, ChoiceByOfferAndSignInKind) {
  struct Case {
    std::string_view name;
    std::set<std::string> offered;
    MailAuth auth;
    std::optional<Mechanism> want;
  };
  const Case cases[] = {
      {"both offered: PLAIN first", {"LOGIN", "PLAIN"}, MailAuth::kPassword, Mechanism::kPlain},
      {"only LOGIN", {"LOGIN"}, MailAuth::kPassword, Mechanism::kLogin},
      {"only PLAIN", {"PLAIN"}, MailAuth::kPassword, Mechanism::kPlain},
      {"password, only XOAUTH2", {"XOAUTH2"}, MailAuth::kPassword, std::nullopt},
      {"password, nothing offered", {}, MailAuth::kPassword, std::nullopt},
      {"Microsoft, all offered",
       {"PLAIN", "LOGIN", "XOAUTH2"},
       MailAuth::kMicrosoft,
       Mechanism::kXoauth2},
      {"Microsoft, no XOAUTH2", {"PLAIN", "LOGIN"}, MailAuth::kMicrosoft, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailConfig config;
    // The host must be a valid TLS name, because smtp_transport checks it for STARTTLS before
    // returning the mechanisms tested here.
    config.smtp = {"smtp.example.com", 587, Security::kStarttls};
    config.auth = c.auth;
    auto t = smtp_transport(config, "secret");
    ASSERT_TRUE(t);
    EXPECT_EQ(pick_mechanism(t->mechanisms, c.offered), c.want);
  }
}

// Port and security are paired against custom, 587 with implicit TLS and 465 with STARTTLS, so
// code that derived one from the other would be noticed.
TEST(SmtpTransportSettings, StoredPortAndSecurityWin) {
  MailConfig c;
  c.username = "u";
  c.smtp = {"smtp.example.com", 587, Security::kTls};
  auto t = smtp_transport(c, "pw");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->port, 587);
  EXPECT_EQ(t->security, Security::kTls);
  EXPECT_EQ(t->connect_timeout, 30s);
  EXPECT_EQ(t->username, "u");
  EXPECT_EQ(t->secret, "pw");

  // The spaces make this an invalid TLS server name, which smtp_transport reports itself, before
  // any connection is tried.
  c.smtp = {"bad host name", 465, Security::kStarttls};
  auto bad = smtp_transport(c, "pw");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, MailError::Kind::kOther);
  EXPECT_TRUE(bad.error().text.starts_with("bad SMTP server 'bad host name': "))
      << bad.error().text;

  c.smtp.security = Security::kPlain;  // no TLS name needed; it fails when used
  EXPECT_TRUE(smtp_transport(c, "pw"));
}

// Only a dot at the start of a line is doubled, so "a.b" stays as it is. A message without a final
// CR LF gets one, even an empty message, because the closing "." must stand on a line of its own.
TEST(SmtpWire, DotStuffing) {
  EXPECT_EQ(dot_stuff(".a\r\nb\r\n.\r\n"), "..a\r\nb\r\n..\r\n");
  EXPECT_EQ(dot_stuff("no end"), "no end\r\n");
  EXPECT_EQ(dot_stuff(""), "\r\n");
  EXPECT_EQ(dot_stuff("a.b\r\n"), "a.b\r\n");
}

// default_hello_name() in a child process with a host name of its own (a
// user and UTS namespace; the machine's name is not touched).
std::string hello_name_on_host(const std::string& host_name) {
  // The options give the child its own user and UTS namespaces and map it to root there, which is
  // what lets it call sethostname without rights on the machine.
  return output_of_test_child("SmtpHelloChild.NameOnHost", {host_name},
                              {"--user", "--map-root-user", "--uts"});
}

TEST(SmtpHelloChild, NameOnHost) {
  auto args = testing::test_child_args("SmtpHelloChild.NameOnHost");
  // In an ordinary run there are no child arguments and the test skips itself; hello_name_on_host
  // passes exactly one, the host name.
  if (!args || args->size() != 1) GTEST_SKIP() << "runs only as the child of hello_name_on_host";
  const std::string& host_name = args->front();
  // Must come before sethostname: outside a namespace of its own, a run with enough rights would
  // rename the real machine. The message goes back as the answer, so the parent's comparison fails
  // and shows the reason.
  if (!testing::test_child_has_own_namespace("uts"))
    return answer_test_parent("not in a UTS namespace of its own");
  if (::sethostname(host_name.data(), host_name.size()) != 0)
    return answer_test_parent("sethostname failed");
  answer_test_parent(default_hello_name());
}

TEST(SmtpHello, HostNameOrTheAddressLiteral) {
  struct Case {
    std::string host_name;
    std::string want;
  };
  // Letters, digits, "-", "_" and "." pass through unchanged. A non-ASCII letter, a space or angle
  // brackets each lead to the address literal.
  const Case cases[] = {
      {"office-pc", "office-pc"}, {"office_pc.lan", "office_pc.lan"}, {"Jörgs-PC", "[127.0.0.1]"},
      {"my pc", "[127.0.0.1]"},   {"pc<1>", "[127.0.0.1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_name);
    EXPECT_EQ(hello_name_on_host(c.host_name), c.want);
  }
}

// Sends the same message over each kind of connection and with each mechanism. The peer's record
// confirms the mechanism used, the envelope and whether TLS was on, so success reported by the
// client alone is not enough.
TEST(SmtpClient, SendsInEverySecurityModeWithEveryMechanism) {
  trust_test_ca();
  struct Case {
    std::string_view name;
    SmtpSecurity peer_security;
    Security stored;
    std::string mechs;
    MailAuth auth;
    std::string secret;
    std::string want_mech;
  };
  const Case cases[] = {
      {"plain, PLAIN", SmtpSecurity::kPlain, Security::kPlain, "PLAIN,LOGIN", MailAuth::kPassword,
       "alicepw", "PLAIN"},
      {"STARTTLS, LOGIN only", SmtpSecurity::kStarttls, Security::kStarttls, "LOGIN",
       MailAuth::kPassword, "alicepw", "LOGIN"},
      {"implicit TLS, PLAIN", SmtpSecurity::kImplicitTls, Security::kTls, "PLAIN,LOGIN",
       MailAuth::kPassword, "alicepw", "PLAIN"},
      {"implicit TLS, XOAUTH2", SmtpSecurity::kImplicitTls, Security::kTls, "PLAIN,LOGIN,XOAUTH2",
       MailAuth::kMicrosoft, "token-1", "XOAUTH2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpPeerOptions o;
    o.security = c.peer_security;
    o.mechs = c.mechs;
    // The same token as the secret in the XOAUTH2 row; the password rows sign in with "alicepw".
    o.token = "token-1";
    SmtpPeer peer(o);
    auto sent = send_through(config_for(peer, c.stored, c.auth), c.secret, kMessage);
    ASSERT_TRUE(sent.result) << sent.result.error().text;
    EXPECT_TRUE(sent.data_accepted);
    auto mails = peer.messages();
    // Must stop the test on failure, since the lines below index mails[0].
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].bytes, kMessage);  // dot-stuffing only on the wire
    EXPECT_EQ(mails[0].envelope["mail_from"], "alice@example.com");
    EXPECT_EQ(mails[0].envelope["rcpt_tos"], Json::array({"bob@example.org"}));
    EXPECT_EQ(mails[0].envelope["auth_mech"], c.want_mech);
    // Expected true for STARTTLS as well as implicit TLS: the message itself must travel encrypted
    // in both.
    EXPECT_EQ(mails[0].envelope["tls"], c.stored != Security::kPlain);
  }
}

TEST(SmtpClient, NothingGoesInTheClearWhenStarttlsIsMissing) {
  SmtpPeer peer;  // plain only: no STARTTLS in its EHLO answer
  auto sent = send_through(config_for(peer, Security::kStarttls), "alicepw", kMessage);
  ASSERT_FALSE(sent.result);
  EXPECT_EQ(mail_error_from_smtp(sent.result.error()),
            MailError::unreachable(std::string(kSmtpNoStarttls)));
  // The whole list is compared, so an AUTH or MAIL sent after the EHLO would show up as an extra
  // entry.
  EXPECT_EQ(peer.commands(), (std::vector<std::string>{"CONNECT", "EHLO plain"}));
  EXPECT_TRUE(peer.messages().empty());
}

TEST(SmtpClient, BytesSentBeforeTheHandshakeAreNotReadAsEncrypted) {
  // Anyone on the way can add lines behind the server's STARTTLS answer; read
  // after the handshake they would pass for the server's own (here: an EHLO
  // answer without AUTH).
  trust_test_ca();
  SmtpPeerOptions o;
  o.security = SmtpSecurity::kStarttls;
  SmtpPeer peer(o);
  // The injected line is a well-formed 250 reply. Taken as the answer to the second EHLO it would
  // leave no mechanism to sign in with, so a successful send shows that it was dropped.
  peer.set_control({{"inject_after_starttls", "250 injected"}});
  auto sent = send_through(config_for(peer, Security::kStarttls), "alicepw", kMessage);
  ASSERT_TRUE(sent.result) << sent.result.error().text;
  ASSERT_EQ(peer.messages().size(), 1u);
  EXPECT_EQ(peer.messages()[0].envelope["tls"], true);
}

// Covers both CR LF and a bare LF, since a server may take either as the end of a command. The
// client refuses the whole command and does not cut it at the break.
TEST(SmtpClient, CommandWithALineBreakIsNotSent) {
  SmtpPeer peer;
  auto transport = smtp_transport(config_for(peer, Security::kPlain), "alicepw");
  ASSERT_TRUE(transport);
  for (std::string to : {"bob@example.org\r\nRCPT TO:<eve@example.net>",
                         "bob@example.org\nRCPT TO:<eve@example.net>"}) {
    SCOPED_TRACE(to);
    // Each address gets a fresh session, because the previous one failed in the middle of a mail
    // and was closed by quit().
    auto session = SmtpSession::connect(*transport, net::Clock::now() + 20s);
    ASSERT_TRUE(session) << session.error().text;
    ASSERT_TRUE((*session)->authenticate());
    auto sent = (*session)->send_mail("alice@example.com", to, kMessage);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, kSmtpLineBreakInCommand);
    (*session)->quit(net::Clock::now() + 5s);
  }
  // The log covers both sessions. No RCPT at all may appear, not even one for the harmless first
  // half of the address.
  for (const auto& command : peer.commands()) EXPECT_FALSE(command.starts_with("RCPT"));
  EXPECT_TRUE(peer.messages().empty());
}

// Makes the conversation fail at sign-in, MAIL, RCPT and DATA in turn, and checks that the
// server's own words reach the MailError.
TEST(SmtpClient, ServerRefusals) {
  struct Case {
    std::string_view name;
    SmtpPeerOptions options;
    Json control;
    std::string secret;
    MailError::Kind want;
    std::string want_text_start;
  };
  SmtpPeerOptions password;
  SmtpPeerOptions xoauth;
  xoauth.mechs = "XOAUTH2";
  xoauth.token = "good";
  SmtpPeerOptions xoauth_only = xoauth;
  // The JSON entries replace the peer's reply to the named command. The last row gets no refusal
  // from the server: the client itself finds no usable method, so there is no reply code and the
  // kind is kUnreachable.
  const Case cases[] = {
      {"wrong password", password, Json::object(), "wrong", MailError::Kind::kSignInRefused, "535"},
      {"recipient refused",
       password,
       {{"rcpt", "550 5.1.1 No such user"}},
       "alicepw",
       MailError::Kind::kServerSaid,
       "550 5.1.1 No such user"},
      {"sender refused for now",
       password,
       {{"mail", "451 4.3.0 Try later"}},
       "alicepw",
       MailError::Kind::kServerSaid,
       "451 4.3.0 Try later"},
      {"message refused",
       password,
       {{"data", "554 5.6.0 Rejected"}},
       "alicepw",
       MailError::Kind::kServerSaid,
       "554 5.6.0 Rejected"},
      {"password mailbox, only XOAUTH2 offered", xoauth_only, Json::object(), "alicepw",
       MailError::Kind::kUnreachable, "no sign-in method in common"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpPeer peer(c.options);
    peer.set_control(c.control);
    auto sent = send_through(config_for(peer, Security::kPlain), c.secret, kMessage);
    ASSERT_FALSE(sent.result);
    MailError e = mail_error_from_smtp(sent.result.error());
    EXPECT_EQ(e.kind, c.want);
    // Only the start is compared, as the rest is the peer's wording or its list of offered
    // methods.
    EXPECT_TRUE(e.text.starts_with(c.want_text_start)) << e.text;
    EXPECT_TRUE(peer.messages().empty());
  }
}

// With XOAUTH2 a server reports a bad token in a 334 challenge, and its final refusal comes once
// the client has answered that. The peer also offers PLAIN, which a Microsoft mailbox must not
// fall back to.
TEST(SmtpClient, RefusedTokenAnswersTheErrorChallengeAndIsRefused) {
  SmtpPeerOptions o;
  o.mechs = "PLAIN,XOAUTH2";
  o.token = "good";
  SmtpPeer peer(o);
  auto sent =
      send_through(config_for(peer, Security::kPlain, MailAuth::kMicrosoft), "stale", kMessage);
  ASSERT_FALSE(sent.result);
  EXPECT_EQ(mail_error_from_smtp(sent.result.error()).kind, MailError::Kind::kSignInRefused);
}

// The test CA is trusted here, so what is left to refuse is the name in the certificate. There is
// no SMTP reply at that point, hence kUnreachable.
TEST(SmtpClient, CertificateForAnotherNameIsRefused) {
  trust_test_ca();
  SmtpPeerOptions o;
  o.security = SmtpSecurity::kImplicitTls;
  o.cert = "wrong";
  SmtpPeer peer(o);
  auto sent = send_through(config_for(peer, Security::kTls), "alicepw", kMessage);
  ASSERT_FALSE(sent.result);
  EXPECT_EQ(mail_error_from_smtp(sent.result.error()).kind, MailError::Kind::kUnreachable);
  EXPECT_TRUE(peer.messages().empty());
}

// The default limit of 20 seconds would overrun the 10-second bound, so passing shows that the
// 1500 ms given here ended the wait.
TEST(SmtpClient, SilentServerEndsAtTheDeadline) {
  SmtpPeer peer;
  peer.set_control({{"stall", "auth"}});
  auto start = net::Clock::now();
  auto sent = send_through(config_for(peer, Security::kPlain), "alicepw", kMessage, 1500ms);
  ASSERT_FALSE(sent.result);
  EXPECT_TRUE(sent.result.error().timed_out);
  EXPECT_LT(net::Clock::now() - start, 10s);
}

TEST(SmtpClient, StopRequestEndsTheConversation) {
  SmtpPeer peer;
  peer.set_control({{"stall", "auth"}});
  auto transport = smtp_transport(config_for(peer, Security::kPlain), "alicepw");
  ASSERT_TRUE(transport);
  std::stop_source stop;
  // The token handed to connect() also governs later calls on the session, here authenticate().
  // The 60-second deadline lies far beyond the 5 seconds allowed below, so only the stop can end
  // the wait in time.
  auto session = SmtpSession::connect(*transport, net::Clock::now() + 60s, stop.get_token());
  ASSERT_TRUE(session);
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto start = net::Clock::now();
  auto signed_in = (*session)->authenticate();
  // Joined before the first ASSERT after the thread starts: a failed ASSERT returns from the test,
  // and destroying a joinable std::thread ends the whole program.
  stopper.join();
  ASSERT_FALSE(signed_in);
  EXPECT_TRUE(signed_in.error().stopped);
  EXPECT_LT(net::Clock::now() - start, 5s);
}

}  // namespace
}  // namespace tamsolix::mail::smtp
