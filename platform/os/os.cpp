#include "os/os.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "os/fd.hpp"
#include "os/sys.hpp"
#include "text/text.hpp"

namespace platform::os {

namespace {

// strerror_r comes in two shapes (XSI returns int, GNU returns the text); both are thread-safe, unlike
// strerror, which matters because commands run off the main thread.
[[maybe_unused]] const char* pick_message(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* pick_message(const char* msg, const char*) { return msg; }

std::unexpected<std::string> fail(int errnum) { return std::unexpected(error_text(errnum)); }
std::unexpected<std::string> fail_errno() { return fail(errno); }

using detail::Fd;

bool stat_of(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

// The file that a write to `p` lands in: `p` itself, or what its chain of symbolic links finally
// names, also when that does not exist yet (a dangling link is written through, as opening it would).
std::expected<fs::path, std::string> write_target(const fs::path& p) {
  fs::path cur = p;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT) return cur;  // also the end of a dangling link: create what it names
      return fail_errno();
    }
    if (!S_ISLNK(st.st_mode)) return cur;
    if (char* real = ::realpath(cur.c_str(), nullptr)) {
      fs::path resolved(real);
      std::free(real);
      return resolved;
    }
    auto target = read_link(cur);
    if (!target) return fail(target.error());
    fs::path next(*target);
    cur = next.is_absolute() ? next : cur.parent_path() / next;
  }
  return fail(ELOOP);
}

}  // namespace

std::string error_text(int errnum) {
  char buf[256] = {};
  const char* msg = pick_message(::strerror_r(errnum, buf, sizeof buf), buf);
  if (msg == nullptr || *msg == '\0') return fmt::format("Unknown error {} (os error {})", errnum, errnum);
  return fmt::format("{} (os error {})", msg, errnum);
}

std::optional<std::string> env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

bool exists(const fs::path& p) {
  struct stat st {};
  return stat_of(p, st);
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return stat_of(p, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const fs::path& p) {
  struct stat st {};
  return stat_of(p, st) && S_ISREG(st.st_mode);
}

std::expected<std::string, int> read_link(const fs::path& link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::expected<fs::path, std::string> canonical(const fs::path& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  if (real == nullptr) return fail_errno();
  fs::path out(real);
  std::free(real);
  return out;
}

namespace {
std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf,
                                                    ReadBudget* budget, std::size_t& held);
}  // namespace

std::string ReadError::text() const {
  switch (kind) {
    case Kind::not_regular:
      return "Not a regular file: it cannot be read";
    case Kind::too_large:
      return fmt::format("File is larger than {} MiB: it cannot be read", max_read_size >> 20);
    case Kind::system:
      break;
  }
  return error_text(errnum);
}

void ReadBudget::take(std::size_t bytes) {
  if (bytes <= unbudgeted) return;
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= limit_; });
  held_ += bytes;
}

void ReadBudget::give_back(std::size_t bytes) {
  if (bytes <= unbudgeted) return;
  {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  freed_.notify_all();
}

std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf) {
  std::size_t held = 0;
  return read_regular_file_at(dir_fd, name, buf, nullptr, held);
}

std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf,
                                                    ReadBudget& budget, std::size_t& held) {
  return read_regular_file_at(dir_fd, name, buf, &budget, held);
}

namespace {
std::expected<void, ReadError> read_regular_file_at(int dir_fd, const char* name, std::string& buf,
                                                    ReadBudget* budget, std::size_t& held) {
  buf.clear();
  held = 0;
  auto failed = [&](ReadError e) {
    buf.clear();
    if (budget != nullptr) budget->give_back(held);
    held = 0;
    return std::unexpected(e);
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer (nor a device for its carrier); the fstat
  // below then refuses it before a byte is read.
  Fd f(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (f.fd < 0) return failed({ReadError::Kind::system, errno});
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return failed({ReadError::Kind::system, errno});
  if (S_ISDIR(st.st_mode)) return failed({ReadError::Kind::system, EISDIR});
  if (!S_ISREG(st.st_mode)) return failed({ReadError::Kind::not_regular, 0});
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_read_size)
    return failed({ReadError::Kind::too_large, 0});

  // The reported size is only a first guess (it is bounded above, and the file may change while it is
  // read): one read of size + 1 usually returns everything and shows the end at once; after that the
  // buffer grows in bounded pieces, and never past the limit plus the one byte that proves it exceeded.
  constexpr std::size_t piece = std::size_t{1} << 20;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (budget != nullptr) {
    budget->take(size);
    held = size;
  }
  std::size_t have = 0;
  std::size_t want = size + 1;
  for (;;) {
    want = std::min(want, max_read_size + 1 - have);
    // Grown without zero-filling: every byte kept below comes from read().
    if (buf.size() < have + want)
      buf.resize_and_overwrite(have + want, [](char*, std::size_t n) { return n; });
    const ssize_t n = ::read(f.fd, buf.data() + have, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed({ReadError::Kind::system, errno});
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > max_read_size) return failed({ReadError::Kind::too_large, 0});
    // Short of what was asked and at least the size fstat gave: the end, without a second read to learn
    // it. A short read below that size (one read() returns at most about 2 GiB) goes on.
    if (static_cast<std::size_t>(n) < want && have >= size) break;
    want = piece;
  }
  buf.resize(have);
  return {};
}
}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& p) {
  std::string data;
  if (auto r = read_regular_file_at(AT_FDCWD, p.c_str(), data); !r) return std::unexpected(r.error().text());
  return data;
}

