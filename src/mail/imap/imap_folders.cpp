/*
 * Reads the server's folder list, picks the folder for sent mail and creates a nested folder when
 * the list lacks it. find_sent_folder and ensure_folder both go through list_folders, so each call
 * asks the server afresh and nothing is kept between calls. The first failed command ends the
 * operation, its error turned into a MailError.
 */
#include "mail/imap/imap_folders.h"

#include "mail/imap/imap_connect.h"
#include "util/text.h"

namespace tamsolix::mail::imap {
Result<std::vector<MailFolder>, MailError> list_folders(ImapSession& session) {
  auto entries = session.list("", "*");
  if (!entries) return fail(mail_error_from_imap(entries.error()));
  std::vector<MailFolder> folders;
  folders.reserve(entries->size());
  for (auto& e : *entries) {
    bool is_sent = false;
    for (const auto& a : e.attributes)
      if (atom_is(a, "\\SENT")) is_sent = true;
    folders.push_back(MailFolder{std::move(e.name), is_sent});
  }
  return folders;
}

std::optional<std::string> choose_sent_folder(const std::vector<MailFolder>& folders) {
  for (const auto& f : folders)
    if (f.is_sent) return f.name;
  // Names form the outer loop, so their preference beats the server's order: with "Sent Items"
  // listed before "Sent", "Sent" is chosen.
  for (std::string_view wanted : kSentFolderNames)
    for (const auto& f : folders)
      if (util::equals_ignoring_ascii_case(f.name, wanted)) return f.name;
  return std::nullopt;
}

Result<std::optional<std::string>, MailError> find_sent_folder(ImapSession& session) {
  TRY(folders, list_folders(session));
  return choose_sent_folder(folders);
}

Result<std::string, MailError> ensure_folder(ImapSession& session,
                                             const std::vector<std::string>& path) {
  auto root = session.list("", "");
  if (!root) return fail(mail_error_from_imap(root.error()));
  std::string delimiter = "/";
  // An empty delimiter counts as none; otherwise {"Tamsolix", "Handled"} would be joined to
  // "TamsolixHandled".
  if (!root->empty() && root->front().delimiter && !root->front().delimiter->empty())
    delimiter = *root->front().delimiter;
  std::string full;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) full += delimiter;
    full += path[i];
  }
  TRY(folders, list_folders(session));
  for (const auto& f : folders)
    if (f.name == full) return full;
  auto created = session.create(full);
  if (!created) return fail(mail_error_from_imap(created.error()));
  return full;
}

}  // namespace tamsolix::mail::imap
