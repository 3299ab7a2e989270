#include "jobs/builtin/inbox_triage/body_text.h"

#include <gtest/gtest.h>

namespace tamsolix::jobs::triage {
namespace {

TEST(CutQuotesAndSignatures, CutsAtTheFirstQuoteHeaderOrSignature) {
  struct Case {
    std::string_view name;
    std::string body, text;
  } cases[] = {
      {"English header and a quoted line",
       "Thanks, that works.\n\nOn Mon, 4 Mar 2024 at 10:02, a sender wrote:\n> question",
       "Thanks, that works."},
      {"English header over two lines", "Yes.\nOn Mon, 4 Mar 2024 at 10:02, a sender\n<a@x> wrote:\nold",
       "Yes."},
      {"Dutch header", "Prima.\nOp 4 mrt. 2024 om 10:02 schreef een afzender:\noud", "Prima."},
      {"Dutch without its colon stays",
       "Prima.\nOp 4 mrt. 2024 om 10:02 schreef een afzender\nmeer",
       "Prima.\nOp 4 mrt. 2024 om 10:02 schreef een afzender\nmeer"},
      {"German header", "Gut.\nAm 4. M\xC3\xA4rz 2024 schrieb Anna:\nalt", "Gut."},
      {"French header", "Bien.\nLe 4 mars 2024, un exp\xC3\xA9" "diteur a \xC3\xA9" "crit :\nvieux",
       "Bien."},
      {"Outlook original message", "Ok\n-----Original Message-----\nFrom: x", "Ok"},
      {"a line of 32 underscores", "Ok\n" + std::string(32, '_') + "\nFrom: x", "Ok"},
      {"31 underscores stay", "Ok\n" + std::string(31, '_'), "Ok\n" + std::string(31, '_')},
      {"From: then Sent:", "Ok\nFrom: Anna\nSent: Monday\nold", "Ok"},
      {"From: then Date:", "Ok\nFrom: Anna\n  Date: Monday", "Ok"},
      {"From: as the last line stays", "Ok\nFrom: Anna", "Ok\nFrom: Anna"},
      {"signature separator with its blank", "Body\n-- \nAnna\n555", "Body"},
      {"signature separator with CRLF", "Body\r\n--\r\nAnna", "Body"},
      {"indented dashes stay", "Body\n  --\nmore", "Body\n  --\nmore"},
      {"three dashes stay", "Body\n---\nmore", "Body\n---\nmore"},
      {"iPhone footer", "Body\nSent from my iPhone\nx", "Body"},
      {"iPhone 15 stays", "Body\nSent from my iPhone 15", "Body\nSent from my iPhone 15"},
      {"Android footer", "Body\n  Sent from my Android  ", "Body"},
      {"Outlook footer", "Body\nGet Outlook for iOS<https://x>", "Body"},
      {"indented quoted line dropped, text goes on", "One\n   > quoted\nTwo", "One\nTwo"},
      {"blank runs become one, ends trimmed", "\n\n  \nOne\n\n\n\nTwo   \n\n\n", "One\n\nTwo"},
      {"indentation inside stays", "One\n    code\nTwo", "One\n    code\nTwo"},
      {"CRLF line ends", "One\r\n\r\n\r\nTwo\r\n", "One\n\nTwo"},
      {"empty body", "", ""},
      {"only a quote", "> all quoted\n> lines", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_quotes_and_signatures(c.body).text, c.text);
  }
}

}  // namespace
}  // namespace tamsolix::jobs::triage