std::expected<void, std::string> wait_until_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, -1);
    if (r > 0) return {};  // ready, or an error or hang-up that the next call reports
    if (r < 0 && errno != EINTR) return fail_errno();
  }
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor in non-blocking mode (a pipe handed over so) is waited on until it takes more.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait_until_ready(fd, POLLOUT); !ready) return ready;
        continue;
      }
      return fail_errno();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> read_text(const fs::path& p) {
  auto data = read_file(p);
  if (!data) return data;
  if (!platform::text::is_valid_utf8(*data))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return data;
}

std::expected<void, std::string> write_file(const fs::path& p, std::string_view data) {
  Fd f(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (f.fd < 0) return fail_errno();
  if (auto w = write_all(f.fd, data); !w) return w;
  if (f.close_checked() != 0) return fail_errno();
  return {};
}

namespace {

// Truncates and writes the open file, then makes it durable: the in-place form of a replacement.
std::expected<void, std::string> write_in_place(Fd& f, std::string_view data) {
  if (::ftruncate(f.fd, 0) != 0) return fail_errno();
  if (auto w = write_all(f.fd, data); !w) return w;
  if (::fsync(f.fd) != 0) return fail_errno();
  if (f.close_checked() != 0) return fail_errno();
  return {};
}

// A folder that takes no new file, or lets none be renamed over its entries: an in-place write may still
// work there.
bool folder_refuses(int errnum) { return errnum == EACCES || errnum == EPERM || errnum == EROFS; }

}  // namespace

std::expected<TempFile, int> create_temp_beside(const fs::path& target) {
  static std::atomic<unsigned long> counter{0};
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A short prefix of the name keeps the temporary name within the file system's limit.
  const std::string name = target.filename().string().substr(0, 64);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp =
        dir / fmt::format(".{}.{}-{}-{:x}.tmp", name, ::getpid(), counter.fetch_add(1), sys::random_u64());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return TempFile{std::move(temp), fd};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::expected<void, std::string> replace_file(const fs::path& p, std::string_view data) {
  auto target = write_target(p);
  if (!target) return std::unexpected(target.error());
  struct stat old {};
  const bool had_old = ::stat(target->c_str(), &old) == 0;
  if (had_old && S_ISDIR(old.st_mode)) return fail(EISDIR);

  // An existing file is opened for writing first: what may not be written in place is not replaced
  // either (a rename needs only the folder's permission, and would override the file's own), and the
  // descriptor serves the in-place write where a rename would not keep the file what it is.
  Fd existing;
  if (had_old && S_ISREG(old.st_mode)) {
    existing.fd = ::open(target->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (existing.fd < 0) return fail_errno();
    struct stat st {};
    if (::fstat(existing.fd, &st) != 0) return fail_errno();
    // Other hard links would keep the old content; another owner would lose the file to us.
    if (st.st_nlink > 1 || st.st_uid != ::geteuid()) return write_in_place(existing, data);
  }

  auto made = create_temp_beside(*target);
  if (!made) {
    if (existing.fd >= 0 && folder_refuses(made.error())) return write_in_place(existing, data);
    return fail(made.error());
  }
  const fs::path dir = target->has_parent_path() ? target->parent_path() : fs::path(".");
  const fs::path temp = std::move(made->path);
  Fd f(made->fd);

  auto abandon = [&](int errnum) {
    f.reset();
    ::unlink(temp.c_str());
    return fail(errnum);
  };
  // The mode goes on before any byte does, so a private file is never readable through its copy.
  if (had_old && ::fchmod(f.fd, old.st_mode & 07777) != 0) return abandon(errno);
  if (auto w = write_all(f.fd, data); !w) {
    f.reset();
    ::unlink(temp.c_str());
    return w;
  }
  if (::fsync(f.fd) != 0) return abandon(errno);
  if (f.close_checked() != 0) return abandon(errno);
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    // A folder that takes the temporary file but refuses the rename over the target.
    if (existing.fd >= 0 && folder_refuses(e)) return write_in_place(existing, data);
    return fail(e);
  }
  // Make the rename itself durable; a failure here cannot undo it, so it is not reported.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

std::expected<void, std::string> create_dirs(const fs::path& p) {
  // An empty path names no folder; the working folder is not made "again".
  if (p.empty()) return fail(ENOENT);
  if (::mkdir(p.c_str(), 0777) == 0) return {};
  int e = errno;
  if (e == ENOENT) {
    const fs::path parent = p.parent_path();
    if (!parent.empty() && parent != p) {
      if (auto r = create_dirs(parent); !r) return r;
      if (::mkdir(p.c_str(), 0777) == 0) return {};
      e = errno;
    }
  }
  if (is_dir(p)) return {};
  return fail(e);
}

void set_thread_name(const char* name) { sys::set_thread_name(name); }

std::optional<fs::path> executable_path() {
  std::string path = sys::executable_path();
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path) : resolved;
}

}  // namespace platform::os
