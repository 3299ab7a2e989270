/*
 * Answers the two steps of a sign-in from shared state under one mutex. The authorize step checks
 * the query, stores what it saw under a new code and redirects; the token step looks that code up,
 * compares the second request with the first, and issues tokens through grant(). A refresh enters
 * at the token step with a token issued earlier or added by the test. Broken protocol rules are
 * both refused and noted in the problems list, so a test can see them even if the client hides the
 * error.
 */
#include "peers/microsoft_identity_peer.h"

#include <openssl/evp.h>

#include <map>

#include "net/form_encoding.h"
#include "util/base64.h"

namespace tamsolix::peers {

namespace {

// Must match the suffix authority() adds in the header, or clients using that address get
// handle()'s 404.
constexpr const char* kBase = "/common/oauth2/v2.0";

// What the authorize request said, kept so that token() can hold the later request against it.
struct IssuedCode {
  std::string redirect_uri;
  std::string scope;
  std::string challenge;
};

std::string sha256_base64url(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return util::base64url_encode(std::string(reinterpret_cast<const char*>(digest), len));
}

// Keeps order and repeats, so comparing the result with an expected list catches a missing, extra,
// doubled or misplaced pair at once.
std::vector<std::string> names_of(const net::FormPairs& pairs) {
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.first);
  return names;
}

// The first pair of that name wins. A missing name and an empty value both give "", so callers
// check the names first where the difference matters.
std::string value_of(const net::FormPairs& pairs, const std::string& name) {
  for (const auto& p : pairs)
    if (p.first == name) return p.second;
  return {};
}

// Searches on after the inserted text, so a replacement that contains `from` is not expanded
// again: "a" to "aa" in "ba" gives "baa" and stops.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Everything the setters and the endpoints share; take mu before touching a field.
struct MicrosoftIdentityPeer::State {
  std::mutex mu;
  Json identity = Json{{"email", "alice@example.com"},
                       {"name", "Alice Example"},
                       {"tid", "72f988bf-86f1-41af-91ab-2d7cd011db47"}};
  std::optional<std::string> redirect_query;
  std::optional<PeerResponse> token_answer;
  bool rotate = true;
  // One counter numbers codes, refresh tokens and access tokens alike. A first sign-in gives
  // code-1, rt-2 and at-3, and a rotating refresh after it rt-4 and at-5, so tests should not
  // expect the numbers of one kind to be consecutive.
  int counter = 0;
  std::map<std::string, IssuedCode> codes;
  std::map<std::string, std::string> refresh_tokens;  // token -> email
  std::function<void(const std::string&, const std::string&)> on_access_token;
  std::vector<std::string> problems;
  net::FormPairs last_authorize;
};

PeerResponse microsoft_error(int status, const std::string& error, const std::string& description) {
  Json body = {
      {"error", error},
      {"error_description", description + "\r\nTrace ID: 5f0e4a4c-0000-4000-8000-000000000000"
                                          "\r\nCorrelation ID: 0d6c1c3e-0000-4000-8000-"
                                          "000000000000\r\nTimestamp: 2026-12-16 12:00:00Z"},
      {"error_codes", Json::array({70008})},
      {"timestamp", "2026-12-16 12:00:00Z"},
      {"trace_id", "5f0e4a4c-0000-4000-8000-000000000000"},
      {"correlation_id", "0d6c1c3e-0000-4000-8000-000000000000"}};
  return PeerResponse::json(status, body.dump());
}

// http_ is declared after state_, so the state exists before the handler can be called, and http_
// is destroyed first.
MicrosoftIdentityPeer::MicrosoftIdentityPeer(std::string client_id)
    : client_id_(std::move(client_id)),
      state_(std::make_shared<State>()),
      http_([this](const PeerRequest& r) { return handle(r); }) {}

MicrosoftIdentityPeer::~MicrosoftIdentityPeer() = default;

void MicrosoftIdentityPeer::set_identity(Json payload) {
  std::lock_guard lock(state_->mu);
  state_->identity = std::move(payload);
}
void MicrosoftIdentityPeer::set_redirect_query(std::optional<std::string> query) {
  std::lock_guard lock(state_->mu);
  state_->redirect_query = std::move(query);
}
void MicrosoftIdentityPeer::set_token_answer(std::optional<PeerResponse> answer) {
  std::lock_guard lock(state_->mu);
  state_->token_answer = std::move(answer);
}
void MicrosoftIdentityPeer::set_rotate_refresh_tokens(bool rotate) {
  std::lock_guard lock(state_->mu);
  state_->rotate = rotate;
}
void MicrosoftIdentityPeer::add_refresh_token(const std::string& token, const std::string& email) {
  std::lock_guard lock(state_->mu);
  state_->refresh_tokens[token] = email;
}
void MicrosoftIdentityPeer::on_access_token(
    std::function<void(const std::string&, const std::string&)> f) {
  std::lock_guard lock(state_->mu);
  state_->on_access_token = std::move(f);
}
std::vector<std::string> MicrosoftIdentityPeer::problems() const {
  std::lock_guard lock(state_->mu);
  return state_->problems;
}
std::vector<std::pair<std::string, std::string>> MicrosoftIdentityPeer::last_authorize() const {
  std::lock_guard lock(state_->mu);
  return state_->last_authorize;
}

PeerResponse MicrosoftIdentityPeer::handle(const PeerRequest& r) {
  if (r.method == "GET" && r.path == std::string(kBase) + "/authorize") return authorize(r);
  if (r.method == "POST" && r.path == std::string(kBase) + "/token") return token(r);
  return {404, {{"Content-Type", "text/html"}}, "<html><body>Not found</body></html>"};
}

PeerResponse MicrosoftIdentityPeer::authorize(const PeerRequest& r) {
  net::FormPairs q = net::form_decode(r.query);
  std::lock_guard lock(state_->mu);
  // Stored before the checks, so a refused request can be inspected too.
  state_->last_authorize = q;
  std::vector<std::string> expected = {
      "client_id", "response_type",  "redirect_uri",          "response_mode", "scope",
      "state",     "code_challenge", "code_challenge_method", "prompt"};
  std::string redirect = value_of(q, "redirect_uri");
  std::string problem;
  // The first failed check decides, so a request adds at most one problem here. The names are
  // compared first, which lets the checks below take each value as present.
  if (names_of(q) != expected)
    problem = "authorize: query pairs not the nine in order";
  else if (value_of(q, "client_id") != client_id_)
    problem = "authorize: unknown client_id";
  else if (value_of(q, "response_type") != "code" || value_of(q, "response_mode") != "query")
    problem = "authorize: not a code request answered in the query";
  else if (value_of(q, "code_challenge_method") != "S256" ||
           value_of(q, "code_challenge").size() != 43)
    problem = "authorize: no S256 challenge";
  else if (!redirect.starts_with("http://localhost:"))
    problem = "authorize: redirect_uri is not a loopback address";
  if (!problem.empty()) {
    state_->problems.push_back(problem);
    return {400, {{"Content-Type", "text/html"}}, "<html><body>" + problem + "</body></html>"};
  }
  // A code is issued and stored even when the scripted query below has no "{code}" in it, as with
  // an error redirect.
  std::string code = "code-" + std::to_string(++state_->counter);
  state_->codes[code] = {redirect, value_of(q, "scope"), value_of(q, "code_challenge")};
  std::string query = state_->redirect_query.value_or("code={code}&state={state}");
  query = replace_all(query, "{code}", code);
  // The state was decoded with the rest of the query, so it is encoded again; otherwise a "&" or
  // "=" inside it would break up the redirect's query.
  query = replace_all(query, "{state}", net::form_encode(value_of(q, "state")));
  // As Microsoft does: the query goes straight after the registered address,
  // which has no path ("http://localhost:5000?code=...").
  return {302, {{"Location", redirect + "?" + query}, {"Content-Type", "text/html"}}, ""};
}

PeerResponse MicrosoftIdentityPeer::token(const PeerRequest& r) {
  net::FormPairs form = net::form_decode(r.body);
  std::string grant_type = value_of(form, "grant_type");
  // A unique_lock, because the lock is released by hand before the hook runs.
  std::unique_lock lock(state_->mu);
  // Comes before every check, so while a scripted answer is set no problem is recorded, no code is
  // used up and the hook is not called.
  if (state_->token_answer) return *state_->token_answer;
  // For requests that break the protocol. It writes to the problems list, so it may run only while
  // the lock is held.
  auto refuse = [&](const std::string& problem) {
    state_->problems.push_back(problem);
    return microsoft_error(400, "invalid_grant", "AADSTS70000: " + problem);
  };
  if (r.header("content-type") != "application/x-www-form-urlencoded")
    return refuse("token: body is not a form");
  if (value_of(form, "client_id") != client_id_) return refuse("token: unknown client_id");
  std::string email;
  if (grant_type == "authorization_code") {
    std::vector<std::string> expected = {"client_id",    "grant_type",    "code",
                                         "redirect_uri", "code_verifier", "scope"};
    if (names_of(form) != expected) return refuse("token: code pairs not the six in order");
    auto it = state_->codes.find(value_of(form, "code"));
    if (it == state_->codes.end()) return refuse("token: unknown or used code");
    // A copy, since the erase on the next line invalidates the iterator.
    IssuedCode issued = it->second;
    // The code is spent before the remaining checks. A request with a wrong verifier uses it up as
    // well, and a corrected second try gets "unknown or used code".
    state_->codes.erase(it);
    if (value_of(form, "redirect_uri") != issued.redirect_uri)
      return refuse("token: redirect_uri differs from the authorize request's");
    if (value_of(form, "scope") != issued.scope) return refuse("token: scope differs");
    if (sha256_base64url(value_of(form, "code_verifier")) != issued.challenge)
      return refuse("token: verifier does not match the challenge");
    // The address falls back from email to preferred_username. With a null identity it stays
    // empty, and the refresh token and the hook below get that empty address.
    email = state_->identity.is_object() ? state_->identity.value("email", "") : "";
    if (email.empty() && state_->identity.is_object())
      email = state_->identity.value("preferred_username", "");
  } else if (grant_type == "refresh_token") {
    std::vector<std::string> expected = {"client_id", "grant_type", "refresh_token", "scope"};
    if (names_of(form) != expected) return refuse("token: refresh pairs not the four in order");
    auto it = state_->refresh_tokens.find(value_of(form, "refresh_token"));
    // An unknown refresh token is an ordinary refusal that a client must handle, not a malformed
    // request, so it is left out of the problems list.
    if (it == state_->refresh_tokens.end())
      return microsoft_error(400, "invalid_grant",
                             "AADSTS70008: The provided authorization code or refresh token has "
                             "expired due to inactivity.");
    email = it->second;
  } else {
    return microsoft_error(400, "unsupported_grant_type",
                           "AADSTS70003: The app requested an unsupported grant type.");
  }
  std::optional<std::string> refresh;
  // Trading a code gives a new refresh token whatever the rotate setting; the setting matters for
  // refreshes only. Rotation adds the new token without removing the old one, which stays
  // accepted.
  if (grant_type == "authorization_code" || state_->rotate) {
    refresh = "rt-" + std::to_string(++state_->counter);
    state_->refresh_tokens[*refresh] = email;
  } else {
    refresh = value_of(form, "refresh_token");  // the same one again
  }
  PeerResponse answer = grant(refresh);
  // The hook is copied under the lock but called after the unlock, because std::mutex is not
  // recursive and a hook that used one of this peer's setters would deadlock. It runs before the
  // answer is returned, so the test knows the access token before the client can use it.
  auto hook = state_->on_access_token;
  std::string access = Json::parse(answer.body)["access_token"];
  lock.unlock();
  if (hook) hook(access, email);
  return answer;
}

// REQUIRES: state_->mu held.
PeerResponse MicrosoftIdentityPeer::grant(const std::optional<std::string>& refresh) {
  int n = ++state_->counter;
  Json body = {{"token_type", "Bearer"},
               {"scope",
                "https://outlook.office.com/IMAP.AccessAsUser.All "
                "https://outlook.office.com/SMTP.Send"},
               {"expires_in", 3599},
               {"ext_expires_in", 3599},
               {"access_token", "at-" + std::to_string(n)}};
  if (refresh) body["refresh_token"] = *refresh;
  // The ID token's first two parts are built here; the third is fixed text, not computed from
  // them.
  if (!state_->identity.is_null()) {
    std::string header = util::base64url_encode(R"({"typ":"JWT","alg":"RS256","kid":"test"})");
    std::string payload = util::base64url_encode(state_->identity.dump());
    body["id_token"] = header + "." + payload + ".c2lnbmF0dXJl";
  }
  return PeerResponse::json(200, body.dump());
}

}  // namespace tamsolix::peers
