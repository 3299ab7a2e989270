#include "mail/smtp/smtp_client.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "mail/texts.h"
#include "mail/xoauth2.h"
#include "util/base64.h"
#include "util/text.h"

namespace tamsolix::mail::smtp {
namespace {

// A reply line longer than this is no SMTP server we can talk to (the
// protocol's own limit is 512).
constexpr std::size_t kMaxReplyLine = 64 * 1024;
// A server that answers with more lines than this is not answering.
constexpr std::size_t kMaxReplyLines = 1000;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool is_plain_host_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
      return false;
  }
  return true;
}

}  // namespace

std::string_view mechanism_name(Mechanism m) {
  switch (m) {
    case Mechanism::kPlain:
      return "PLAIN";
    case Mechanism::kLogin:
      return "LOGIN";
    case Mechanism::kXoauth2:
      return "XOAUTH2";
  }
  return "PLAIN";
}

std::optional<Mechanism> pick_mechanism(const std::vector<Mechanism>& wanted,
                                        const std::set<std::string>& offered) {
  for (Mechanism m : wanted)
    if (offered.count(std::string(mechanism_name(m)))) return m;
  return std::nullopt;
}

std::string dot_stuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 2);
  bool line_start = true;
  for (char c : message) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

std::string default_hello_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "[127.0.0.1]";
  std::string name(buf);
  return is_plain_host_name(name) ? name : "[127.0.0.1]";
}

std::string SmtpSession::Reply::text() const {
  std::string out = std::to_string(code);
  for (const auto& line : lines) {
    out += ' ';
    out += line;
  }
  return std::string(util::trim_unicode_space(out));
}

SmtpSession::SmtpSession(const SmtpTransport& transport, std::unique_ptr<net::TcpStream> stream)
    : transport_(transport), stream_(std::move(stream)) {}

SmtpSession::~SmtpSession() = default;

SmtpFailure SmtpSession::from_stream(const net::StreamError& e) const {
  SmtpFailure f;
  f.timed_out = e.kind == net::StreamErrorKind::kTimedOut;
  f.stopped = e.kind == net::StreamErrorKind::kStopped;
  f.text = e.kind == net::StreamErrorKind::kClosed ? std::string(kSmtpConnectionClosed) : e.text;
  return f;
}

SmtpFailure SmtpSession::from_reply(const Reply& r) const {
  SmtpFailure f;
  if (r.code >= 400 && r.code <= 599) {
    f.code = r.code;
    f.text = r.text();
  } else {
    f.text = util::format_text(kSmtpUnexpectedReply, {r.text()});
  }
  return f;
}

