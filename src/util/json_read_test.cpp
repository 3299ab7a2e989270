/*
 * Pins the exact failure texts of the JSON readers, the values at the edges of what they accept,
 * member lookup through ObjectReader, and the refusal of repeated keys.
 */
#include "util/json_read.h"

#include <gtest/gtest.h>

namespace tamsolix::util {
namespace {

TEST(JsonRead, FailureTexts) {
  // `got` is filled while the table is built, so each row must really be a failure for error() to
  // have a text. The two "too big" rows sit one past the limit: 4294967296 is 2^32 and
  // 9223372036854775808 is 2^63.
  struct Case {
    std::string_view name;
    std::string want;
    std::string got;
  } cases[] = {
      {"string for i64", "invalid type: string \"5\", expected i64", read_i64(Json("5")).error()},
      {"float for i64", "invalid type: floating point `1.0`, expected i64",
       read_i64(Json::parse("1.0")).error()},
      {"fraction for u32", "invalid type: floating point `2.5`, expected u32",
       read_u32(Json(2.5)).error()},
      {"negative u32", "invalid value: integer `-1`, expected u32", read_u32(Json(-1)).error()},
      {"too big u32", "invalid value: integer `4294967296`, expected u32",
       read_u32(Json(4294967296LL)).error()},
      {"too big i64", "invalid value: integer `9223372036854775808`, expected i64",
       read_i64(Json::parse("9223372036854775808")).error()},
      {"null for string", "invalid type: null, expected a string", read_string(Json()).error()},
      {"bool for string", "invalid type: boolean `true`, expected a string",
       read_string(Json(true)).error()},
      {"array for bool", "invalid type: sequence, expected a boolean",
       read_bool(Json::array()).error()},
      {"map for f64", "invalid type: map, expected f64", read_f64(Json::object()).error()},
      {"list element", "invalid type: string \"x\", expected i64",
       read_i64_list(Json::parse(R"([1,"x"])")).error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(JsonRead, UnknownVariantListsTheNames) {
  // The match is case-sensitive, so "Approve" misses "approve". Two names are joined by "or",
  // three are listed after "one of", and a single one stands alone.
  EXPECT_EQ(read_variant(Json("Approve"), {"approve", "skip"}).error(),
            "unknown variant `Approve`, expected `approve` or `skip`");
  EXPECT_EQ(read_variant(Json("hourly"), {"every_hours", "daily", "weekdays"}).error(),
            "unknown variant `hourly`, expected one of `every_hours`, `daily`, `weekdays`");
  EXPECT_EQ(unknown_variant("x", {"only"}), "unknown variant `x`, expected `only`");
  EXPECT_EQ(*read_variant(Json("skip"), {"approve", "skip"}), "skip");
}

TEST(JsonRead, AcceptedValues) {
  EXPECT_EQ(*read_f64(Json(25)), 25.0);
  // The largest uint64_t, 2^64 - 1, which would not fit a signed read.
  EXPECT_EQ(*read_u64(Json::parse("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(*read_i64(Json(-7)), -7);
  EXPECT_EQ(*read_u16(Json(993)), 993);
  EXPECT_FALSE(read_u16(Json(70000)));
}

TEST(JsonRead, ObjectReaderFields) {
  Json v = Json::parse(R"({"type":"daily","at":null,"n":3})");
  ObjectReader r(v, "struct Schedule");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r.required("type", read_string), "daily");
  EXPECT_EQ(r.required("missing", read_string).error(), "missing field `missing`");
  // The outer result is a success and the optional inside it is empty, hence the dereference
  // before has_value. A null member and an absent one look the same.
  EXPECT_FALSE(r.optional("at", read_string)->has_value());
  EXPECT_FALSE(r.optional("absent", read_string)->has_value());
  EXPECT_EQ(r.optional("n", read_u32)->value(), 3u);

  // The temporary value is gone after this line, which does no harm here: the reader keeps no
  // pointer to a non-object and owns its error text.
  ObjectReader bad(Json("x"), "struct Schedule");
  EXPECT_EQ(bad.error(), "invalid type: string \"x\", expected struct Schedule");
}

TEST(JsonRead, RepeatedKeysAreRefused) {
  EXPECT_EQ(parse_json_unique_keys(R"({"a":1,"b":{"c":1,"c":2}})").error(), "duplicate field `c`");
  // An empty key counts as a repeat as well, so emptiness cannot stand for "no repeat".
  EXPECT_EQ(parse_json_unique_keys(R"({"":1,"":2})").error(), "duplicate field ``");
  EXPECT_EQ(parse_json_unique_keys(R"({"a":1} x)").error(), parse_json(R"({"a":1} x)").error());
  // "a" appears four times here, each time in a different object.
  auto fine = parse_json_unique_keys(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})");
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ((*fine)["b"][1]["a"], 3);
}

}  // namespace
}  // namespace tamsolix::util
