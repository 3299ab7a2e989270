/*
 * Assembles the context the window shell starts with: the front end's files, a hash for each
 * script, the security policy and a drawn icon. build_app_context does the work and stops at the
 * first failure; build_app_context_on_large_stack runs it on a separate thread for the embedded
 * files and passes the outcome back through a BuildJob on the caller's stack.
 */
#include "app/app_context.h"

#include <openssl/evp.h>
#include <pthread.h>

#include <cstring>

namespace tamsolix::app {

std::string security_policy() {
  // The page talks to the back end through script messages, which need no
  // address, so the connection directive names only the pages' own origin.
  return "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
         "style-src 'self' 'unsafe-inline'";
}

std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // Base64 turns every 3 bytes, rounded up, into 4 characters, and EVP_EncodeBlock also writes a
  // final NUL. For 32 digest bytes that is 4 * 11 + 1 = 45; the resize below drops the NUL and
  // leaves 44.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest,
                          static_cast<int>(len));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

std::vector<std::uint8_t> default_icon_rgba() {
  constexpr std::uint8_t kSlate[4] = {0x1F, 0x2A, 0x37, 0xFF};
  constexpr std::uint8_t kLight[4] = {0xF6, 0xF5, 0xF2, 0xFF};
  constexpr std::uint8_t kClear[4] = {0, 0, 0, 0};
  constexpr int kRadius = 6;
  std::vector<std::uint8_t> px(kIconSize * kIconSize * 4);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Rounded corners: outside the quarter circles the square is transparent.
      int cx = x < kRadius ? kRadius : (x >= kIconSize - kRadius ? kIconSize - 1 - kRadius : x);
      int cy = y < kRadius ? kRadius : (y >= kIconSize - kRadius ? kIconSize - 1 - kRadius : y);
      // Along the straight edges the centre equals the pixel, so the distance is 0. Pixel (0, 0)
      // has centre (6, 6), and 36 + 36 = 72 exceeds 36, so it is clear; (0, 6) gives exactly 36
      // and stays opaque.
      int dx = x - cx, dy = y - cy;
      bool outside = dx * dx + dy * dy > kRadius * kRadius;
      // The emblem: a "T" of a bar and a stem.
      bool bar = y >= 8 && y < 12 && x >= 8 && x < 24;
      bool stem = y >= 12 && y < 25 && x >= 14 && x < 18;
      const std::uint8_t* c = outside ? kClear : (bar || stem) ? kLight : kSlate;
      std::memcpy(&px[static_cast<std::size_t>((y * kIconSize + x) * 4)], c, 4);
    }
  }
  return px;
}

Result<std::shared_ptr<const AppContext>> build_app_context(AssetStore files) {
  auto ctx = std::make_shared<AppContext>();
  // The lookup decompresses the page, so a damaged index fails here too.
  if (!files.get("/index.html")) return fail("the front end has no /index.html");
  for (const auto& key : files.keys()) {
    if (!key.ends_with(".js")) continue;
    auto bytes = files.get(key);
    if (!bytes) return fail("the front-end file " + key + " does not decompress");
    ctx->script_hashes.push_back(script_hash(*bytes));
  }
  // The store is moved only after the loop has finished reading from it.
  ctx->files = std::move(files);
  ctx->policy = security_policy();
  ctx->icon_rgba = default_icon_rgba();
  return std::shared_ptr<const AppContext>(std::move(ctx));
}

namespace {

struct BuildJob {
  Result<std::shared_ptr<const AppContext>> result = fail("not built");
};

void* build_on_thread(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  job->result = build_app_context(AssetStore::embedded());
  return nullptr;
}

}  // namespace

Result<std::shared_ptr<const AppContext>> build_app_context_on_large_stack() {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  BuildJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail("unable to create thread with 8MiB stack");
  // The thread writes into the local job, so it must have ended before the result is read or this
  // function returns.
  pthread_join(thread, nullptr);
  if (!job.result) {
    return fail("the generated application context failed during creation: " +
                job.result.error());
  }
  return std::move(job.result);
}

}  // namespace tamsolix::app
