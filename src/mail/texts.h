/*
 * Supplies wording as compile-time constants, plus a few inline functions that join a value into a
 * text. Each "{}" is a gap filled where the text is used, in order of appearance, as
 * smtp_transport does with util::format_text. Some texts are whole sentences, while others are
 * fragments placed inside the gap of a MailError sentence. Tests compare against several of them,
 * so a change of wording or of the number of gaps reaches beyond this header.
 */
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
// The server's reply goes in the brackets at the end, for example "(535 5.7.8 bad)".
inline constexpr std::string_view kSignInRefusedSentence =
    "The mail server refused the sign-in. Check the address and the app password. ({})";
inline constexpr std::string_view kServerSaidSentence = "The mail server said: {}";
// The gap takes one of the step names below, which is why those are lower-case phrases without a
// full stop: "The mail server did not answer in time (moving mail)."
inline constexpr std::string_view kTimedOutSentence =
    "The mail server did not answer in time ({}).";

// The steps named by timed-out errors.
inline constexpr std::string_view kStepConnectingImap = "connecting to IMAP";
inline constexpr std::string_view kStepSigningInImap = "signing in to IMAP";
inline constexpr std::string_view kStepSigningInSmtp = "signing in to SMTP";
// mail_error_from_smtp uses this for a time-out at any point of the SMTP conversation, unless the
// reply code says that the sign-in was refused.
inline constexpr std::string_view kStepTalkingToSmtp = "talking to the SMTP server";
inline constexpr std::string_view kStepFilingSentCopy = "filing the sent copy";
inline constexpr std::string_view kStepReadingNewMail = "reading new mail";
inline constexpr std::string_view kStepMovingMail = "moving mail";

// Texts of IMAP failures. (The connection's own reasons, such as "could not
// resolve to any address" or "'{}' is not a valid server name", come from
// net/tcp_stream.)
inline constexpr std::string_view kConnectionClosed = "the connection was closed";
inline constexpr std::string_view kCouldNotAppend = "could not append mail to mailbox";

// The character is made into a string of length one first, because adding a char straight to a
// literal would move the pointer instead of appending.
inline std::string invalid_character(char c) {
  return "validate: invalid character in input: '" + std::string(1, c) + "'";
}
// The view is copied into a std::string because the two cannot be joined with + directly.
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

// The id is put in as a decimal number: 7 gives "mailbox #7 is not connected any more".
inline std::string mailbox_not_connected(long long id) {
  return "mailbox #" + std::to_string(id) + " is not connected any more";
}
inline std::string settings_damaged(std::string_view reason) {
  return "the saved mailbox settings are damaged (" + std::string(reason) + ")";
}

// Sending an approved email.
inline constexpr std::string_view kNoRecipient = "this item has no recipient";
inline constexpr std::string_view kNotASenderAddress = "'{}' is not a valid sender address";
// Differs from the text below in that a list of several addresses fails here too, even when each
// one is valid.
inline constexpr std::string_view kNotOneAddress = "'{}' is not a single valid email address";
inline constexpr std::string_view kNotAnAddress = "'{}' is not a valid email address";
// The number is also written out in kAddressTooLong, so the two must be changed together.
inline constexpr std::size_t kMaxAddressLength = 254;
inline constexpr std::string_view kAddressTooLong =
    "The recipient's address is too long: an email address has at most 254 characters.";
inline constexpr std::string_view kCouldNotBuild = "could not build the message: {}";
inline constexpr std::string_view kNoMessageId = "could not make a message id: {}";
// Fits a session whose data_written() is true and data_accepted() false: the final "." went out
// but no 250 came back. The outcome is unknown then, so the text must not promise that nothing was
// sent.
inline constexpr std::string_view kMayHaveArrived =
    "The connection to the mail server broke after the mail to {} was handed over and before the "
    "server confirmed it, so it may already have reached the recipient. Check with them before "
    "approving it again.";
// For a break before the final "." was written. A server takes an unfinished message as no mail,
// which is why this text can say that nothing was sent.
inline constexpr std::string_view kCutBeforeHandedOver =
    "The connection to the mail server ended before the whole mail to {} was handed over, so "
    "nothing was sent.";
// The same outcome as the text above, but for a time-out instead of a lost connection.
inline constexpr std::string_view kNoAnswerBeforeHandedOver =
    "The mail server did not answer in time, before the mail to {} was handed over, so nothing "
    "was sent.";
// Two gaps, and their order matters: the number after "#" comes first, the reason for the missing
// copy second. The mail itself has gone out, so this must not read as a failed send.
inline constexpr std::string_view kNoSentCopy = "#{}: sent, but no copy was put in Sent: {}";
inline constexpr std::string_view kKeychainNotReached =
    "Tamsolix could not reach your computer's keychain ({})";

// The mailbox test's step name for its IMAP steps after the sign-in.
inline constexpr std::string_view kStepTestingImap = "reading the mailbox";

// Mail presets and mail commands.
inline constexpr std::string_view kMicrosoftNotBuiltIn =
    "Microsoft accepts only Sign in with Microsoft for these mailboxes, and this copy of "
    "Tamsolix was built without it.";
inline constexpr std::string_view kUnknownProvider = "unknown mail provider '{}'";
inline constexpr std::string_view kUseMicrosoftSignIn =
    "Outlook, Hotmail and Microsoft 365 connect with Sign in with Microsoft, not a password.";
inline constexpr std::string_view kNotAnEmailAddress = "That does not look like an email address.";
inline constexpr std::string_view kCannotSendFrom =
    "Tamsolix cannot send mail from {}: the address must be written in plain Latin letters, "
    "digits and punctuation.";
