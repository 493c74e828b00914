// Block reads of the input, each pair of bytes formatted straight into the output buffer.
#include "conversion.hpp"

#include <memory>

#include "host_io.hpp"
#include "image_text.hpp"

namespace romcast {

namespace {

constexpr std::size_t read_block_size = 64 * 1024;  // even, so pairs never straddle blocks
constexpr std::size_t words_per_block = read_block_size / 2;

// Reads until `size` bytes arrived, the input ended or a read failed; returns the bytes read.
std::size_t read_fully(int input, unsigned char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    long long chunk = host_io::read(input, into + got, size - got);
    if (chunk <= 0) break;
    got += static_cast<std::size_t>(chunk);
  }
  return got;
}

bool write_element_lines(const unsigned char* pairs, std::size_t words, OutputFile& output) {
  constexpr std::size_t lines_per_room = 4096;
  while (words > 0) {
    std::size_t lines = words < lines_per_room ? words : lines_per_room;
    char* at = output.room(lines * max_element_line_size);
    if (at == nullptr) return false;
    char* end = at;
    for (std::size_t i = 0; i < lines; ++i, pairs += 2) {
      // Low byte first, on any host.
      auto word = static_cast<std::uint16_t>(pairs[0] | (pairs[1] << 8));
      end += format_element_line(word, end);
    }
    output.commit(static_cast<std::size_t>(end - at));
    words -= lines;
  }
  return true;
}

}  // namespace

ConversionResult write_image_source(int input, std::uint64_t word_count, OutputFile& output) {
  if (!output.append(image_source_header(word_count))) return {ConversionStatus::write_failed, 0};
  std::unique_ptr<unsigned char[]> block(new unsigned char[read_block_size]);
  std::uint64_t words_left = word_count;
  std::uint64_t bytes_read = 0;
  while (words_left > 0) {
    std::size_t wanted = words_left < words_per_block ? static_cast<std::size_t>(words_left) : words_per_block;
    std::size_t got = read_fully(input, block.get(), wanted * 2);
    bytes_read += got;
    std::size_t whole_words = got / 2;
    if (!write_element_lines(block.get(), whole_words, output)) return {ConversionStatus::write_failed, bytes_read};
    if (whole_words < wanted) return {ConversionStatus::input_short, bytes_read};
    words_left -= wanted;
  }
  if (!output.append(image_source_footer)) return {ConversionStatus::write_failed, bytes_read};
  return {ConversionStatus::written, bytes_read};
}

}  // namespace romcast
