// Plain text of a stored file, for the index and the preview. Knows plain
// text and source files: a byte-order mark (UTF-8, UTF-16 LE/BE) decides the
// encoding; without one the bytes are read as UTF-8 when they are valid
// UTF-8, else as Windows-1252. The text ends at its first NUL. Anything that
// does not look like text gives nothing. Stateless; any thread may call it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Reads at most size bytes of the file at path (native file-system bytes).
// Nothing when the file can't be read, size is negative or the contents
// aren't text.
std::optional<std::u16string> ExtractText(const std::string& path, long size);

// Same for contents already in memory.
std::optional<std::u16string> ExtractTextFromContents(const unsigned char* bytes, std::size_t size);
