#pragma once

// The mail connectors' texts for the owner, in one place: the sentences of
// each MailError kind, the step names of timed-out errors, and the refusals
// of opening a mailbox.

#include <string>
#include <string_view>

namespace tamsolix::mail {

// The sentences of the MailError kinds; "{}" is the error's text.
inline constexpr std::string_view kUnreachableSentence =
    "Could not reach the mail server ({}). Check the server name and your internet connection.";
inline constexpr std::string_view kSignInRefusedSentence =
    "The mail server refused the sign-in. Check the address and the app password. ({})";
inline constexpr std::string_view kServerSaidSentence = "The mail server said: {}";
inline constexpr std::string_view kTimedOutSentence =
    "The mail server did not answer in time ({}).";

// The steps named by timed-out errors.
inline constexpr std::string_view kStepConnectingImap = "connecting to IMAP";
inline constexpr std::string_view kStepSigningInImap = "signing in to IMAP";
inline constexpr std::string_view kStepSigningInSmtp = "signing in to SMTP";
inline constexpr std::string_view kStepTalkingToSmtp = "talking to the SMTP server";
inline constexpr std::string_view kStepFilingSentCopy = "filing the sent copy";
inline constexpr std::string_view kStepSending =
    "sending (check your Sent folder before trying again)";
inline constexpr std::string_view kStepReadingNewMail = "reading new mail";
inline constexpr std::string_view kStepMovingMail = "moving mail";

// Texts of IMAP failures.
inline constexpr std::string_view kConnectionClosed = "the connection was closed";
inline constexpr std::string_view kCouldNotAppend = "could not append mail to mailbox";
inline constexpr std::string_view kCouldNotResolve = "could not resolve to any address";

inline std::string invalid_character(char c) {
  return "validate: invalid character in input: '" + std::string(1, c) + "'";
}
inline std::string not_a_valid_server_name(std::string_view host) {
  return "'" + std::string(host) + "' is not a valid server name";
}
inline std::string secure_connection_failed(std::string_view reason) {
  return "secure connection failed: " + std::string(reason);
}

// Opening a stored mailbox.
inline constexpr std::string_view kNoMailbox =
    "No mailbox is connected yet. Add one under Your mail.";
inline constexpr std::string_view kPasswordMissing =
    "the mailbox password is missing from the keychain: connect the mailbox again";
inline constexpr std::string_view kNoMicrosoftSignIn =
    "this copy of Tamsolix has no Microsoft sign-in built in";
inline constexpr std::string_view kMicrosoftSignInMissing =
    "the Microsoft sign-in is missing from the keychain: remove the mailbox and sign in again";
inline constexpr std::string_view kConnectionGone = "that connection no longer exists";

inline std::string mailbox_not_connected(long long id) {
  return "mailbox #" + std::to_string(id) + " is not connected any more";
}
inline std::string settings_damaged(std::string_view reason) {
  return "the saved mailbox settings are damaged (" + std::string(reason) + ")";
}

}  // namespace tamsolix::mail
