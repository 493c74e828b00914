// The conversion proper: the words of an input stream, read in blocks, into the image source.
#pragma once

#include <cstdint>

#include "output_file.hpp"

namespace romcast {

enum class ConversionStatus { written, input_short, write_failed };

struct ConversionResult {
  ConversionStatus status;
  std::uint64_t bytes_read;  // of the 2N the words needed
};

// Writes the whole image source for the `word_count` words at the current position of `input`.
// A word whose two bytes do not both arrive is never written: the text stops after the last
// whole word, without its closing lines, so a compiler rejects it rather than building a
// shorter image. A failed write stops the conversion; the output reports it when finished.
ConversionResult write_image_source(int input, std::uint64_t word_count, OutputFile& output);

}  // namespace romcast
