#pragma once

// Debian's chromium, headless, as the owner's browser in sign-in tests: open()
// starts it on an address (the shell's link opener in the test), it follows
// redirects as a real browser does, speculative connections included. Each
// start gets a fresh profile; the browser and its children are killed when
// the object goes or when open() is called again. Network traffic stays on
// this computer: no proxy, and every host but localhost and 127.0.0.1 fails to resolve.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tamsolix::peers {

class HeadlessChromium {
 public:
  HeadlessChromium();
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  Result<void> open(std::string_view url);
  // The addresses opened so far.
  std::vector<std::string> opened() const;
  void close();

 private:
  std::filesystem::path dir_;
  mutable std::mutex mu_;
  int pid_ = -1;                   // GUARDED_BY(mu_)
  std::vector<std::string> urls_;  // GUARDED_BY(mu_)
};

}  // namespace tamsolix::peers
