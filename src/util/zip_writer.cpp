#include "util/zip_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <system_error>
#include <vector>

namespace tamsolix::util {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;             // 2.0: deflate
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix, 2.0
constexpr std::uint16_t kFlagUtf8Name = 1 << 11;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint64_t kZipLimit = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// `in` is below 4 GiB (the caller checks), so one call with a buffer of
// deflateBound's size finishes the stream.
Result<std::string> deflate_raw(std::string_view in) {
  z_stream z{};
  // Raw deflate (negative window bits): zip keeps no zlib header or trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return fail("could not start compressing");
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("could not compress");
  return out;
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Writes the archive piece by piece to `sink`, which answers false when it
// could not take the bytes (its caller keeps the reason).
Result<void> write_archive(std::span<const ZipMember> members,
                           const std::function<bool(std::string_view)>& sink) {
  const Failure<std::string> too_large = fail("the archive would be larger than 4 GiB");
  const Failure<std::string> write_failed = fail("write failed");
  std::string central;
  std::uint64_t offset = 0;
  for (const auto& m : members) {
    if (m.name.empty() || m.name.size() > 0xffff) return fail("bad entry name: " + m.name);
    if (m.bytes.size() >= kZipLimit) return too_large;
    TRY(packed, deflate_raw(m.bytes));
    if (packed.size() >= kZipLimit || offset >= kZipLimit) return too_large;
    std::uint16_t flags = is_ascii(m.name) ? 0 : kFlagUtf8Name;
    std::uint32_t crc = crc_of(m.bytes);
    auto common = [&](std::string& out) {
      put16(out, kVersionNeeded);
      put16(out, flags);
      put16(out, kMethodDeflate);
      put16(out, m.modified.time);
      put16(out, m.modified.date);
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(packed.size()));
      put32(out, static_cast<std::uint32_t>(m.bytes.size()));
      put16(out, static_cast<std::uint16_t>(m.name.size()));
      put16(out, 0);  // extra field length
    };
    std::string local;
    put32(local, kLocalSignature);
    common(local);
    local += m.name;

    put32(central, kCentralSignature);
    put16(central, kVersionMadeBy);
    common(central);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk number
    put16(central, 0);  // internal attributes
    put32(central, (m.unix_mode & 07777) << 16);
    put32(central, static_cast<std::uint32_t>(offset));
    central += m.name;

    if (!sink(local) || !sink(packed)) return write_failed;
    offset += local.size() + packed.size();
  }
  if (members.size() > 0xffff) return fail("too many entries");
  if (offset + central.size() >= kZipLimit) return too_large;
  std::string end;
  put32(end, kEndSignature);
  put16(end, 0);  // this disk
  put16(end, 0);  // disk of the central directory
  put16(end, static_cast<std::uint16_t>(members.size()));
  put16(end, static_cast<std::uint16_t>(members.size()));
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, static_cast<std::uint32_t>(offset));
  put16(end, 0);  // comment length
  if (!sink(central) || !sink(end)) return write_failed;
  return ok();
}

}  // namespace

DosDateTime dos_date_time(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return {static_cast<std::uint16_t>((1 << 5) | 1), 0};
  if (year > 2107)
    return {static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31),
            static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)};
  DosDateTime d;
  d.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  d.time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  return d;
}

DosDateTime dos_date_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return dos_date_time(1980, 1, 1, 0, 0, 0);
  return dos_date_time(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, std::min(local.tm_sec, 59));
}

Result<std::string> zip_archive(std::span<const ZipMember> members) {
  std::string out;
  TRY_VOID(write_archive(members, [&](std::string_view piece) {
    out += piece;
    return true;
  }));
  return out;
}

Result<int> create_staging_file(const std::filesystem::path& path) {
  ::unlink(path.c_str());  // a copy an earlier, ended export left behind
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  // The process umask can only narrow the mode, never widen it; the lock marks
  // the file as in use for remove_abandoned_staging_files.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

namespace {

// The staging file whose SQLite companion `name` is ("x.tmp" for
// "x.tmp-journal"), or the empty text when `name` is none.
std::string_view staging_file_of(std::string_view name) {
  for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
    if (!name.ends_with(suffix)) continue;
    std::string_view owner = name.substr(0, name.size() - suffix.size());
    if (owner.ends_with(".tmp")) return owner;
  }
  return {};
}

}  // namespace

void remove_abandoned_staging_files(const std::filesystem::path& folder,
                                    std::string_view name_prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(name_prefix)) continue;
    // A copy that SQLite was editing when the process died may have left its
    // journal beside it, holding pages of the copy: it goes with the copy.
    bool companion = !name.ends_with(".tmp");
    std::string_view owner = companion ? staging_file_of(name) : std::string_view(name);
    if (owner.empty()) continue;
    int fd = ::open((folder / owner).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (companion && errno == ENOENT) ::unlink(entry.path().c_str());
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
    ::close(fd);
  }
}

namespace {

// Writes a file through its staging file "path.tmp": `fill` hands the bytes
// to the sink it is given, which answers false when they could not be
// written. The finished file is renamed over `path`, so a link planted there
// is replaced, never followed. Fails with the system's error text, or with
// fill's own failure, without the path.
Result<void> write_staged(
    const std::filesystem::path& path,
    const std::function<Result<void>(const std::function<bool(std::string_view)>&)>& fill) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  auto failed = [&](int err) -> Result<void> {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return fail(std::string(std::strerror(err)));
  };
  TRY(fd, create_staging_file(tmp));
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  int err = 0;
  auto written = fill([&](std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), f) == piece.size()) return true;
    err = errno ? errno : EIO;
    return false;
  });
  if (std::fflush(f) != 0 && written && !err) err = errno ? errno : EIO;
  // On the disk before it takes the name: after a crash the name holds the
  // old file or the whole new one, never an empty one.
  if (!err && written && ::fsync(::fileno(f)) != 0) err = errno;
  // Renamed while still open and locked, so that no start-up clean-up can
  // take the finished file for an abandoned one.
  if (!err && written && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  std::fclose(f);
  if (!written && !err) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return written;
  }
  if (err) return failed(err);
  return ok();
}

}  // namespace

Result<void> write_zip_file(const std::filesystem::path& path, std::span<const ZipMember> members) {
  auto written = write_staged(path, [&](const std::function<bool(std::string_view)>& sink) {
    return write_archive(members, sink);
  });
  if (!written) return fail(path.string() + ": " + written.error());
  return ok();
}

Result<void> write_staged_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_staged(path, [&](const std::function<bool(std::string_view)>& sink) -> Result<void> {
    if (!sink(bytes)) return fail("write failed");
    return ok();
  });
}

}  // namespace tamsolix::util
