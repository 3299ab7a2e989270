#pragma once

// MailError: the one failure type of every mail operation. Its kind picks the
// sentence the owner sees (texts.h); a timed-out error's text is the step
// that ran out of time (kStep... in texts.h), the others carry any text.

#include <string>
#include <string_view>

namespace tamsolix::mail {

struct MailError {
  enum class Kind { kUnreachable, kSignInRefused, kServerSaid, kTimedOut, kOther };
  Kind kind = Kind::kOther;
  std::string text;

  static MailError unreachable(std::string text) { return {Kind::kUnreachable, std::move(text)}; }
  static MailError sign_in_refused(std::string text) {
    return {Kind::kSignInRefused, std::move(text)};
  }
  static MailError server_said(std::string text) { return {Kind::kServerSaid, std::move(text)}; }
  static MailError timed_out(std::string_view step) {
    return {Kind::kTimedOut, std::string(step)};
  }
  static MailError other(std::string text) { return {Kind::kOther, std::move(text)}; }

  friend bool operator==(const MailError&, const MailError&) = default;
};

// The sentence for the owner: commands answer it, runs store it.
std::string mail_error_text(const MailError& error);

}  // namespace tamsolix::mail
