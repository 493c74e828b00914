// romcast: converts a raw boot image into the C image source the board build compiles.
// First cut: regular files only; the hardened conversion replaces it.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Not enough filenames\nUsage: romcast boot.bin prog_out\n"
                   "boot.bin : input file\nprog_out : output C file\n", stdout);
        return -1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) { std::printf("Error file <%s> cannot be opened for reading\n", argv[1]); return -1; }
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) { std::fclose(in); std::printf("Error file <%s> cannot be opened for output\n", argv[2]); return -1; }
    std::fseek(in, 0, SEEK_END);
    long length = std::ftell(in);
    std::printf("Filelength = %ld\n", length);
    std::fseek(in, 0, SEEK_SET);
    long words = length / 2;
    std::fprintf(out, "#define PROG_ARRAY_SIZE\t%ld\nunsigned short prog_array[PROG_ARRAY_SIZE] = {\n", words);
    for (long i = 0; i < words; ++i) {
        unsigned char pair[2] = {0, 0};
        std::fread(pair, 1, 2, in);
        unsigned word = pair[0] | (pair[1] << 8);
        if (word) std::fprintf(out, "\t\t0x%04x,\n", word); else std::fputs("\t\t0000,\n", out);
    }
    std::fputs("};\nlong prog_array_size(){return((long)PROG_ARRAY_SIZE);}\n", out);
    std::fclose(in);
    return std::fclose(out) == 0 ? 0 : -1;
}