SmtpResult<SmtpSession::Reply> SmtpSession::read_reply() {
  Reply reply;
  while (true) {
    std::string line;
    auto read = stream_->read_line(line, kMaxReplyLine);
    if (!read) return fail(from_stream(read.error()));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    bool well_formed = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                       std::isdigit(static_cast<unsigned char>(line[1])) &&
                       std::isdigit(static_cast<unsigned char>(line[2])) &&
                       (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    if (!well_formed) {
      stream_->close();
      return fail(SmtpFailure{std::nullopt, false, false,
                              util::format_text(kSmtpUnreadableReply, {line.substr(0, 200)})});
    }
    int code = std::stoi(line.substr(0, 3));
    if (!reply.lines.empty() && code != reply.code) {
      stream_->close();
      return fail(SmtpFailure{std::nullopt, false, false,
                              util::format_text(kSmtpUnreadableReply, {line.substr(0, 200)})});
    }
    reply.code = code;
    reply.lines.push_back(line.size() > 4 ? line.substr(4) : "");
    if (line.size() == 3 || line[3] == ' ') return reply;
    if (reply.lines.size() > kMaxReplyLines) {
      stream_->close();
      return fail(SmtpFailure{std::nullopt, false, false,
                              util::format_text(kSmtpUnreadableReply, {"too many lines"})});
    }
  }
}

SmtpResult<void> SmtpSession::write_line(std::string_view line) {
  // Every argument we send was checked before; this is the last guard against
  // a second command smuggled in through a line break.
  if (line.find_first_of("\r\n") != std::string_view::npos)
    return fail(SmtpFailure{std::nullopt, false, false, std::string(kSmtpLineBreakInCommand)});
  std::string out(line);
  out += "\r\n";
  auto wrote = stream_->write_all(out);
  if (!wrote) return fail(from_stream(wrote.error()));
  return ok();
}

SmtpResult<SmtpSession::Reply> SmtpSession::command(std::string_view line, int expect, int also) {
  auto wrote = write_line(line);
  if (!wrote) return fail(std::move(wrote).error());
  auto reply = read_reply();
  if (!reply) return reply;
  if (reply->code != expect && (also == 0 || reply->code != also)) return fail(from_reply(*reply));
  return reply;
}

SmtpResult<void> SmtpSession::ehlo() {
  auto reply = command("EHLO " + transport_.hello_name, 250);
  if (!reply) return fail(std::move(reply).error());
  extensions_.clear();
  auth_.clear();
  for (std::size_t i = 1; i < reply->lines.size(); ++i) {
    std::string line = upper(reply->lines[i]);
    auto words = util::split_unicode_space(line);
    if (words.empty()) continue;
    std::string keyword(words[0]);
    // "AUTH=PLAIN LOGIN" is the old form some servers still send.
    if (keyword.rfind("AUTH=", 0) == 0) {
      auth_.insert(keyword.substr(5));
      keyword = "AUTH";
    }
    extensions_.insert(keyword);
    if (keyword == "AUTH")
      for (std::size_t k = 1; k < words.size(); ++k) auth_.insert(std::string(words[k]));
  }
  return ok();
}

SmtpResult<std::unique_ptr<SmtpSession>> SmtpSession::connect(const SmtpTransport& transport,
                                                              net::Deadline deadline,
                                                              std::stop_token stop) {
  // 30 seconds for each address in turn, as a mail client waits for each.
  auto stream = net::TcpStream::connect(transport.host, transport.port, transport.connect_timeout,
                                        deadline, stop, net::TcpLimit::kEachAttempt);
  if (!stream) {
    const auto& e = stream.error();
    SmtpFailure f;
    f.timed_out = e.kind == net::StreamErrorKind::kTimedOut;
    f.stopped = e.kind == net::StreamErrorKind::kStopped;
    f.text = transport.host + ":" + std::to_string(transport.port) + ": " + e.text;
    return fail(std::move(f));
  }
  (*stream)->set_deadline(deadline);
  (*stream)->set_stop_token(stop);
  std::unique_ptr<SmtpSession> session(new SmtpSession(transport, std::move(*stream)));
  auto& s = *session;

  if (transport.security == Security::kTls) {
    auto tls = s.stream_->start_tls(transport.host);
    if (!tls) return fail(s.from_stream(tls.error()));
  }
  auto greeting = s.read_reply();
  if (!greeting) return fail(std::move(greeting).error());
  if (greeting->code != 220) return fail(s.from_reply(*greeting));
  auto hello = s.ehlo();
  if (!hello) return fail(std::move(hello).error());

  if (transport.security == Security::kStarttls) {
    if (!s.extensions_.count("STARTTLS")) {
      s.stream_->close();
      return fail(SmtpFailure{std::nullopt, false, false, std::string(kSmtpNoStarttls)});
    }
    auto go = s.command("STARTTLS", 220);
    if (!go) return fail(std::move(go).error());
    auto tls = s.stream_->start_tls(transport.host);
    if (!tls) return fail(s.from_stream(tls.error()));
    auto again = s.ehlo();
    if (!again) return fail(std::move(again).error());
  }
  return session;
}

SmtpResult<void> SmtpSession::authenticate() {
  auto mech = pick_mechanism(transport_.mechanisms, auth_);
  if (!mech) {
    std::string offered;
    for (const auto& m : auth_) offered += (offered.empty() ? "" : " ") + m;
    return fail(
        SmtpFailure{std::nullopt, false, false,
                    util::format_text(kSmtpNoMechanism, {offered.empty() ? "none" : offered})});
  }
  const std::string& user = transport_.username;
  const std::string& secret = transport_.secret;
  switch (*mech) {
    case Mechanism::kPlain: {
      std::string blob = std::string(1, '\0') + user + std::string(1, '\0') + secret;
      auto r = command("AUTH PLAIN " + util::base64_encode(blob), 235);
      if (!r) return fail(std::move(r).error());
      return ok();
    }
    case Mechanism::kLogin: {
      // The two challenges ("Username:", "Password:") are not read: servers
      // word them differently, and the order is fixed by the mechanism.
      auto r = command("AUTH LOGIN", 334);
      if (!r) return fail(std::move(r).error());
      r = command(util::base64_encode(user), 334);
      if (!r) return fail(std::move(r).error());
      r = command(util::base64_encode(secret), 235, 334);
      if (!r) return fail(std::move(r).error());
      if (r->code == 334)
        return fail(SmtpFailure{std::nullopt, false, false,
                                util::format_text(kSmtpTooManyChallenges, {"LOGIN"})});
      return ok();
    }
    case Mechanism::kXoauth2: {
      std::string blob = xoauth2_initial_response(user, secret);
      auto r = command("AUTH XOAUTH2 " + util::base64_encode(blob), 235, 334);
      if (!r) return fail(std::move(r).error());
      if (r->code == 235) return ok();
      // A refused token: the server sends its error details as a challenge;
      // an empty answer asks for the final reply, which says why.
      auto final_reply = command("", 235);
      if (!final_reply) return fail(std::move(final_reply).error());
      return ok();
    }
  }
  return ok();
}

SmtpResult<int> SmtpSession::noop() {
  auto wrote = write_line("NOOP");
  if (!wrote) return fail(std::move(wrote).error());
  auto reply = read_reply();
  if (!reply) return fail(std::move(reply).error());
  return reply->code;
}

SmtpResult<void> SmtpSession::send_mail(std::string_view from, std::string_view to,
                                        std::string_view message,
                                        const std::function<bool()>& before_message) {
  auto mail = command("MAIL FROM:<" + std::string(from) + ">", 250);
  if (!mail) return fail(std::move(mail).error());
  auto rcpt = command("RCPT TO:<" + std::string(to) + ">", 250, 251);
  if (!rcpt) return fail(std::move(rcpt).error());
  auto data = command("DATA", 354);
  if (!data) return fail(std::move(data).error());
  if (before_message && !before_message())
    return fail(SmtpFailure{std::nullopt, false, false, "the message was held back"});

  data_started_ = true;
  std::string wire = dot_stuff(message);
  wire += ".\r\n";
  auto wrote = stream_->write_all(wire);
  if (!wrote) return fail(from_stream(wrote.error()));
  data_written_ = true;
  auto reply = read_reply();
  if (!reply) return fail(std::move(reply).error());
  if (reply->code != 250) return fail(from_reply(*reply));
  data_accepted_ = true;
  return ok();
}

void SmtpSession::quit(net::Deadline deadline) {
  if (stream_->is_open()) {
    stream_->set_deadline(std::min(deadline, stream_->deadline()));
    if (write_line("QUIT")) read_reply().ok();
  }
  stream_->close();
}

}  // namespace tamsolix::mail::smtp