inline constexpr std::string_view kPasteAppPassword = "Paste the app password first.";
inline constexpr std::string_view kFillInImap = "Fill in the IMAP server.";
inline constexpr std::string_view kFillInSmtp = "Fill in the SMTP server.";
// The gap takes the kind of server, so one text serves both IMAP and SMTP.
inline constexpr std::string_view kFillInServerAndPort = "Fill in the {} server and port.";
inline constexpr std::string_view kServerMustUseTls =
    "The {} server must use TLS or STARTTLS: Tamsolix never sends your password unencrypted "
    "over the network.";
inline constexpr std::string_view kAlreadyConnected =
    "{} is already connected. Remove it first to change its password.";

// Microsoft token requests (inside the MailError sentences).
inline constexpr std::string_view kCouldNotReachMicrosoft = "could not reach Microsoft: {}";
inline constexpr std::string_view kMicrosoftAnswerUnreadable =
    "Microsoft's answer could not be read ({})";
inline constexpr std::string_view kMicrosoftAnswered = "Microsoft answered: {}";
// Has no final full stop because it goes inside the brackets of a MailError sentence, which brings
// its own.
inline constexpr std::string_view kMicrosoftNoLongerAccepts =
    "Microsoft no longer accepts Tamsolix's sign-in for this mailbox. Remove it under Your mail "
    "and sign in again";

// Sign in with Microsoft.
inline constexpr std::string_view kBuiltWithoutMicrosoftSignIn =
    "This copy of Tamsolix was built without Sign in with Microsoft.";
inline constexpr std::string_view kNoLocalPort = "could not open a local port for the sign-in: {}";
inline constexpr std::string_view kCouldNotOpenBrowser = "could not open your browser: {}";
// A step name for kTimedOutSentence. The five minutes are plain text, so a change to the length of
// the wait needs a change here too.
inline constexpr std::string_view kStepWaitingForMicrosoft =
    "waiting for the Microsoft sign-in in your browser (5 minutes)";
inline constexpr std::string_view kSignInAnswerMismatch =
    "The sign-in answer did not match this request, so Tamsolix ignored it. Try again.";
inline constexpr std::string_view kSignInCancelled =
    "the sign-in was cancelled or permission was not given";
inline constexpr std::string_view kNoSignInCode = "Microsoft sent no sign-in code";
inline constexpr std::string_view kNoRefreshToken =
    "Microsoft gave no refresh token (offline_access missing)";
inline constexpr std::string_view kNoSignedInAddress =
    "Microsoft did not say which address signed in";
// The gap comes first and takes the error itself, which should be a complete sentence because the
// hint follows it as a new one.
inline constexpr std::string_view kTurnOnImapHint =
    "{} For Outlook.com and Hotmail, switch on \"Let devices and apps use IMAP\" in Outlook's "
    "settings (Mail, then Forwarding and IMAP), then try again.";
inline constexpr std::string_view kAlreadySignedIn =
    "{} is already connected. Remove it first to sign in again.";
inline constexpr std::string_view kNoDesktopOpener = "there is no desktop to open it on";
inline constexpr std::string_view kSignInStopped = "the sign-in was stopped";
inline constexpr std::string_view kBadAuthority = "'{}' is not a valid sign-in address";
inline constexpr std::string_view kAuthorityNotSecure =
    "The sign-in address '{}' must begin with https:// (plain http only to this computer), so "
    "that the sign-in never travels unencrypted.";
// The pages the browser shows after coming back to this computer.
inline constexpr std::string_view kSignedInPage =
    "<h2>Signed in.</h2><p>You can close this tab and go back to Tamsolix.</p>";
// Gives no reason itself and sends the reader back to the application for it.
inline constexpr std::string_view kNotSignedInPage =
    "<h2>Not signed in.</h2><p>Go back to Tamsolix to see why or to try again.</p>";
// The frame around the two pages above, whose markup goes into the gap as it is. The style sits in
// an attribute, so the gap's braces are the only ones in the text.
inline constexpr std::string_view kRedirectPage =
    "<!doctype html><meta charset=utf-8><title>Tamsolix</title>"
    "<body style=\"font-family:sans-serif;margin:3em\">{}</body>";

// The SMTP client's own failure texts (shown inside the unreachable sentence).
inline constexpr std::string_view kSmtpConnectionClosed = "the SMTP server closed the connection";
inline constexpr std::string_view kSmtpUnexpectedReply =
    "unexpected answer from the SMTP server: {}";
inline constexpr std::string_view kSmtpUnreadableReply =
    "unreadable answer from the SMTP server: {}";
// The client's own refusal, with no reply code, so mail_error_from_smtp turns it into an
// unreachable error.
inline constexpr std::string_view kSmtpLineBreakInCommand =
    "a line break inside an SMTP command was not sent";
// "Nothing" means nothing of the owner's: the EHLO has already gone out by then, since its answer
// is what shows that STARTTLS is missing.
inline constexpr std::string_view kSmtpNoStarttls =
    "the SMTP server does not offer STARTTLS, so nothing was sent over the unencrypted connection";
// Listing the offer shows the owner why it failed, for instance a password mailbox on a server
// that offers only XOAUTH2. A test relies on the opening words.
inline constexpr std::string_view kSmtpNoMechanism =
    "no sign-in method in common with the SMTP server (it offers: {})";
inline constexpr std::string_view kSmtpTooManyChallenges =
    "the SMTP server asked more questions than {} has answers for";
// The host goes in first and the reason second: "bad SMTP server 'bad host name': invalid server
// name".
inline constexpr std::string_view kBadSmtpServer = "bad SMTP server '{}': {}";

}  // namespace tamsolix::mail
