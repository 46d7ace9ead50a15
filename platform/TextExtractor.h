// Plain text of a stored file, for the index and the preview: path and size
// in, UTF-16 text or nothing out. The file's content picks the format, its
// extension only breaks ties:
//   PDF          poppler
//   docx xlsx pptx, odt ods odp   zip archives of XML, read in memory
//   RTF          control words and non-text groups stripped, escapes decoded
//   HTML, XML    markup stripped, references decoded, scripts dropped
//   plain text   a byte-order mark (UTF-8, UTF-16 LE/BE) decides the
//                encoding; without one the bytes are read as UTF-8 when they
//                are valid UTF-8, else as Windows-1252; the text ends at its
//                first NUL
// Legacy binary Office files, other archives and anything else that is not
// text give nothing, and so does every file that is damaged, cut short or
// over a limit below: the caller stores such a document without text.
//
// Every format but plain text is read in the text reader, a process of its
// own with time, memory and file-size bounds (platform/TextReader.h): a
// parser that hangs, crashes or runs past its bound on a hostile file can't
// reach the program. A document over a limit, or whose reading timed out or
// whose reader failed, gives no text and says why, so the caller can tell
// the user; a damaged one or one of another kind gives none silently.
// Nothing is written to disk. Stateless; any thread may call it.
#pragma once

#include "platform/TextBound.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TextExtractorLimits {
    // A longer text gives nothing. Three UTF-8 bytes per unit at most, so
    // any text given fits a stored text block with room to spare.
    std::size_t maxTextUnits = std::size_t(64) << 20;
    // Bytes the members of a zip-based document may inflate to, together.
    std::uint64_t maxInflatedBytes = std::uint64_t(256) << 20;
    // A document whose reading takes longer gives nothing.
    std::chrono::milliseconds timeLimit{5000};
    // Memory the text reader may take beyond its own code and the document.
    std::uint64_t memoryBytes = std::uint64_t(1) << 30;
    // The text reader's executable; empty: "tarvel-extract" beside this
    // program's own executable.
    std::string reader;
};

// A document's text, or why there is none when the document may well hold
// some: it is over a limit, or the reader ran out of time or failed.
struct ExtractedText {
    std::optional<std::u16string> text;
    bool timedOut = false;
    TextBound bound = TextBound::kNone;  // the limit it is over, if that is why
    std::string failure;  // UTF-8, for the user ("its text took longer than 5 s to read"); empty when none

    bool Failed() const { return !failure.empty(); }
};

enum class DocumentFormat { Text, Html, Xml, Rtf, Pdf, Zip, Other };

// The format the content shows; extension (without its dot, any case)
// decides only what the content leaves open: markup without a doctype or
// root element that names it, a PDF header after a preamble.
DocumentFormat DetectDocumentFormat(const unsigned char* bytes, std::size_t size, std::string_view extension = {});

// Reads at most size bytes of the file at path (native file-system bytes);
// the path's extension breaks ties. Nothing when the file can't be read or
// size is negative.
std::optional<std::u16string> ExtractText(const std::string& path, long size, const TextExtractorLimits& limits = {});

// Same for contents already in memory.
std::optional<std::u16string> ExtractTextFromContents(const unsigned char* bytes, std::size_t size,
                                                      std::string_view extension = {},
                                                      const TextExtractorLimits& limits = {});
// The same with the cause when the text could not be read.
ExtractedText ExtractDocumentText(const unsigned char* bytes, std::size_t size, std::string_view extension = {},
                                  const TextExtractorLimits& limits = {});

// The parsers themselves, in the calling process, without a time bound:
// what the text reader runs. The program never calls this. A document over
// a limit sets bound, when given, to that limit; else it is kNone.
std::optional<std::u16string> ExtractTextInProcess(const unsigned char* bytes, std::size_t size,
                                                   std::string_view extension, const TextExtractorLimits& limits,
                                                   TextBound* bound = nullptr);

// What the user is told of a document the bound cut, with the limit's value
// ("its text is longer than the 67108864 characters a document may hold");
// empty for kNone.
std::string TextBoundCause(TextBound bound, const TextExtractorLimits& limits);

// The extension of a path's last component, after its last dot; empty
// without one.
std::string_view ExtensionOfPath(std::string_view path);
