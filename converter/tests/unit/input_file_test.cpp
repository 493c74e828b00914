// Opening, measuring and spooling the input.
#include "input_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "output_file.hpp"
#include "scratch_directory.hpp"

namespace {

using romcast::FileDescriptor;
using romcast::MeasureStatus;
using romcast::OpenStatus;

// The read end of a pipe that a thread fills with `bytes` and closes.
class FedPipe {
 public:
  explicit FedPipe(std::string bytes) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early gives EPIPE, not a kill
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    read_end = FileDescriptor(ends[0]);
    writer_ = std::thread([bytes = std::move(bytes), write_fd = ends[1]] {
      FileDescriptor write_end(write_fd);
      const char* next = bytes.data();
      std::size_t left = bytes.size();
      while (left > 0) {
        ssize_t written = ::write(write_end.get(), next, left);
        if (written <= 0) break;  // the reader gave up
        next += written;
        left -= static_cast<std::size_t>(written);
      }
    });
  }
  ~FedPipe() {
    read_end = FileDescriptor();
    writer_.join();
  }
  FileDescriptor read_end;

 private:
  std::thread writer_;
};

std::string read_all(int fd) {
  std::string bytes;
  char block[4096];
  for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, got);
  return bytes;
}

class Input : public testing::Test {
 protected:
  ScratchDirectory scratch;
};

TEST_F(Input, RefusesADirectory) {
  EXPECT_EQ(romcast::open_input(scratch.file("").c_str()).status, OpenStatus::is_directory);
}

TEST_F(Input, CannotOpenAMissingFile) {
  EXPECT_EQ(romcast::open_input(scratch.file("missing").c_str()).status, OpenStatus::cannot_open);
}

TEST_F(Input, GivesARegularFilesLengthAndStart) {
  auto opened = romcast::open_input(scratch.write("in.bin", "abcdefg").c_str());
  ASSERT_EQ(opened.status, OpenStatus::opened);
  auto measured = romcast::measure_input(std::move(opened.fd), scratch.file("").c_str());
  ASSERT_EQ(measured.status, MeasureStatus::measured);
  EXPECT_EQ(measured.length, 7u);
  EXPECT_EQ(read_all(measured.fd.get()), "abcdefg");
}

TEST_F(Input, SpoolsAStreamAndGivesItsTrueLength) {
  std::string bytes(200001, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  FedPipe pipe(bytes);
  auto measured = romcast::measure_input(std::move(pipe.read_end), scratch.file("").c_str());
  ASSERT_EQ(measured.status, MeasureStatus::measured);
  EXPECT_EQ(measured.length, bytes.size());
  EXPECT_EQ(read_all(measured.fd.get()), bytes);
}

TEST_F(Input, SpoolNeedsADirectoryToLiveIn) {
  FedPipe pipe("some bytes");
  auto measured = romcast::measure_input(std::move(pipe.read_end), scratch.file("missing").c_str());
  EXPECT_EQ(measured.status, MeasureStatus::no_spool);
}

struct LimitCase {
  std::size_t stream_length;
  std::uint64_t limit;
  MeasureStatus status;
};

// What gtest shows of a case, instead of its bytes.
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.stream_length << "-byte stream, limit " << c.limit; }

class SpoolLimit : public Input, public testing::WithParamInterface<LimitCase> {};

