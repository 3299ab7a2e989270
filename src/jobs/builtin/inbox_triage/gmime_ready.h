#pragma once

// GMime sets up its charset tables once per process, before its first use;
// every reader of mail calls this first.

#include <gmime/gmime.h>

#include <mutex>

namespace tamsolix::jobs::triage {

inline void ensure_gmime_ready() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace tamsolix::jobs::triage
