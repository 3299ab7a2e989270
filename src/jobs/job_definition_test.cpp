/*
 * Tests the parsing of job definitions from two sides. The texts built into the program must give
 * their expected values and keep their exact sizes, while short texts written here probe defaults,
 * refusals and the front matter rules. Most checks are tables whose rows are named through
 * SCOPED_TRACE, and `parse` supplies a valid SKILL.md when a test is only about the TOML. No job
 * is run, so the job pointer is null throughout.
 */
#include "jobs/job_definition.h"

#include <gtest/gtest.h>

#include "jobs/builtin_jobs.h"

namespace tamsolix::jobs {
namespace {

// Both texts are the least that parses: the two required front matter keys here, the two required
// manifest fields below. A refusal therefore comes from the half that a test replaces.
constexpr std::string_view kSkill = "---\nname: N\ndescription: D\n---\n\nDo it.\n";
constexpr std::string_view kToml =
    "id = \"x\"\ndefault_schedule = { type = \"daily\", at = \"08:00\" }\n";

Result<JobDefinition> parse(std::string_view toml, std::string_view skill = kSkill) {
  return parse_job_definition(toml, skill, nullptr);
}

TEST(BuiltinTexts, ParseToTheirValues) {
  struct Case {
    std::string_view folder, id, name;
    std::vector<std::string> connectors;
    Schedule schedule;
    std::uint32_t timeout;
    // Only the beginning and the end of the instructions are compared, which also shows that
    // trimming left no dashes, line ends or spaces around them.
    std::string_view instructions_start, instructions_end;
  } cases[] = {
      {"ai_check",
       "ai-check",
       "AI check",
       {},
       Daily{"08:00"},
       5,
       "Ask the quick-work model",
       "says what came back."},
      {"inbox_triage",
       "inbox-triage",
       "Inbox triage",
       {"mail"},
       EveryHours{2, "07:00", "20:00"},
       20,
       "Needs you: a real person",
       "two or three sentences."},
      {"invoice_chasing",
       "invoice-chasing",
       "Invoice chasing",
       {"mail", "stripe", "csv"},
       Daily{"09:00"},
       15,
       "Write as a small business owner",
       "within seven days."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Folders are written with underscores and ids with hyphens, so the path cannot be built from
    // the id.
    std::string folder(c.folder);
    auto d = parse_job_definition(builtin_job_text(folder + "/job.toml"),
                                  builtin_job_text(folder + "/SKILL.md"), nullptr);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->manifest.id, c.id);
    EXPECT_EQ(d->name, c.name);
    EXPECT_TRUE(d->manifest.uses_ai);
    EXPECT_EQ(d->manifest.connectors, c.connectors);
    EXPECT_EQ(d->manifest.default_schedule, c.schedule);
    EXPECT_EQ(d->manifest.default_trust, "ask");
    EXPECT_EQ(d->manifest.timeout_minutes, c.timeout);
    EXPECT_TRUE(d->instructions.starts_with(c.instructions_start)) << d->instructions;
    EXPECT_TRUE(d->instructions.ends_with(c.instructions_end)) << d->instructions;
  }
}

TEST(BuiltinTexts, AreCarriedByteForByte) {
  // Sizes of the texts as they ship; a reformatted file shows here.
  struct Case {
    std::string_view path;
    std::size_t bytes, lines;
  } cases[] = {
      {"ai_check/job.toml", 291, 8},        {"ai_check/SKILL.md", 400, 6},
      {"inbox_triage/job.toml", 345, 8},    {"inbox_triage/SKILL.md", 1161, 12},
      {"invoice_chasing/job.toml", 319, 8}, {"invoice_chasing/SKILL.md", 947, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto text = builtin_job_text(c.path);
    EXPECT_EQ(text.size(), c.bytes);
    // Counting line ends gives the number of lines only because the text also ends with one, as
    // checked next. Carriage returns would leave this count alone and show in the byte size.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.lines);
    EXPECT_TRUE(text.ends_with("\n"));
  }
  auto inbox =
      *parse(builtin_job_text("inbox_triage/job.toml"), builtin_job_text("inbox_triage/SKILL.md"));
  // Four paragraphs, one empty line between each.
  EXPECT_EQ(inbox.instructions.find("\n\n\n"), std::string::npos);
  // Four paragraphs have three gaps, and each gap is two line ends, which makes 6. A paragraph
  // wrapped over two lines would raise the count.
  EXPECT_EQ(std::count(inbox.instructions.begin(), inbox.instructions.end(), '\n'), 6);
}

TEST(ParseJobDefinition, LeftOutFieldsTakeTheirDefaults) {
  auto d = parse(kToml);
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->manifest.connectors.empty());
  EXPECT_FALSE(d->manifest.uses_ai);
  EXPECT_EQ(d->manifest.default_trust, "ask");
  EXPECT_EQ(d->manifest.timeout_minutes, 15u);
  // The empty line before the text and the line end after it are trimmed away.
  EXPECT_EQ(d->instructions, "Do it.");
}

TEST(ParseJobDefinition, RefusesABrokenJobToml) {
  // Added after the line under test in most rows, so that the faulty line keeps its number near
  // the top.
  const std::string schedule = "default_schedule = { type = \"daily\", at = \"08:00\" }\n";
  // Where toml++ words the message itself, as for bad syntax or a repeated key, a row fixes only
  // the prefix and the line number. Rows for values refused by the shared readers fix the wording
  // too.
  struct Case {
    std::string_view name;
    std::string toml;
    std::string_view error_start;
    std::string_view also_names;  // a text the message must contain
  } cases[] = {
      {"extra key", "id = \"x\"\nname = \"X\"\n" + schedule, "job.toml: unknown field `name`",
       "`id`, `connectors`, `uses_ai`, `default_schedule`, `default_trust`, `timeout_minutes`"},
      {"missing schedule", "id = \"x\"\n", "job.toml: missing field `default_schedule`", ""},
      {"missing id", schedule, "job.toml: missing field `id`", ""},
      {"syntax", "id = \n" + schedule, "job.toml: ", "line 1"},
      {"repeated key", "id = \"x\"\nid = \"y\"\n" + schedule, "job.toml: ", "line 2"},
      {"wrong kind", "id = \"x\"\nuses_ai = \"yes\"\n" + schedule,
       "job.toml: invalid type: string \"yes\", expected a boolean", "line 2"},
      {"negative minutes", "id = \"x\"\ntimeout_minutes = -5\n" + schedule,
       "job.toml: invalid value: integer `-5`, expected u32", ""},
      {"schedule without type", "id = \"x\"\ndefault_schedule = { at = \"08:00\" }\n",
       "job.toml: missing field `type`", "line 2"},
      {"schedule n 0",
       "id = \"x\"\ndefault_schedule = { type = \"every_hours\", n = 0, from = \"07:00\", to = "
       "\"20:00\" }\n",
       "every N hours: N must be between 1 and 24", ""},
      {"trust capital A", "id = \"x\"\ndefault_trust = \"Ask\"\n" + schedule,
       "job.toml: default_trust must be one of [\"ask\", \"ask-new\", \"auto\"]", ""},
      {"trust underscore", "id = \"x\"\ndefault_trust = \"ask_new\"\n" + schedule,
       "job.toml: default_trust must be one of [\"ask\", \"ask-new\", \"auto\"]", ""},
      {"minutes 0", "id = \"x\"\ntimeout_minutes = 0\n" + schedule,
       "job.toml: timeout_minutes must be 1-60", ""},
      {"minutes 61", "id = \"x\"\ntimeout_minutes = 61\n" + schedule,
       "job.toml: timeout_minutes must be 1-60", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = parse(c.toml);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().starts_with(c.error_start)) << d.error();
    // The schedule check adds neither the prefix nor a position, so its message must match as a
    // whole and not just at the start.
    if (c.error_start.starts_with("every N")) {
      EXPECT_EQ(d.error(), c.error_start);
    }
    EXPECT_NE(d.error().find(c.also_names), std::string::npos) << d.error();
  }
  // The two ends of the range are allowed; together with the refused 0 and 61 above they fix both
  // limits.
  for (std::string_view minutes : {"1", "60"}) {
    EXPECT_TRUE(parse("id = \"x\"\ntimeout_minutes = " + std::string(minutes) + "\n" + schedule));
  }
}

TEST(ParseJobDefinition, ReadsTheSkillFrontMatter) {
  // Some rows depend on several rules at once. In the row with quotes, the second name replaces
  // the first and loses all its outer quotes, and the description is split at its first colon
  // only. With five dashes, the closing match takes three and the other two are dropped before the
  // body. With carriage returns, trimming cleans the front matter lines and the ends of the body,
  // but the one between the two body lines stays.
  struct Case {
    std::string_view name;
    std::string_view skill;
    std::string_view error;  // empty: parses
    std::string_view title = {}, description = {}, instructions = {};
  } cases[] = {
      {"blank line first", "\n---\nname: N\ndescription: D\n---\nx",
       "SKILL.md must start with '---' front matter"},
      {"byte-order mark", "\xEF\xBB\xBF---\nname: N\ndescription: D\n---\nx",
       "SKILL.md must start with '---' front matter"},
      {"not closed", "---\nname: N\ndescription: D\n",
       "SKILL.md front matter is not closed with '---'"},
      {"not closed at line start", "---\nname: N\ndescription: D ---\n",
       "SKILL.md front matter is not closed with '---'"},
      {"unknown key", "---\nname: N\n  title : T \n---\n", "unknown front matter key 'title'"},
      {"no colon", "---\nname: N\n  just words  \n---\n",
       "front matter line without ':': just words"},
      {"only a description", "---\ndescription: D\n---\n", "SKILL.md needs a name"},
      {"neither", "---\n\n---\n", "SKILL.md needs a name"},
      {"no description", "---\nname: N\n---\n", "SKILL.md needs a description"},
      {"quotes, blank lines, second colon, repeated name",
       "---\n\nname: \"First\"\n\n  description: Note: it works  \nname: \"\"Second\"\n---\nBody.",
       "", "Second", "Note: it works", "Body."},
      {"five dashes", "---\nname: N\ndescription: D\n-----\n\n\nBody text\n", "", "N", "D",
       "Body text"},
      {"empty value", "---\nname:\ndescription: D\n---\n", "", "", "D", ""},
      {"carriage returns",
       "---\r\nname: N\r\ndescription: D\r\n---\r\n\r\nLine one.\r\nLine two.\r\n", "", "N", "D",
       "Line one.\r\nLine two."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The TOML is valid and is read first, so an error here comes from the front matter.
    auto d = parse(kToml, c.skill);
    if (!c.error.empty()) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error(), c.error);
      // A refused text has no definition to compare, and reading one from a failed result must be
      // avoided.
      continue;
    }
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->name, c.title);
    EXPECT_EQ(d->description, c.description);
    EXPECT_EQ(d->instructions, c.instructions);
  }
}

}  // namespace
}  // namespace tamsolix::jobs
