// The conversion loop: pairs across reads of any size, short inputs and failing writes.
#include "conversion.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "image_text.hpp"
#include "scratch_directory.hpp"

namespace {

using romcast::ConversionStatus;
using romcast::FileDescriptor;
using romcast::OutputFile;

// Builds the expected element lines without the converter's own formatter, low byte first: bytes
// 34 12 (hex) give 0x1234. A zero word is written 0000 with no prefix, and an odd last byte gives
// no line.
std::string lines_for(const std::string& bytes) {
  std::string text;
  // Comparing i + 1 keeps an empty string out of the loop, where size() - 1 would wrap to a huge
  // value.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned word = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    char line[16];
    std::snprintf(line, sizeof line, word ? "\t\t0x%04x,\n" : "\t\t0000,\n", word);
    text += line;
  }
  return text;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // i * 37 alone repeats every 256 bytes; adding i / 251 shifts the later rounds, so byte 0 is 0
  // but byte 256 is 1, and a lost or repeated block shows up in the comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + i / 251) & 0xff);
  return bytes;
}

class Conversion : public testing::Test {
 protected:
  FileDescriptor open_read(const std::string& path) { return FileDescriptor(::open(path.c_str(), O_RDONLY)); }
  OutputFile output_to(const std::string& path) {
    // truncate() moves the descriptor out, so the temporary PendingOutput has nothing open when it
    // is destroyed and leaves the file in place.
    return OutputFile(romcast::PendingOutput::open(path.c_str()).truncate());
  }
  ScratchDirectory scratch;
};

// A pipe that hands over one byte per read splits every word across two reads.
TEST_F(Conversion, JoinsPairsArrivingByteByByte) {
  const std::string bytes = pattern(301);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor reader(ends[0]);
  std::thread writer([&] {
    // Owned by the thread, so the write end closes when the last byte is sent.
    FileDescriptor write_end(ends[1]);
    for (char byte : bytes) {
      ASSERT_EQ(::write(write_end.get(), &byte, 1), 1);
      std::this_thread::yield();
    }
  });
  OutputFile output = output_to(scratch.file("out.c"));
  auto result = romcast::write_image_source(reader.get(), 150, output);
  // The reader stays open past this join, so writing the unread 301st byte cannot raise SIGPIPE.
  writer.join();
  EXPECT_EQ(result.status, ConversionStatus::written);
  EXPECT_EQ(result.bytes_read, 300u);
  ASSERT_TRUE(output.finish());
  EXPECT_EQ(
      ScratchDirectory::read(scratch.file("out.c")),
      romcast::image_source_header(150) + lines_for(bytes.substr(0, 300)) + std::string(romcast::image_source_footer));
}

// Many times the output buffer: the text must come out whole across every flush.
TEST_F(Conversion, StreamsTextLongerThanItsBuffers) {
  // Over 1.5 million words at up to 10 characters a line make roughly 60 buffers of text.
  const std::string bytes = pattern(3 * 1024 * 1024 + 6);
  FileDescriptor input = open_read(scratch.write("in.bin", bytes));
  OutputFile output = output_to(scratch.file("out.c"));
  auto result = romcast::write_image_source(input.get(), bytes.size() / 2, output);
  EXPECT_EQ(result.status, ConversionStatus::written);
  ASSERT_TRUE(output.finish());
  EXPECT_EQ(
      ScratchDirectory::read(scratch.file("out.c")),
      romcast::image_source_header(bytes.size() / 2) + lines_for(bytes) + std::string(romcast::image_source_footer));
}

// The input ends inside a word: the text stops after the last whole word, unclosed.
TEST_F(Conversion, WritesNoWordBeforeItsBytes) {
  const std::string bytes = pattern(7);
  FileDescriptor input = open_read(scratch.write("in.bin", bytes));
  OutputFile output = output_to(scratch.file("out.c"));
  auto result = romcast::write_image_source(input.get(), 10, output);
  EXPECT_EQ(result.status, ConversionStatus::input_short);
  // The count includes the seventh byte, half of a word that is never written.
  EXPECT_EQ(result.bytes_read, 7u);
  // Short input is no output failure, so finishing still succeeds.
  ASSERT_TRUE(output.finish());
  EXPECT_EQ(ScratchDirectory::read(scratch.file("out.c")),
            romcast::image_source_header(10) + lines_for(bytes.substr(0, 6)));
}

TEST_F(Conversion, ReportsAFailedWriteAndStops) {
  FileDescriptor input = open_read(scratch.write("in.bin", pattern(1 << 20)));
  // /dev/full opens normally but fails each write with ENOSPC, so the failure appears only at the
  // first flush.
  OutputFile output(FileDescriptor(::open("/dev/full", O_WRONLY)));
  auto result = romcast::write_image_source(input.get(), 1 << 19, output);
  EXPECT_EQ(result.status, ConversionStatus::write_failed);
  // About 52 KB of input already fills the 256 KiB buffer with text, so reading the whole 1 MiB
  // would mean the loop ran on after the failure.
  EXPECT_LT(result.bytes_read, 1u << 20);
  EXPECT_FALSE(output.finish());
}

// A failed write early on is not forgotten when the later writes and the close succeed.
TEST_F(Conversion, FinishRecallsAFailedWrite) {
  OutputFile output(FileDescriptor(::open("/dev/full", O_WRONLY)));
  // The extra byte matters: the first buffer_size bytes are only stored, and making room for one
  // more forces the flush that fails.
  EXPECT_FALSE(output.append(std::string(OutputFile::buffer_size + 1, 'x')));
  EXPECT_TRUE(output.failed());
  EXPECT_FALSE(output.finish());
}

}  // namespace
