#pragma once

// Tests of local time run under TZ=Europe/Berlin, which turns its clocks
// forward on 2024-03-31 (02:00 -> 03:00) and back on 2024-10-27 (03:00 -> 02:00).

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamsolix::util {

class BerlinTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = ::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace tamsolix::util
