#include "util/window_thread.h"

namespace tamsolix::util {
namespace {

thread_local int t_window_depth = 0;
thread_local std::string_view t_window_work;

}  // namespace

WindowThreadScope::WindowThreadScope(std::string_view what) : outer_(t_window_work) {
  ++t_window_depth;
  t_window_work = what;
}

WindowThreadScope::~WindowThreadScope() {
  --t_window_depth;
  t_window_work = outer_;
}

bool on_window_thread() { return t_window_depth > 0; }

std::string_view window_thread_work() { return t_window_work; }

}  // namespace tamsolix::util
