// Whole files as byte strings, for the tests that write their inputs and
// read back what the program wrote.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

// The file's bytes; empty when it can't be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes or truncates the file and writes the bytes.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
