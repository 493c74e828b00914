// The element lines and the header of the image source, byte for byte. The footer is a fixed
// text: the whole-process cases hold it word for word and the compiler tests build and call it.
#include "image_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

std::string element_line(std::uint16_t word) {
  char line[romcast::max_element_line_size];
  return std::string(line, romcast::format_element_line(word, line));
}

struct ElementCase {
  std::uint16_t word;
  const char* line;
};

// What gtest shows of a case, instead of its bytes.
void PrintTo(const ElementCase& c, std::ostream* out) {
  char word[8];
  std::snprintf(word, sizeof word, "0x%04x", c.word);
  *out << "word " << word;
}

class ElementLine : public testing::TestWithParam<ElementCase> {};

TEST_P(ElementLine, IsTabsTextComma) { EXPECT_EQ(element_line(GetParam().word), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(, ElementLine,
                         testing::Values(ElementCase{0x0000, "\t\t0000,\n"}, ElementCase{0x0001, "\t\t0x0001,\n"},
                                         ElementCase{0x0018, "\t\t0x0018,\n"}, ElementCase{0x0100, "\t\t0x0100,\n"},
                                         ElementCase{0x00ab, "\t\t0x00ab,\n"}, ElementCase{0x8000, "\t\t0x8000,\n"},
                                         ElementCase{0xda01, "\t\t0xda01,\n"}, ElementCase{0xffe0, "\t\t0xffe0,\n"},
                                         ElementCase{0xffff, "\t\t0xffff,\n"}),
                         [](const testing::TestParamInfo<ElementCase>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "word_%04x", info.param.word);
                           return std::string(name);
                         });

// Every word against the C library's own zero-padded lowercase form.
TEST(ElementLines, ArePaddedHexForNonzeroWords) {
  for (unsigned word = 1; word <= 0xffff; ++word) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "\t\t0x%04x,\n", word);
    ASSERT_EQ(element_line(static_cast<std::uint16_t>(word)), expected) << word;
  }
}

TEST(Header, CarriesTheCountInPlainDecimal) {
  EXPECT_EQ(romcast::image_source_header(0),
            "#define PROG_ARRAY_SIZE\t0\nunsigned short prog_array[PROG_ARRAY_SIZE] = {\n");
  EXPECT_EQ(romcast::image_source_header(58),
            "#define PROG_ARRAY_SIZE\t58\nunsigned short prog_array[PROG_ARRAY_SIZE] = {\n");
  EXPECT_EQ(romcast::image_source_header(2147483647),
            "#define PROG_ARRAY_SIZE\t2147483647\n"
            "unsigned short prog_array[PROG_ARRAY_SIZE] = {\n");
}

}  // namespace
