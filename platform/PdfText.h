// Text of a PDF document through poppler: each page's text in reading order,
// pages separated by a line break, empty pages left out.
//
// Poppler has no way to stop a parse that runs too long, and a damaged file
// may make it crash or grow without bound. So it runs in a child process
// forked for the one document (no other program is started): the child gets
// the bytes it already shares with us, a CPU, address-space and file-size
// limit, no core file, and sends the text back through a pipe. The parent
// waits at most timeLimit, takes at most limit units, and kills the child
// past either; only a child that finished its last page gives text.
//
// A file without "%%EOF" in its last 1024 bytes is taken as cut short and
// gives nothing, as does an encrypted one that needs a password.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

std::optional<std::u16string> ExtractPdfText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                             std::chrono::milliseconds timeLimit, std::uint64_t memoryLimit);
