/*
 * Performs one blocking HTTP request per call to send, using a fresh curl handle each time. send
 * checks the stop token and the headers, sets the options, and then curl_easy_perform calls
 * on_header, on_body and on_progress, which share one Transfer on send's stack. The callbacks fill
 * the response or break the transfer off, and send turns curl's result code and the too_large flag
 * into either the response or a TransportError. The HTTP status plays no part in that choice: a
 * 404 comes back as a response.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "net/local_address.h"
#include "net/trusted_roots.h"
#include "util/text.h"

namespace tamsolix::net {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // The first match wins, so of a repeated header only the earliest value is returned.
  for (const auto& [k, v] : headers) {
    if (util::equals_ignoring_ascii_case(k, name)) return v;
  }
  return std::nullopt;
}

HttpClientBuilder http_client_builder(HttpClientBuilder builder) {
  // Replaces a user agent the caller has already set on the builder.
  builder.user_agent = std::string(kUserAgent);
  return builder;
}

namespace {

void global_init() {
  static std::once_flag once;
  // curl's global setup must finish before a handle is made, and call_once makes concurrent first
  // senders wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared between send and the curl callbacks, which receive it as their user pointer. It has
// to outlive curl_easy_perform.
struct Transfer {
  HttpResponse response;
  std::stop_token stop;
  std::size_t max_body = HttpRequest::kDefaultMaxBody;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // The body never grows past max_body, so this subtraction cannot wrap, whereas adding n to the
  // size might. With a limit of 10 and 8 bytes held, 2 more fit and 3 are refused.
  if (n > t->max_body - t->response.body.size()) {
    // Fewer bytes than offered makes curl end the transfer here.
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

std::string too_large_text(std::size_t max_body) {
  return "the answer was larger than the " + std::to_string(max_body) + " bytes this request reads";
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a redirect or a 100 Continue) starts a new set.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  // The blank line that ends a header block has no colon and is passed over. It must still be
  // reported as consumed, since a smaller count would make curl abort.
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->response.headers.emplace_back(std::move(name), std::string(value));
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero result makes curl give up with CURLE_ABORTED_BY_CALLBACK, which transport_error
  // reports as kStopped.
  return t->stop.stop_requested() ? 1 : 0;
}

TransportError transport_error(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {TransportErrorKind::kTimedOut, "the request timed out"};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {TransportErrorKind::kConnect, "the server's name could not be resolved"};
    case CURLE_COULDNT_CONNECT:
      return {TransportErrorKind::kConnect, "the server could not be reached"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return {TransportErrorKind::kTls,
              std::string("secure connection failed: ") + curl_easy_strerror(code)};
    case CURLE_ABORTED_BY_CALLBACK:
      return {TransportErrorKind::kStopped, "the request was stopped"};
    default:
      // curl's own texts name no address.
      return {TransportErrorKind::kOther, curl_easy_strerror(code)};
  }
}

// A line break in a header would end it and start another: a value read from
// outside (a pasted key, say) could add headers of its own.
bool splits_header(const std::pair<std::string, std::string>& header) {
  for (const std::string* part : {&header.first, &header.second}) {
    // The explicit length 3 keeps the NUL in the search set. A NUL matters because send passes the
    // line on through c_str(), which would end there.
    if (part->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return true;
  }
  return false;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<HttpResponse, TransportError> HttpClient::send(const HttpRequest& request,
                                                      std::stop_token stop) const {
  global_init();
  // Gives the same error as a stop in mid-transfer, so callers have one case to handle.
  if (stop.stop_requested()) return fail(transport_error(CURLE_ABORTED_BY_CALLBACK));
  for (const auto& header : request.headers) {
    if (splits_header(header))
      return fail(
          TransportError{TransportErrorKind::kOther, "a request header holds a line break"});
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(TransportError{TransportErrorKind::kOther, "out of memory"});
  CURL* c = curl.get();

  Transfer transfer;
  transfer.stop = stop;
  transfer.max_body = request.max_body;
  std::string roots = trusted_roots_pem();
  // With NOCOPY curl reads the certificates in place, so roots must stay alive and unchanged until
  // the transfer is over.
  curl_blob ca{roots.data(), roots.size(), CURL_BLOB_NOCOPY};

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [k, v] : request.headers) {
    // curl takes "Name;" to mean a header with an empty value; "Name:" with nothing after it would
    // leave the header out.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
  }
  auto timeout = request.timeout.value_or(timeout_);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Sets the method text itself, so it stays "PUT" or "DELETE" even though the POSTFIELDS option
  // below switches curl to its POST handling.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Without NOBODY curl would wait for the body that a HEAD answer announces but does not carry.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // POST and PUT come here with an empty body too, so that a length of 0 is sent.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    // The explicit size lets a body contain NUL bytes. curl does not copy the data, so
    // request.body must stay unchanged during the call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  if (!user_agent_.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
  // Clears libcurl's built-in certificate directory, so that it adds no roots to those in the
  // blob.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is handed to the caller as an ordinary 3xx response with its Location header.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which is unsafe when several threads send.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Otherwise curl's own connect limit of 300 seconds would cut short a longer timeout.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // curl skips on_progress while NOPROGRESS is on, and a stop request would then go unnoticed
  // during the transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  // A declared length past the limit ends the request before the body.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  // The empty text switches off any proxy from the environment.
  if (stays_on_loopback(request.url)) curl_easy_setopt(c, CURLOPT_PROXY, "");

  CURLcode code = curl_easy_perform(c);
  // Tested before the general case, because the 0 returned by on_body surfaces as a write error,
  // which transport_error would report as kOther.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fail(TransportError{TransportErrorKind::kTooLarge, too_large_text(request.max_body)});
  if (code != CURLE_OK) return fail(transport_error(code));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // A member of a local is not moved implicitly on return; without std::move the body and headers
  // would be copied.
  return std::move(transfer.response);
}

}  // namespace tamsolix::net
