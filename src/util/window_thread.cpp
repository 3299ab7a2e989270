#include "util/window_thread.h"

namespace tamsolix::util {
namespace {

thread_local int t_window_depth = 0;

}  // namespace

WindowThreadScope::WindowThreadScope() { ++t_window_depth; }
WindowThreadScope::~WindowThreadScope() { --t_window_depth; }

bool on_window_thread() { return t_window_depth > 0; }

}  // namespace tamsolix::util
