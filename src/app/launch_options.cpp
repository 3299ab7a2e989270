#include "app/launch_options.h"

#include <algorithm>

namespace tamsolix::app {

LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  auto smoke = std::find(args.begin(), args.end(), "--smoke-test");
  if (smoke != args.end() && smoke + 1 != args.end()) o.smoke_dir = *(smoke + 1);
  o.minimized = std::find(args.begin(), args.end(), "--minimized") != args.end();
  return o;
}

}  // namespace tamsolix::app
