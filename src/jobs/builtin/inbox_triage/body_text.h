#pragma once

// The body text of a message as the triage hands it on: quoted replies and
// signatures cut, blank lines tidied.

#include <string>
#include <string_view>

namespace tamsolix::jobs::triage {

// The body text as the AI is given it, and what was cut from it.
struct CutText {
  std::string text;
  bool quote = false;      // a quote header, or quoted lines
  bool signature = false;  // a signature separator, or a phone or Outlook footer
};

// Cuts, line by line, at the first signature separator ("--"), phone or
// Outlook footer, or quote header ("On ... wrote:", its Dutch, German and
// French forms, "-----Original Message-----", a line of underscores, a
// "From:" line followed by "Sent:" or "Date:"); drops quoted lines (">").
// Then tidies: no trailing white space on a line, runs of blank lines become
// one, no blank line at either end. Not capped.
CutText cut_quotes_and_signatures(std::string_view body);

}  // namespace tamsolix::jobs::triage
