// What both hosts do alike with an open file: the File itself, the modes of
// open, and reading, writing, seeking and closing through the C stream that
// each host's open puts beneath it.
#include <cerrno>
#include <cstring>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {

// --- File ------------------------------------------------------------------

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

File::~File() { close(); }

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    if (handle != -1) ops.unlock_directory(*this);
    handle = std::exchange(other.handle, -1);
    slot = other.slot;
  }
  return *this;
}

DirectoryLock::~DirectoryLock() {
  if (handle != -1) ops.unlock_directory(*this);
}

int File::close() { return handle_ == nullptr ? 0 : ops.close(*this); }

const std::string& File::name() const noexcept {
  static const std::string none;
  return handle_ == nullptr ? none : handle_->name;
}

bool File::read_only() const noexcept { return handle_ != nullptr && handle_->read_only; }

File make_file(std::FILE* stream, int fd, bool own_fd, bool read_only, const char* name) {
  auto* h = new Handle;
  h->stream = stream;
  h->fd = fd;
  h->own_fd = own_fd;
  h->read_only = read_only;
  h->name = name;
  return File(h);
}

// --- modes -----------------------------------------------------------------

Mode parse_mode(const char* mode) {
  Mode m;
  if (mode == nullptr || std::strchr("rwa", mode[0]) == nullptr || mode[0] == '\0') return m;
  m.kind = mode[0];
  m.plus = std::strchr(mode, '+') != nullptr;
  m.text = std::strchr(mode, 'b') == nullptr;
  m.exclusive = m.kind == 'w' && std::strchr(mode, 'x') != nullptr;
  m.no_link = std::strchr(mode, 'n') != nullptr;
  m.ok = true;
  return m;
}

// --- the table's operations on files -----------------------------------------

namespace {

// A C stream may not read right after writing without a flush, nor write
// right after reading without a seek; the caller never has to know.
void turn_to(Handle& h, Handle::Last next) {
  if (h.last == Handle::Last::write && next == Handle::Last::read) std::fflush(h.stream);
  if (h.last == Handle::Last::read && next == Handle::Last::write)
    host::seek(h.stream, host::tell(h.stream), Origin::start);
  h.last = next;
}

}  // namespace

namespace streams {

File open(const char* name, const char* mode, int share, int* error) {
  File file = host::open(name, mode, share, error);
  // "u": every read and write goes straight to the file.
  if (file && mode != nullptr && std::strchr(mode, 'u') != nullptr)
    std::setvbuf(file.handle()->stream, nullptr, _IONBF, 0);
  return file;
}

int close(File& file) {
  Handle* h = file.release();
  if (h == nullptr) return 0;
  int result = std::fclose(h->stream) == 0 ? 0 : -1;
  if (h->own_fd && host::close_descriptor(h->fd) != 0) result = -1;
  delete h;
  return result;
}

std::size_t read(void* buffer, std::size_t size, std::size_t count, File& file) {
  Handle* h = file.handle();
  if (h == nullptr) return 0;
  turn_to(*h, Handle::Last::read);
  std::size_t n = std::fread(buffer, size, count, h->stream);
  if (n < count && std::ferror(h->stream)) note_errno(errno);
  return n;
}

std::size_t write(const void* buffer, std::size_t size, std::size_t count, File& file) {
  Handle* h = file.handle();
  if (h == nullptr) return 0;
  turn_to(*h, Handle::Last::write);
  std::size_t n = std::fwrite(buffer, size, count, h->stream);
  if (n < count) note_errno(errno);
  return n;
}

int read_byte(File& file) {
  Handle* h = file.handle();
  if (h == nullptr) return -1;
  turn_to(*h, Handle::Last::read);
  int c = std::fgetc(h->stream);
  if (c != EOF) return c;
  if (!std::ferror(h->stream)) return -1;
  note_errno(errno);
  return read_error;
}

int flush(File& file) {
  Handle* h = file.handle();
  if (h == nullptr) return -1;
  int r = std::fflush(h->stream);
  if (r != 0) note_errno(errno);
  return r;
}

int sync(File& file) {
  Handle* h = file.handle();
  if (h == nullptr) return -1;
  int r = std::fflush(h->stream) != 0 ? -1 : host::sync_descriptor(h->fd);
  if (r != 0) note_errno(errno);
  return r;
}

std::int64_t tell(File& file) {
  Handle* h = file.handle();
  return h == nullptr ? -1 : host::tell(h->stream);
}

bool seek(File& file, std::int64_t offset, Origin origin) {
  Handle* h = file.handle();
  if (h == nullptr) return false;
  // What was read ahead is dropped: a seek back into it would give the bytes
  // as they were, not as another node has written them since.
  if (h->last == Handle::Last::read) std::fflush(h->stream);
  if (!host::seek(h->stream, offset, origin)) return false;
  h->last = Handle::Last::none;  // a seek is the switch itself
  return true;
}

bool lock_range(File& file, std::uint32_t offset, std::uint32_t length) {
  return file && host::lock_range(*file.handle(), offset, length);
}

bool release_range(File& file, std::uint32_t offset, std::uint32_t length) {
  return file && host::release_range(*file.handle(), offset, length);
}

std::int64_t file_length(File& file) { return file ? host::file_length(*file.handle()) : -1; }

bool get_file_time(File& file, FileTime* time) {
  return file && host::get_file_time(*file.handle(), time);
}

bool set_file_time(File& file, const FileTime& time) {
  return file && host::set_file_time(*file.handle(), time);
}

int take_after(File& file, const char* like, Likeness likeness) {
  return file ? host::take_after(*file.handle(), like, likeness) : error_access_denied;
}

int file_status(File& file, FileStatus* status) {
  return file ? host::file_status(*file.handle(), status) : error_access_denied;
}

}  // namespace streams
}  // namespace platform
