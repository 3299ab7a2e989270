#pragma once

// The data export: a zip with a copy of the database and a README, written
// to the owner's Downloads folder. No secret travels with it.

#include <filesystem>
#include <string>

#include "store/data_state.h"
#include "util/json.h"

namespace tamsolix::store {

// The local date and time as "YYYYMMDD-HHMMSS", or "export" when the query fails.
std::string export_stamp(DataState& data);

// "tamsolix-export-<stamp>.zip"
std::string export_file_name(std::string_view stamp);

// Writes the zip at `zip_path`: "tamsolix.db" (a copy made by VACUUM INTO, with
// any access key kept in the settings removed) and "README.txt". The database
// lock is held only to copy a database in memory; the temporary copy beside
// the zip is always removed. Seconds for a large file: run it as a task.
Result<void> write_export(DataState& data, const std::filesystem::path& zip_path);

// Removes the staging files (the database copy, the half-written zip) that
// an export killed midway left in `folder`; those of an export still under
// way in another process stay.
void remove_abandoned_exports(const std::filesystem::path& folder);

// The export_data command: `folder` is the Downloads folder, the home folder
// when the desktop names none, or the shell's error for neither.
Result<Json> export_data(DataState& data, const Result<std::filesystem::path>& folder);

extern const std::string_view kExportReadme;

}  // namespace tamsolix::store
