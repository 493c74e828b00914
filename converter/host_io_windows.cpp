// The host file interface on Windows: CRT descriptors over Win32 handles, 64-bit offsets, the
// file identity from GetFileInformationByHandle, spools that the system deletes on close.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// The CRT's descriptors (_open, _read, _lseeki64, _get_osfhandle) over those handles.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "host_io.hpp"

namespace romcast::host_io {

namespace {

unsigned int clamp_count(std::size_t size) { return size < INT_MAX ? static_cast<unsigned int>(size) : INT_MAX; }

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Files on a disk have file information; devices (NUL, CON) and pipes have none worth asking.
bool disk_file_information(int fd, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE handle = handle_of(fd);
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(handle, &info) != 0;
}

}  // namespace

long long read(int fd, void* into, std::size_t size) { return ::_read(fd, into, clamp_count(size)); }

// In text mode the CRT writes "\r\n" for each "\n" and still counts the bytes it was given.
long long write(int fd, const void* from, std::size_t size) { return ::_write(fd, from, clamp_count(size)); }

bool close(int fd) { return ::_close(fd) == 0; }

int open_for_reading(const char* path) { return ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

// Opened as the CRT's _open would, with the right to read the file's attributes besides, which
// its identity needs and a plain write-only handle may lack.
int open_for_writing(const char* path, Create create) {
  DWORD disposition = create == Create::only_new ? CREATE_NEW : create == Create::never ? OPEN_EXISTING : OPEN_ALWAYS;
  HANDLE handle = ::CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      errno = EEXIST;
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      errno = ENOENT;
    } else {
      errno = EACCES;
    }
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

bool truncate_to_empty(int fd) { return kind_of(fd) != FileKind::holds_bytes || ::_chsize(fd, 0) == 0; }

bool remove_file(const char* path) { return ::_unlink(path) == 0; }

long long seek_to_end(int fd) { return ::_lseeki64(fd, 0, SEEK_END); }

bool seek_to_start(int fd) { return ::_lseeki64(fd, 0, SEEK_SET) == 0; }

FileKind kind_of(int fd) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!disk_file_information(fd, info)) return FileKind::stream;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory : FileKind::holds_bytes;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.kind != FileIdentity::Kind::none && a.kind == b.kind && a.volume == b.volume && a.index == b.index;
}

// Names differ in case, in ".\" and in links; the volume and the index within it do not.
FileIdentity identity_of(int fd) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!disk_file_information(fd, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return {FileIdentity::Kind::file, info.dwVolumeSerialNumber, index};
}

int make_spool_file(const char* directory) {
  char name[MAX_PATH];
  if (::GetTempFileNameA(directory, "rcs", 0, name) == 0) return -1;
  // Nobody else may open it, and the system deletes it when the last handle goes, at a close
  // or when the process ends in any way.
  HANDLE handle = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ::DeleteFileA(name);
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

std::string spool_directory() {
  char directory[MAX_PATH + 1];
  DWORD length = ::GetTempPathA(sizeof directory, directory);
  return length > 0 && length < sizeof directory ? std::string(directory, length) : std::string();
}

}  // namespace romcast::host_io
