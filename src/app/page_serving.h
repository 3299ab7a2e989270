#pragma once

// How the shell's scheme answers a request of the webview for one of the
// program's own pages or files. Pure: no WebKit here, so the rules are tested
// without a display.
//
// Path rules: drop the query and fragment and one trailing "/", percent-decode
// (invalid UTF-8 becomes U+FFFD), an empty path means "index.html", drop one
// leading "/"; then try the path, the path + ".html", the path + "/index.html"
// and finally "index.html". A file that does not decompress counts as absent.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "util/result.h"

namespace tamsolix::app {

struct ServedFile {
  std::string key;  // the store key that was found, "/index.html" …
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer for `request_path` (path, maybe with query and fragment), or
// "asset not found: {}" when not even "/index.html" can be read.
Result<ServedFile> serve_file(const AppContext& ctx, std::string_view request_path);

// The Content-Security-Policy of an HTML page: the policy with its script
// directive extended by 'self' and `script_hashes`.
std::string page_policy(std::string_view policy, const std::vector<std::string>& script_hashes);

// "text/html", "text/javascript", "text/css", … by the key's extension.
std::string content_type_for(std::string_view key);

// Percent-decoding; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

}  // namespace tamsolix::app
