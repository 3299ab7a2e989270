#pragma once

// Folder operations on a signed-in session: the folder list, the Sent folder,
// and making sure a nested folder exists with the server's own delimiter.
// None has a time limit of its own: run them inside with_imap_timeout.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_client.h"
#include "mail/mail_account.h"
#include "mail/mail_error.h"
#include "util/result.h"

namespace tamsolix::mail::imap {

// The usual names of a Sent folder, in order of preference.
inline constexpr std::string_view kSentFolderNames[] = {
    "Sent", "Sent Items", "Sent Messages", "Sent Mail", "[Gmail]/Sent Mail", "INBOX.Sent",
    "INBOX/Sent"};

// LIST "" "*": every folder, in the server's order.
Result<std::vector<MailFolder>, MailError> list_folders(ImapSession& session);

// The folder flagged \Sent, else the first of kSentFolderNames (ASCII letters
// compared without case) that the server lists, spelled as listed; none when
// there is neither.
Result<std::optional<std::string>, MailError> find_sent_folder(ImapSession& session);
// The same choice over a given list (for callers that listed already).
std::optional<std::string> choose_sent_folder(const std::vector<MailFolder>& folders);

// Joins `path` with the server's delimiter (LIST "" "", "/" when it names
// none), creates the folder unless a folder of exactly that name is listed,
// and gives the full name.
Result<std::string, MailError> ensure_folder(ImapSession& session,
                                             const std::vector<std::string>& path);

}  // namespace tamsolix::mail::imap