TEST_P(SpoolLimit, AppliesToStreams) {
  FedPipe pipe(std::string(GetParam().stream_length, 'x'));
  auto measured = romcast::measure_input(std::move(pipe.read_end), scratch.file("").c_str(), GetParam().limit);
  EXPECT_EQ(measured.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(, SpoolLimit,
                         testing::Values(LimitCase{1000, 1000, MeasureStatus::measured},
                                         LimitCase{1001, 1000, MeasureStatus::too_long},
                                         LimitCase{1 << 20, 1000, MeasureStatus::too_long}),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                           return std::to_string(info.param.stream_length) + "_bytes";
                         });

// A character device's seek position says nothing of its length: /dev/null seeks to 0 and so
// does /dev/zero, which never ends. Both are read as streams.
struct DeviceCase {
  const char* path;
  MeasureStatus status;
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.path; }

class CharacterDevice : public Input, public testing::WithParamInterface<DeviceCase> {};

TEST_P(CharacterDevice, IsReadAsAStream) {
  auto opened = romcast::open_input(GetParam().path);
  ASSERT_EQ(opened.status, OpenStatus::opened);
  auto measured = romcast::measure_input(std::move(opened.fd), scratch.file("").c_str(), 1000);
  EXPECT_EQ(measured.status, GetParam().status);
  if (measured.status == MeasureStatus::measured) {
    EXPECT_EQ(measured.length, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(, CharacterDevice,
                         testing::Values(DeviceCase{"/dev/null", MeasureStatus::measured},
                                         DeviceCase{"/dev/zero", MeasureStatus::too_long}),
                         [](const testing::TestParamInfo<DeviceCase>& info) {
                           return std::string(info.param.path + 5);
                         });

TEST_F(Input, RegularFilesBeyondTheLimitAreRefused) {
  auto opened = romcast::open_input(scratch.write("in.bin", std::string(11, 'x')).c_str());
  auto measured = romcast::measure_input(std::move(opened.fd), scratch.file("").c_str(), 10);
  EXPECT_EQ(measured.status, MeasureStatus::too_long);
}

// The identity the converter compares: the input's against that of the output it opened.
bool output_is_input(const romcast::OpenedInput& input, const std::string& output) {
  romcast::PendingOutput pending = romcast::PendingOutput::open(output.c_str());
  return pending.is_open() && romcast::host_io::same_file(input.identity, pending.identity());
}

TEST_F(Input, SameFileUnderAnyName) {
  std::string input = scratch.write("a.bin", "data");
  scratch.write("b.bin", "data");
  ASSERT_EQ(::link(input.c_str(), scratch.file("hard").c_str()), 0);
  ASSERT_EQ(::symlink("a.bin", scratch.file("soft").c_str()), 0);
  auto opened = romcast::open_input(input.c_str());
  ASSERT_EQ(opened.status, OpenStatus::opened);
  EXPECT_TRUE(output_is_input(opened, input));
  EXPECT_TRUE(output_is_input(opened, scratch.file("hard")));
  EXPECT_TRUE(output_is_input(opened, scratch.file("soft")));
  EXPECT_TRUE(output_is_input(opened, scratch.file("./a.bin")));
  EXPECT_FALSE(output_is_input(opened, scratch.file("b.bin")));
  EXPECT_FALSE(output_is_input(opened, scratch.file("missing")));
  EXPECT_EQ(ScratchDirectory::read(input), "data");
}

// A block device is lost by writing over it as a regular file is, under any of its nodes: each
// node is an inode of its own, and the device number names the device. Nodes are only stat'ed.
TEST_F(Input, BlockDeviceIsSameUnderAnyNode) {
  const std::string disk = scratch.file("disk"), alias = scratch.file("alias"), other = scratch.file("other");
  if (::mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) {
    GTEST_SKIP() << "cannot make a block device node here (mknod needs CAP_MKNOD)";
  }
  ASSERT_EQ(::mknod(alias.c_str(), S_IFBLK | 0600, makedev(7, 250)), 0);
  ASSERT_EQ(::mknod(other.c_str(), S_IFBLK | 0600, makedev(7, 251)), 0);
  auto identity = [](const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("stat " + path);
    return romcast::host_io::identity_from_stat(info);
  };
  using romcast::host_io::same_file;
  EXPECT_TRUE(same_file(identity(disk), identity(disk)));
  EXPECT_TRUE(same_file(identity(disk), identity(alias)));
  EXPECT_FALSE(same_file(identity(disk), identity(other)));
  EXPECT_FALSE(same_file(identity(disk), identity("/dev/null")));
}

// A character device holds nothing writing could lose: /dev/null read and written is no conflict.
TEST_F(Input, ACharacterDeviceIsNeverTheSameFile) {
  auto opened = romcast::open_input("/dev/null");
  ASSERT_EQ(opened.status, OpenStatus::opened);
  EXPECT_FALSE(output_is_input(opened, "/dev/null"));
}

// The output is opened before the input is measured, but emptied only when the conversion goes
// ahead: a refusal in between keeps a file that was there and removes one the run made.
TEST_F(Input, OutputLeftBeforeEmptyingIsAsItWas) {
  const std::string old_file = scratch.write("old.c", "old text"), new_file = scratch.file("new.c");
  {
    auto kept = romcast::PendingOutput::open(old_file.c_str());
    auto made = romcast::PendingOutput::open(new_file.c_str());
    ASSERT_TRUE(kept.is_open());
    ASSERT_TRUE(made.is_open());
    EXPECT_TRUE(std::filesystem::exists(new_file));
  }
  EXPECT_EQ(ScratchDirectory::read(old_file), "old text");
  EXPECT_FALSE(std::filesystem::exists(new_file));
}

TEST_F(Input, AnOutputEmptiedIsKept) {
  const std::string old_file = scratch.write("old.c", "old text"), new_file = scratch.file("new.c");
  {
    auto kept = romcast::PendingOutput::open(old_file.c_str());
    auto made = romcast::PendingOutput::open(new_file.c_str());
    EXPECT_TRUE(kept.truncate().is_open());
    EXPECT_TRUE(made.truncate().is_open());
  }
  EXPECT_EQ(ScratchDirectory::read(old_file), "");
  EXPECT_TRUE(std::filesystem::exists(new_file));
}

// A link to no file yet is followed, as opening it for writing would: the file is made there.
TEST_F(Input, OutputThroughADanglingLinkIsMade) {
  ASSERT_EQ(::symlink("target.c", scratch.file("link.c").c_str()), 0);
  {
    auto pending = romcast::PendingOutput::open(scratch.file("link.c").c_str());
    ASSERT_TRUE(pending.is_open());
    EXPECT_TRUE(pending.truncate().is_open());
  }
  EXPECT_TRUE(std::filesystem::exists(scratch.file("target.c")));
}

}  // namespace
