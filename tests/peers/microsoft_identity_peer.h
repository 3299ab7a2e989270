#pragma once

// A stand-in for the Microsoft identity platform's OAuth 2.0 endpoints on
// loopback, at "{base}/common/oauth2/v2.0" (set it as "ms.authority"):
//
//   GET  .../authorize  checks the request and redirects the browser to its
//                       redirect_uri with a code and the state (or a scripted
//                       query, such as an access_denied error);
//   POST .../token      trades a code (checking the six form pairs, their order,
//                       the redirect address and that the PKCE challenge is
//                       base64url(SHA-256(verifier))) or a refresh token for
//                       tokens, in Microsoft's JSON shapes, refusals included.
//
// Access tokens are "at-1", "at-2", ...; refresh tokens "rt-1", ... Each access
// token handed out is passed to the on_access_token hook with its address, so
// a test can make dovecot and aiosmtpd accept it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/http_peer.h"
#include "util/json.h"

namespace tamsolix::peers {

class MicrosoftIdentityPeer {
 public:
  explicit MicrosoftIdentityPeer(std::string client_id = "tamsolix-test-client");
  ~MicrosoftIdentityPeer();
  MicrosoftIdentityPeer(const MicrosoftIdentityPeer&) = delete;
  MicrosoftIdentityPeer& operator=(const MicrosoftIdentityPeer&) = delete;

  std::string authority() const { return http_.base_url() + "/common/oauth2/v2.0"; }
  const std::string& client_id() const { return client_id_; }

  // The payload of the ID token given with the next tokens (keys email,
  // preferred_username, name, tid, ...); null: no ID token at all.
  void set_identity(Json payload);
  // Replaces the query the authorize page redirects with; "{code}" and
  // "{state}" stand for a fresh code and the request's state.
  void set_redirect_query(std::optional<std::string> query);
  // Answers every token request with this instead (status and body).
  void set_token_answer(std::optional<PeerResponse> answer);
  // Whether a refresh gives a new refresh token (default) or the same again.
  void set_rotate_refresh_tokens(bool rotate);
  // Makes `token` a refresh token the endpoint accepts for `email`.
  void add_refresh_token(const std::string& token, const std::string& email);
  void on_access_token(std::function<void(const std::string& token, const std::string& email)> f);

  std::vector<PeerRequest> requests() const { return http_.requests(); }
  // What the endpoints found wrong in the requests they got; empty when all
  // was as the protocol wants.
  std::vector<std::string> problems() const;
  // The query pairs of the last authorize request, decoded, in order.
  std::vector<std::pair<std::string, std::string>> last_authorize() const;

 private:
  struct State;
  PeerResponse handle(const PeerRequest& request);
  PeerResponse authorize(const PeerRequest& request);
  PeerResponse token(const PeerRequest& request);
  PeerResponse grant(const std::optional<std::string>& refresh);

  std::string client_id_;
  std::shared_ptr<State> state_;
  HttpPeer http_;
};

// Microsoft's refusal shape: {"error", "error_description", "error_codes", ...}.
PeerResponse microsoft_error(int status, const std::string& error, const std::string& description);

}  // namespace tamsolix::peers
