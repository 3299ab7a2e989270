/*
 * Parses job.toml and SKILL.md into one checked definition. The TOML goes through toml++, its
 * top-level keys are put in file order, and each value is turned into JSON for the shared readers
 * to check; the front matter is read line by line with plain string views. The steps run one after
 * another in parse_job_definition, and the first failure ends the work and comes back as a Result
 * text. The readers know nothing of positions, so read_manifest adds line and column to their
 * messages.
 */
#include "jobs/job_definition.h"

#include <toml++/toml.h>
#include <algorithm>

#include "util/json_read.h"
#include "util/text.h"

namespace tamsolix::jobs {
namespace {

// This order is also the order in the unknown-field message. A new name here needs its own branch
// in read_field, whose last branch takes whatever is left as timeout_minutes.
const std::vector<std::string_view> kManifestFields = {
    "id", "connectors", "uses_ai", "default_schedule", "default_trust", "timeout_minutes"};

std::string where(const toml::source_region& region) {
  return " at line " + std::to_string(region.begin.line) + ", column " +
         std::to_string(region.begin.column);
}

Failure<std::string> toml_failure(std::string_view message, const toml::source_region& region) {
  return fail("job.toml: " + std::string(message) + where(region));
}

// A TOML value in the JSON shape that the shared readers check, so that a
// job.toml value of the wrong kind is named in the same words as a JSON one.
Result<Json> to_json(const toml::node& node) {
  // Each as_ call gives a null pointer for another type, so the first match decides. Dates and
  // times match none of them and reach the failure at the end.
  if (auto v = node.as_string()) return Json(v->get());
  if (auto v = node.as_integer()) return Json(v->get());
  if (auto v = node.as_floating_point()) return Json(v->get());
  if (auto v = node.as_boolean()) return Json(v->get());
  if (auto a = node.as_array()) {
    Json out = Json::array();
    for (const auto& element : *a) {
      // One bad element fails the whole value. The position added later is that of the top-level
      // value, not of the element.
      TRY(j, to_json(element));
      out.push_back(std::move(j));
    }
    return out;
  }
  if (auto t = node.as_table()) {
    Json out = Json::object();
    for (const auto& [key, value] : *t) {
      TRY(j, to_json(value));
      out[std::string(key.str())] = std::move(j);
    }
    return out;
  }
  return fail(
      std::string("invalid type: date or time, expected a string, number, boolean, "
                  "array or table"));
}

Result<void> read_field(Manifest& m, std::string_view key, const Json& value) {
  if (key == "id") {
    TRY(id, util::read_string(value));
    m.id = std::move(id);
  } else if (key == "connectors") {
    TRY(list, util::read_string_list(value));
    m.connectors = std::move(list);
  } else if (key == "uses_ai") {
    TRY(flag, util::read_bool(value));
    m.uses_ai = flag;
  } else if (key == "default_schedule") {
    TRY(schedule, read_schedule(value));
    m.default_schedule = std::move(schedule);
  } else if (key == "default_trust") {
    TRY(trust, util::read_string(value));
    m.default_trust = std::move(trust);
  } else {
    // Only timeout_minutes can arrive here, because read_manifest has refused unknown names. The
    // range 1 to 60 is checked later, in parse_job_definition.
    TRY(minutes, util::read_u32(value));
    m.timeout_minutes = minutes;
  }
  return ok();
}

Result<Manifest> read_manifest(std::string_view text) {
  toml::table doc;
  try {
    // Throws on bad syntax and on a repeated key, so each name occurs at most once below. The
    // entries point into doc, which must outlive them.
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return toml_failure(e.description(), e.source());
  }
  // The table keeps its keys sorted; report the first problem in file order.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : doc) entries.emplace_back(&key, &node);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });

  Manifest m;
  bool has_id = false, has_schedule = false;
  for (const auto& [key, node] : entries) {
    std::string_view name = key->str();
    if (std::find(kManifestFields.begin(), kManifestFields.end(), name) == kManifestFields.end()) {
      std::string text = "unknown field `" + std::string(name) + "`, expected one of ";
      for (std::size_t i = 0; i < kManifestFields.size(); ++i) {
        text += (i ? ", `" : "`") + std::string(kManifestFields[i]) + "`";
      }
      // An unknown field is reported at its key, a bad value at the value.
      return toml_failure(text, key->source());
    }
    auto value = to_json(*node);
    if (!value) return toml_failure(value.error(), node->source());
    auto read = read_field(m, name, *value);
    if (!read) return toml_failure(read.error(), node->source());
    // A Manifest cannot show whether a field was given, so the two required ones are tracked
    // apart. They are tested after the loop: an unknown or malformed field is reported before a
    // missing one.
    has_id = has_id || name == "id";
    has_schedule = has_schedule || name == "default_schedule";
  }
  if (!has_id) return fail("job.toml: " + util::missing_field("id"));
  if (!has_schedule) return fail("job.toml: " + util::missing_field("default_schedule"));
  return m;
}

// The flags tell an empty value from a missing key: `name:` alone gives an empty name and is
// accepted.
struct FrontMatter {
  std::string name;
  std::string description;
  std::string instructions;
  bool has_name = false;
  bool has_description = false;
};

// Takes every quote off both ends, not one matching pair: `""Second"` becomes `Second`. Quotes
// inside stay.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

Result<FrontMatter> read_skill(std::string_view text) {
  if (!text.starts_with("---")) return fail("SKILL.md must start with '---' front matter");
  // The line end after the opening dashes stays in `rest`, so a closing line directly below is
  // still found. Dashes in the middle of a line do not close, since the search wants a line end
  // before them.
  std::string_view rest = text.substr(3);
  auto close = rest.find("\n---");
  if (close == std::string_view::npos)
    return fail("SKILL.md front matter is not closed with '---'");
  std::string_view front = rest.substr(0, close);
  std::string_view body = rest.substr(close + 4);

  FrontMatter out;
  // `end` falls back to the size when no line end is left, and pos then moves past the size and
  // stops the loop. For "\nname: N", 8 bytes long, pos goes 0, 1, 9: an empty line, the name,
  // done.
  for (std::size_t pos = 0; pos <= front.size();) {
    auto end = std::min(front.find('\n', pos), front.size());
    // Trimming also drops the carriage return of a CRLF line end.
    std::string_view line = util::trim_unicode_space(front.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    // Only the first colon splits, so `description: Note: it works` keeps the second in its value.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      return fail("front matter line without ':': " + std::string(line));
    }
    std::string_view key = util::trim_unicode_space(line.substr(0, colon));
    std::string value(strip_quotes(util::trim_unicode_space(line.substr(colon + 1))));
    if (key == "name") {
      out.name = std::move(value);
      out.has_name = true;
    } else if (key == "description") {
      out.description = std::move(value);
      out.has_description = true;
    } else {
      return fail("unknown front matter key '" + std::string(key) + "'");
    }
  }
  if (!out.has_name) return fail("SKILL.md needs a name");
  if (!out.has_description) return fail("SKILL.md needs a description");

  // A closing line may have more than three dashes: of `-----` two are still here, followed by the
  // empty lines before the text.
  while (!body.empty() && (body.front() == '-' || body.front() == '\r' || body.front() == '\n')) {
    body.remove_prefix(1);
  }
  out.instructions = std::string(util::trim_unicode_space(body));
  return out;
}

}  // namespace

Result<JobDefinition> parse_job_definition(std::string_view job_toml, std::string_view skill_md,
                                           std::shared_ptr<Job> job) {
  TRY(manifest, read_manifest(job_toml));
  // This message goes out without the "job.toml: " prefix and without a position.
  TRY_VOID(validate_schedule(manifest.default_schedule));
  if (std::find(kTrustLevels.begin(), kTrustLevels.end(), manifest.default_trust) ==
      kTrustLevels.end()) {
    std::string allowed;
    for (auto level : kTrustLevels)
      allowed += (allowed.empty() ? "\"" : ", \"") + std::string(level) + "\"";
    return fail("job.toml: default_trust must be one of [" + allowed + "]");
  }
  if (manifest.timeout_minutes < 1 || manifest.timeout_minutes > 60) {
    return fail(std::string("job.toml: timeout_minutes must be 1-60"));
  }
  TRY(skill, read_skill(skill_md));
  return JobDefinition{std::move(manifest), std::move(skill.name), std::move(skill.description),
                       std::move(skill.instructions), std::move(job)};
}

}  // namespace tamsolix::jobs
