#pragma once

// The inbox triage's texts for the owner, in one place: placeholders the
// reader puts in, the reasons the rules and the sort give, the tidy's notes
// and the digest's and summaries' words.

#include <string_view>

namespace tamsolix::jobs::triage {

// The message reader.
inline constexpr std::string_view kUnreadableSubject = "(could not read this message)";
inline constexpr std::string_view kTooLargeText =
    "(This message is too large to read; only its sender and subject were looked at.)";
// Why a message's text did not reach the AI: no draft is made from it.
inline constexpr std::string_view kTooLargeReason = "the message is too large";
inline constexpr std::string_view kSlowTextReason = "it did not arrive";
inline constexpr std::string_view kTooManyPartsReason = "it has too many parts";
// A part read up to its limit that holds no words yet (a style sheet or an
// inline image first).
inline constexpr std::string_view kCutBeforeTextReason = "it was cut before its text";
// A text that shows no words, said as the owner sees the message (part_content.h).
inline constexpr std::string_view kOnlyForwardedReason = "it holds only a forwarded message";
inline constexpr std::string_view kOnlySealedReason = "it holds only signed or encrypted content";
inline constexpr std::string_view kOnlyQuoteReason = "its text only quotes earlier mail";
inline constexpr std::string_view kCalendarReason = "it is a calendar invitation";
inline constexpr std::string_view kOnlySignatureReason = "its text is only a signature";
inline constexpr std::string_view kBlankTextReason = "its text is blank";
inline constexpr std::string_view kOnlyPicturesReason = "it shows only pictures";
inline constexpr std::string_view kTextNotReadText =
    "(The text of this message was not read: {}. Only its sender, subject and attachment names "
    "were looked at.)";

// The rules and the AI sort.
inline constexpr std::string_view kSecurityReason = "a security mail: check it was you";
inline constexpr std::string_view kReceiptReason = "receipt";
inline constexpr std::string_view kNewsletterReason = "newsletter";
inline constexpr std::string_view kNotificationReason = "notification";
inline constexpr std::string_view kUnreadableAnswerReason =
    "the AI's answer could not be read, so it is shown to you";

// The run.
inline constexpr std::string_view kReadingStep = "reading new mail";
inline constexpr std::string_view kReadingCutShort =
    "read only part of the new mail: {} The rest waits for the next run.";
inline constexpr std::string_view kMovingStep = "moving mail";
// A link that broke after the sign-in: the server's name and the owner's
// connection were fine.
inline constexpr std::string_view kLinkBroke =
    "The connection to the mail server broke while reading new mail ({}). The next run tries "
    "again.";
// The same when reading went on with what came before the link broke.
inline constexpr std::string_view kLinkBrokeCut =
    "The connection to the mail server broke while reading new mail ({}).";

// The tidy.
inline constexpr std::string_view kHandledFolder = "Tamsolix/Handled";
inline constexpr std::string_view kWouldMove = "{} would move to Tamsolix/Handled";
inline constexpr std::string_view kMoved = "moved to Tamsolix/Handled";
inline constexpr std::string_view kNotMoved = "not moved: {}";
inline constexpr std::string_view kCouldNotTidy = "could not tidy: {}";
inline constexpr std::string_view kCannotMoveSafely =
    "Your mail server cannot move mail safely (it supports neither MOVE nor UIDPLUS), so "
    "Tamsolix leaves it where it is.";
// The INBOX was renumbered between reading and moving: the run's UIDs may now
// name other messages.
inline constexpr std::string_view kInboxRenumbered =
    "the INBOX was renumbered by the mail server since it was read, so nothing was moved";

// The digest and the summaries.
inline constexpr std::string_view kDigestTitle = "\U0001F4EC New mail";
inline constexpr std::string_view kNeedsYouHeading = "\U0001F534 Needs you ({})";
inline constexpr std::string_view kWorthKnowingHeading = "\U0001F7E1 Worth knowing ({})";
inline constexpr std::string_view kHandledLine = "\u26AA Handled ({}): {}{}";
inline constexpr std::string_view kMessageLine = "\u2022 {}{}: {}{}{}";
inline constexpr std::string_view kSecurityMark = "\U0001F510 ";
inline constexpr std::string_view kNoSubject = "(no subject)";
inline constexpr std::string_view kReasonPart = " \u2014 {}";
inline constexpr std::string_view kReplyDrafted = " \u270D reply drafted";
inline constexpr std::string_view kNoDraftRefused = " \u2716 no draft: the AI provider refused it";
inline constexpr std::string_view kTextNotReadPart = " \u2716 text not read: {}";
inline constexpr std::string_view kDigestSummary =
    "{} need you, {} worth knowing, {} handled{}. Open Tamsolix to see them.";
inline constexpr std::string_view kWaitingPart = "; {} waiting for your OK";
inline constexpr std::string_view kNoNewMail = "No new mail.";
inline constexpr std::string_view kNoneSortedYet = "{} new, none sorted yet.";
inline constexpr std::string_view kRunSummary =
    "{} new: {} need you{}, {} worth knowing, {} handled.{}";
inline constexpr std::string_view kDraftedPart = " ({} drafted)";
inline constexpr std::string_view kMoreWaiting = " More is waiting for the next run.";
inline constexpr std::string_view kDigestSentTo = "digest sent to {}";

// Messages held back and skipped (held_back.h).
inline constexpr std::string_view kUnreadableCause = "could not be read";
inline constexpr std::string_view kRefusedCause = "the AI provider refused this message";
inline constexpr std::string_view kSlowCause = "did not arrive in time";
inline constexpr std::string_view kSkippedUnreadable = "could not be read";
inline constexpr std::string_view kSkippedRefused = "refused by the AI provider";
inline constexpr std::string_view kSkippedSlow = "did not arrive in time";
inline constexpr std::string_view kUnnamedMessage = "a message of {}";
inline constexpr std::string_view kReceivedPart = " received {}";
inline constexpr std::string_view kUnknownSender = "unknown";
inline constexpr std::string_view kSkippedHeading = "\u26A0 Skipped ({})";
inline constexpr std::string_view kSkippedLine = "\u2022 {} \u2014 {}";
inline constexpr std::string_view kSkippedSummaryPart = " {} skipped: {}.";
inline constexpr std::string_view kSkippedDigestPart = "; {} skipped: {}";
inline constexpr std::string_view kSkippedLog = "skipped after failing in several runs: {} ({})";
inline constexpr std::string_view kHeldBackLog = "set aside to try again next run: {} ({})";
inline constexpr std::string_view kSetAsideHeading = "\u23F8 Set aside ({})";
inline constexpr std::string_view kSetAsideLine = "\u2022 {} \u2014 {}; {}";
inline constexpr std::string_view kSetAsideSummaryPart = " {} set aside: {}; {}.";
inline constexpr std::string_view kSetAsideDigestPart = "; {} set aside: {}; {}";
inline constexpr std::string_view kRefusedIt = "the AI provider refused it";
inline constexpr std::string_view kRefusedThem = "the AI provider refused them";
inline constexpr std::string_view kTryingAgain = "trying again next run";
inline constexpr std::string_view kSomeTriedAgain = "{} tried again next run";
inline constexpr std::string_view kNotTriedAgain = "skipped from the next run on";
// Needs-you mail beyond the five drafts of a run.
inline constexpr std::string_view kDraftsWaitingPart =
    "{} more need you: drafts follow in the next run";
// A dry run saves nothing, so the next real run reads the same mail and
// drafts the same replies first.
// Mail whose draft was due but that the link to the mail server did not
// carry this time (too slow, or lost): no promise of the next run.
inline constexpr std::string_view kDraftsForLinkPart =
    "{} more need you: drafts wait for the link to the mail server";
inline constexpr std::string_view kDraftsWaitingDryRunPart =
    "{} more need you: the next real run drafts the same replies again, and these in the runs "
    "after it";
inline constexpr std::string_view kDraftsWaitingLine = "\u270D {}";
inline constexpr std::string_view kEarlierDraftedPart = "{} drafted for mail read earlier";
inline constexpr std::string_view kDraftRefused =
    "no reply drafted for {}: the AI provider refused it ({})";

}  // namespace tamsolix::jobs::triage
