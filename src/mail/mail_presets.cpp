/*
 * Builds the preset rows once, finds them by id and turns them into JSON for the window. The
 * stored rows stay constant; whether Microsoft sign-in can be used is decided per call in
 * mail_presets_json, which edits a copy. A row from find_mail_preset therefore still says
 * available for Microsoft, even when the window was told otherwise.
 */
#include "mail/mail_presets.h"

#include "mail/texts.h"

namespace tamsolix::mail {
namespace {

Server tls(std::string host, std::uint16_t port) { return {std::move(host), port, Security::kTls}; }

// The rows fill MailPreset by position: id, name, available, note, imap, smtp, help_url, steps,
// sign_in. A field added or moved in the struct has to be matched in each row. The order of the
// push_back calls is the order the window gets.
std::vector<MailPreset> build_table() {
  std::vector<MailPreset> t;
  t.push_back(
      {"gmail",
       "Gmail",
       true,
       std::nullopt,
       tls("imap.gmail.com", 993),
       tls("smtp.gmail.com", 465),
       "https://support.google.com/accounts/answer/185833",
       {"Turn on 2-Step Verification for your Google account (App passwords only appear "
        "after that).",
        "Open Google's App passwords page, type Tamsolix as the name and press Create.",
        "Copy the 16-letter password Google shows and paste it below. Spaces don't matter."},
       std::nullopt});
  // Port 587 begins unencrypted and is upgraded with STARTTLS, so this row spells out its SMTP
  // server; the tls() helper is fixed to kTls.
  t.push_back({"icloud",
               "iCloud Mail",
               true,
               std::nullopt,
               tls("imap.mail.me.com", 993),
               Server{"smtp.mail.me.com", 587, Security::kStarttls},
               "https://support.apple.com/en-us/102654",
               {"Sign in at account.apple.com and open Sign-In and Security, then App-Specific "
                "Passwords.",
                "Create one called Tamsolix and paste it below."},
               std::nullopt});
  t.push_back({"fastmail",
               "Fastmail",
               true,
               std::nullopt,
               tls("imap.fastmail.com", 993),
               tls("smtp.fastmail.com", 465),
               "https://www.fastmail.help/hc/en-us/articles/360058752854",
               {"In Fastmail, open Settings, then Privacy & Security, then Manage app passwords.",
                "Create a new app password with access to Mail (IMAP/POP/SMTP) and paste it "
                "below."},
               std::nullopt});
  t.push_back({"yahoo",
               "Yahoo Mail",
               true,
               std::nullopt,
               tls("imap.mail.yahoo.com", 993),
               tls("smtp.mail.yahoo.com", 465),
               "https://help.yahoo.com/kb/SLN15241.html",
               {"Open your Yahoo Account Security page and choose Generate app password.",
                "Name it Tamsolix, press Generate and paste the password below."},
               std::nullopt});
  // The one row with a sign_in value, which mail_presets_json looks for. It names an IMAP server
  // but no SMTP server, so its smtp is null in the JSON.
  t.push_back({"outlook",
               "Outlook / Hotmail / Microsoft 365",
               true,
               std::nullopt,
               tls("outlook.office365.com", 993),
               std::nullopt,
               "https://support.microsoft.com/en-us/office/"
               "pop-imap-and-smtp-settings-for-outlook-com-d088b986-291d-42b8-9564-9c414e2aa040",
               {"Outlook.com and Hotmail only: in Outlook on the web, open Settings, then Mail, "
                "then Forwarding and IMAP, and switch on \"Let devices and apps use IMAP\" "
                "(Microsoft has it off by default). Work and school accounts can skip this.",
                "Press Sign in with Microsoft. Your browser opens Microsoft's own sign-in page; "
                "Tamsolix never sees your password.",
                "Allow Tamsolix to read and send your mail, then come back here."},
               "microsoft"});
  // Both servers are none here, because the owner has to type them in.
  t.push_back({"other",
               "Other (IMAP + SMTP)",
               true,
               std::nullopt,
               std::nullopt,
               std::nullopt,
               std::nullopt,
               {"Find your provider's IMAP and SMTP settings (search for \"<provider> IMAP "
                "settings\").",
                "If your provider offers app passwords, make one for Tamsolix; otherwise use your "
                "mail password."},
               std::nullopt});
  return t;
}

// A server becomes a three-element array, such as ["imap.gmail.com", 993, "tls"]; none becomes
// null.
Json server_array(const std::optional<Server>& s) {
  if (!s) return nullptr;
  return Json::array({s->host, s->port, std::string(security_word(s->security))});
}

}  // namespace

const std::vector<MailPreset>& mail_presets() {
  // Built on the first call and shared by later ones; C++ guarantees that a local static is
  // initialised once even if threads race to it. The table is not changed afterwards, so pointers
  // to its rows stay valid while the program runs.
  static const std::vector<MailPreset> table = build_table();
  return table;
}

// The match is case-sensitive: "gmail" finds a row, "Gmail" gives null. The pointer leads into the
// static table, so the caller must not free it.
const MailPreset* find_mail_preset(std::string_view id) {
  for (const auto& p : mail_presets())
    if (p.id == id) return &p;
  return nullptr;
}

Json mail_preset_json(const MailPreset& p) {
  // Each key is set whatever the row holds, so the window gets the same nine keys for every
  // preset.
  Json out = Json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["available"] = p.available;
  out["note"] = or_null(p.note);
  out["imap"] = server_array(p.imap);
  out["smtp"] = server_array(p.smtp);
  out["helpUrl"] = or_null(p.help_url);
  out["steps"] = p.steps;
  out["signIn"] = or_null(p.sign_in);
  return out;
}

Json mail_presets_json(bool has_microsoft_client_id) {
  Json out = Json::array();
  // Taken by value: each row is copied, so the change below doesn't touch the shared table.
  for (MailPreset p : mail_presets()) {
    // Comparing an empty optional with a string gives false, so rows without a sign_in pass
    // through unchanged.
    if (p.sign_in == "microsoft" && !has_microsoft_client_id) {
      p.available = false;
      p.note = std::string(kMicrosoftNotBuiltIn);
    }
    out.push_back(mail_preset_json(p));
  }
  return out;
}

}  // namespace tamsolix::mail
