#pragma once

// The one zip writer of the program: the data export and the connector
// bundle both go through it. It writes a plain zip that every unpacker reads:
// each entry compressed with deflate, general-purpose flags 0 (bit 11 only
// for a name that is not ASCII), version needed 2.0, made by Unix 2.0, no
// extra fields, no comments, no data descriptors, and no entries for folders
// (a name like "server/index.js" carries its folder). Given the same members,
// it writes the same bytes every time.
//
// Sizes: every entry and the whole archive must stay below 4 GiB (no zip64);
// a larger member is refused with a text, never written wrong.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsolix::util {

// A date and time in the two 16-bit fields of a zip entry (local time, two
// seconds' resolution, years 1980 to 2107).
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
// Values outside the fields' range are clamped to 1980-01-01 00:00:00 or
// 2107-12-31 23:59:58.
DosDateTime dos_date_time(int year, int month, int day, int hour, int minute, int second);
// The current local time.
DosDateTime dos_date_time_now();

struct ZipMember {
  std::string name;        // path inside the archive, "/" between folders
  std::string_view bytes;  // must stay alive until the write returns
  DosDateTime modified;
  std::uint32_t unix_mode = 0644;  // permission bits only, stored without file-type bits
};

// The whole archive in memory: the local entries in the order given, the
// central directory in the same order, the end record.
Result<std::string> zip_archive(std::span<const ZipMember> members);

// Writes the archive to `path` through a temporary file beside it ("path.tmp"
// made by create_staging_file), which is renamed over `path` when complete,
// so that a failure leaves no half archive. The archive is readable by the
// owner only: it may carry the whole data file or a key. Fails with the path
// and the system's error text.
Result<void> write_zip_file(const std::filesystem::path& path, std::span<const ZipMember> members);

// Writes `bytes` to `path` the way write_zip_file writes an archive: through
// "path.tmp", the owner's only, renamed over `path` when complete and on the
// disk (a link at `path` is replaced, never followed). Fails with the
// system's error text alone.
Result<void> write_staged_file(const std::filesystem::path& path, std::string_view bytes);

// Staging files: the copies an archive is made from and the half-written
// archive. Such a file lies in a folder others may read (Downloads, home), so
// it is made new and the owner's only (0600) before its first byte, never
// through a link that someone planted there, and it is locked for as long as
// the returned descriptor is open. A stale file at `path` is replaced. The
// caller closes the descriptor. Fails with the system's error text alone.
Result<int> create_staging_file(const std::filesystem::path& path);

// Removes the files in `folder` whose names start with `name_prefix` and end
// in ".tmp" and that no running process holds, with the "-journal", "-wal"
// and "-shm" files SQLite keeps beside such a file: what a process killed in
// the middle of an export left behind.
void remove_abandoned_staging_files(const std::filesystem::path& folder,
                                    std::string_view name_prefix);

}  // namespace tamsolix::util
