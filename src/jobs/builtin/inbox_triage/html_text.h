#pragma once

// An HTML body rendered as plain text, for mail that has no text part, and
// whether it shows pictures: a flyer of one linked image renders to no text
// and still shows the owner something the AI never gets.

#include <string>
#include <string_view>

namespace tamsolix::jobs::triage {

// Parses `html` (UTF-8) with libxml2's forgiving HTML parser and gives its
// text: tags dropped, character references decoded, the contents of head,
// script, style and template left out, white space collapsed as a browser
// would, and a line break where the HTML breaks lines (block elements, br,
// list items, table rows). Never fails; gives "" for what does not parse.
// `pictures`: it holds an image, a picture, a drawing, a video, an embedded
// object or frame, or a background image, shown or not.
struct HtmlText {
  std::string text;
  bool pictures = false;
};
HtmlText html_to_text(std::string_view html);

}  // namespace tamsolix::jobs::triage
