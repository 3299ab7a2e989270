#include "jobs/builtin/inbox_triage/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace tamsolix::jobs::triage {
namespace {

// What a browser would not show as text.
const std::set<std::string_view> kHidden = {"head",   "script", "style", "template", "title",
                                            "object", "iframe", "svg",   "noframes", "select"};
// Elements that stand apart from the text around them by a blank line.
const std::set<std::string_view> kParagraphs = {
    "p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "dl", "table", "blockquote", "pre", "hr"};
// Elements that start and end on a line of their own.
const std::set<std::string_view> kLines = {
    "div",    "li",       "tr",      "dd",    "dt",     "section",    "article", "header",
    "footer", "nav",      "aside",   "main",  "figure", "figcaption", "address", "center",
    "form",   "fieldset", "caption", "tbody", "thead",  "tfoot",      "body",    "html"};

// What shows the owner something without words.
const std::set<std::string_view> kPictures = {"img",    "picture", "svg",   "video",
                                              "canvas", "object",  "embed", "iframe"};

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

class TextBuilder {
 public:
  void text(std::string_view s, bool preformatted) {
    if (preformatted) {
      for (char c : s) {
        if (c == '\n') {
          line_break();
        } else {
          out_ += c;
          pending_space_ = false;
        }
      }
      return;
    }
    for (char c : s) {
      if (is_ascii_space(c)) {
        pending_space_ = true;
        continue;
      }
      if (pending_space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
      pending_space_ = false;
      out_ += c;
    }
  }

  void line_break() {
    drop_trailing_blanks();
    out_ += '\n';
    pending_space_ = false;
  }

  // Ends the current line unless the output already stands at a line start.
  void ensure_lines(int breaks) {
    drop_trailing_blanks();
    pending_space_ = false;
    if (out_.empty()) return;
    int have = 0;
    for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && have < breaks; ++it) ++have;
    while (have++ < breaks) out_ += '\n';
  }

  void cell_gap() {
    if (!out_.empty() && out_.back() != '\n') pending_space_ = true;
  }

  std::string take() {
    drop_trailing_blanks();
    std::size_t begin = out_.find_first_not_of('\n');
    std::size_t end = out_.find_last_not_of('\n');
    if (begin == std::string::npos) return {};
    return out_.substr(begin, end - begin + 1);
  }

 private:
  void drop_trailing_blanks() {
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
  }

  std::string out_;
  bool pending_space_ = false;
};

std::string_view name_of(const xmlNode* node) {
  return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : "";
}

std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An image element, or any element painted with a background image.
bool shows_a_picture(const xmlNode* node, std::string_view name) {
  if (kPictures.count(name)) return true;
  if (name == "input" && attribute(node, "type") == "image") return true;
  if (xmlHasProp(node, reinterpret_cast<const xmlChar*>("background"))) return true;
  return attribute(node, "style").find("url(") != std::string::npos;
}

void ensure_parser_ready() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

HtmlText html_to_text(std::string_view html) {
  ensure_parser_ready();
  if (html.empty()) return {};
  int size =
      html.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(html.size());
  // Without the huge option the parser gives up at 256 levels of nesting and
  // the rest of the text is lost; the reader's own limits already bound the
  // input's size.
  htmlDocPtr doc = htmlReadMemory(html.data(), size, nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                      HTML_PARSE_NONET | XML_PARSE_HUGE);
  if (!doc) return {};

  // Walked with a stack of its own: mail can nest elements deeper than the
  // thread's stack would allow a recursion to go.
  TextBuilder out;
  bool pictures = false;
  struct Step {
    const xmlNode* node;
    bool leaving;
  };
  std::vector<Step> stack;
  int preformatted = 0;
  for (const xmlNode* n = doc->children; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE) stack.push_back({n, false});
  }
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    const xmlNode* node = step.node;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) out.text(reinterpret_cast<const char*>(node->content), preformatted > 0);
      continue;
    }
    if (node->type != XML_ELEMENT_NODE) continue;
    std::string_view name = name_of(node);
    if (step.leaving) {
      if (name == "pre") --preformatted;
      if (kParagraphs.count(name))
        out.ensure_lines(2);
      else if (kLines.count(name))
        out.ensure_lines(1);
      else if (name == "td" || name == "th")
        out.cell_gap();
      continue;
    }
    pictures = pictures || shows_a_picture(node, name);
    if (kHidden.count(name)) continue;
    if (name == "br") {
      out.line_break();
      continue;
    }
    if (kParagraphs.count(name))
      out.ensure_lines(2);
    else if (kLines.count(name))
      out.ensure_lines(1);
    if (name == "pre") ++preformatted;
    stack.push_back({node, true});
    std::size_t first_child = stack.size();
    for (const xmlNode* c = node->children; c; c = c->next) stack.push_back({c, false});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first_child), stack.end());
  }
  xmlFreeDoc(doc);
  return {out.take(), pictures};
}

}  // namespace tamsolix::jobs::triage
